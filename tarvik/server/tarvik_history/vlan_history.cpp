// The VLAN history: what happened to each (*,G) and (S,G).

#include "platform/text.h"
#include "tarvik_base/print.h"
#include "tarvik_history/adders.h"
#include "tarvik_history/histories.h"
#include "tarvik_l2_db/entries.h"

uint32_t bt_xid;
bt_control_t tarvik_vlan_global;

namespace {

// Packed because the key is handed over as raw bytes: 2 + 4 + 4 makes 10, with no padding whose
// content could differ between equal keys.
struct [[gnu::packed]] vlan_key_t {
    // Taken from the VLAN entry's `bd`, not its `vlan`; the displays print this number as the
    // VLAN.
    uint16_t bd;
    uint32_t group;
    // 0 for a (*,G), which gives it an entry apart from those of its sources.
    uint32_t source;
};
static_assert(sizeof(vlan_key_t) == 10);

// One event with the route's target as it stood then. The fields add up to 43 bytes without
// padding, and the display loads them back by the same layout.
struct [[gnu::packed]] vlan_record_t {
    history_time_t time;
    uint8_t op;
    uint8_t type;
    // The adder leaves this at 0. It still takes four bytes, so the offsets of the fields after it
    // depend on it.
    uint32_t reserved;
    uint32_t in_use;
    uint8_t flag;
    uint32_t rid;
    uint32_t alt_rid;
    uint32_t dest_index;
    uint32_t alt_dest_index;
    uint32_t xid;
    uint32_t marker;
};
static_assert(sizeof(vlan_record_t) == 43);

void show_key(cmd_request_t* request, int number, bytes key_bytes) {
    const auto key = load<vlan_key_t>(key_bytes);
    tarvik_printf(request, "  %d)  Source: %s  Group: %s vlanid %d\n", number, ip_addr_str(key.source),
                  ip_addr_str(key.group), key.bd);
}

}  // namespace

// Gives the shared code the block, the sizes and the callbacks of this history. The set-up
// function below reads `max_entries` back from here, so the limit of 32768 is written once.
const tarvik_history_t vlan_history{
    &tarvik_vlan_global,
    sizeof(vlan_key_t),
    sizeof(vlan_record_t),
    32768,
    tarvik_vlan_bt_global_init,
    tarvik_show_one_vlan_hist_entry,
    show_key,
};

int tarvik_vlan_bt_global_init(bt_control_t* control, uint32_t key_length, uint32_t key_offset, uint32_t record_length,
                               uint32_t record_offset) {
    return history_global_init(control, vlan_history.max_entries, key_length, key_offset, record_length, record_offset);
}

const char* tarvik_bt_vlan_op_str(uint8_t op) {
    // The position is the stored code, so 2 reads "Destroy"; a new name belongs at the end, where
    // it leaves the codes of existing records alone.
    static constexpr const char* names[] = {
        "Create",
        "DI Update",
        "Destroy",
        "Recover Create",
        "Create Response",
        "Create Dummy G",
        "Recover Create Dummy G",
    };
    return history_code_text(names, op);
}

const char* tarvik_bt_vlan_type_str(uint8_t type) {
    static constexpr const char* names[] = {"L2 RID Index"};
    return history_code_text(names, type);
}

// The group entry is needed for an (S,G) too, since the source entry does not hold the group
// address. Without a VLAN or group entry nothing is recorded and the result is -1.
int TARVIK_VLAN_BT_ADD_REC(const tarvik_vlan_entry_t* vlan, const tarvik_bd_g_entry_t* g,
                           const tarvik_bd_gs_entry_t* gs, uint8_t op, uint8_t type, uint32_t xid, uint32_t marker) {
    if (!vlan || !g) return -1;
    // The two entry types are unrelated apart from their base, so the cast gives the conditional a
    // common type. It also lets the reference bind to the entry itself without a copy.
    const tarvik_route_t& route = gs ? static_cast<const tarvik_route_t&>(*gs) : *g;
    const vlan_key_t key{vlan->bd, g->group, gs ? gs->source : 0};
    const vlan_record_t record{.time = history_now(),
                               .op = op,
                               .type = type,
                               .in_use = 1,
                               .flag = gs ? uint8_t{0} : g->flag,
                               .rid = route.rid,
                               .alt_rid = route.alt_rid,
                               .dest_index = route.dest_index,
                               .alt_dest_index = route.alt_dest_index,
                               .xid = xid,
                               .marker = marker};
    return bt_add_rec(&tarvik_vlan_global, bytes_of(key), bytes_of(record));
}

void tarvik_show_one_vlan_hist_entry(cmd_request_t* request, bytes entry) {
    const auto key = history_key<vlan_key_t>(entry);
    tarvik_printf(request, "KEY\n  Vlan: %d, Source: %s, Group: %s\n", key.bd, ip_addr_str(key.source),
                  ip_addr_str(key.group));
    cmd_prt(request,
            "RECORD\n  Time                        Type              RID_index       Alt_RID_index        Dest_index"
            "      Alt_dest_index  Operation            xid             marker\n");
    for (const vlan_record_t& record : history_records<vlan_record_t>(tarvik_vlan_global, entry)) {
        tarvik_printf(
            request, "  %s    %-18s    %-13d     0x%-8x     0x%-8x      0x%-8x       %-15s      %#4x      %d\n",
            history_time_text(record.time).c_str(), tarvik_bt_vlan_type_str(record.type), record.rid, record.alt_rid,
            record.dest_index, record.alt_dest_index, tarvik_bt_vlan_op_str(record.op), record.xid, record.marker);
    }
    cmd_prt(request, "\n");
}

// Builds a key from whichever attributes came, in any order. Parts not given stay 0, so VLAN 10
// with a group and no source looks up that group's (*,G) entry. It is one exact key and not a
// wildcard.
uint32_t tarvik_show_vlan_hist(cmd_request_t* request) {
    vlan_key_t key{};
    bool names_key = false;
    while (const auto attribute = cmd_req_attr_getnext(request)) {
        switch (attribute->tag) {
            case TAG_VLAN_HISTORY_VLAN: key.bd = attribute_u16(*attribute); break;
            case TAG_VLAN_HISTORY_GROUP: key.group = attribute_ipv4(*attribute); break;
            case TAG_VLAN_HISTORY_SOURCE: key.source = attribute_ipv4(*attribute); break;
            // This continues the `while`, not the `switch`, and so skips the line that marks a key
            // as named: a request with only other attributes gets the paged list.
            default: continue;
        }
        names_key = true;
    }
    return names_key ? history_show_one(vlan_history, request, bytes_of(key))
                     : history_show_page(vlan_history, request);
}
