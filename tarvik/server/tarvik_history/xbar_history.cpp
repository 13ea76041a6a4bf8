// The crossbar history: an entry per link, one for qel-mode changes and one for the notifications themselves.

#include "tarvik_base/print.h"
#include "tarvik_base/xlink.h"
#include "tarvik_history/adders.h"
#include "tarvik_history/histories.h"

bt_control_t tarvik_xbar_global;

namespace {

// For the two event types that belong to no link, `link` is 0 and the type alone tells their
// entries apart.
struct [[gnu::packed]] xbar_key_t {
    uint32_t type;
    uint16_t link;
};
static_assert(sizeof(xbar_key_t) == 6);

// The order of the members matters beyond the 18 bytes of layout, because the adder fills them by
// position.
struct [[gnu::packed]] xbar_record_t {
    history_time_t time;
    uint8_t op;
    uint32_t in_use;
    uint8_t l_slot;
    uint8_t l_unit;
    uint8_t r_slot;
    uint8_t r_unit;
    uint8_t rslot_ready;
};
static_assert(sizeof(xbar_record_t) == 18);

void show_key(cmd_request_t* request, int number, bytes key) {
    tarvik_printf(request, "  %d)  Link %d\n", number, load<xbar_key_t>(key).link);
}

// False for an entry of no known type.
bool show_heading(cmd_request_t* request, const xbar_key_t& key, const xbar_record_t& first) {
    switch (key.type) {
        // The slot is not part of the key, so it comes from a record. It is printed counting from
        // 1: `l_slot` 2 and link 7 give "ii3/1/7", while the record lines show the 2 as stored.
        case TARVIK_BT_XBAR_LINK: tarvik_printf(request, "KEY\n  ii%d/1/%d\n", first.l_slot + 1, key.link); break;
        case TARVIK_BT_XBAR_QEL_MODE: cmd_prt(request, "KEY\n  QEL_MODE events\n"); break;
        case TARVIK_BT_XBAR_NOTIF: cmd_prt(request, "KEY\n  XBAR notification events\n"); break;
        default: cmd_prt(request, "Unknown entry type.\n"); return false;
    }
    cmd_prt(request,
            "RECORD\n  Time                        Operation       l_slot  l_unit  r_slot  r_unit  rslot_ready\n");
    return true;
}

}  // namespace

// Sizes and callbacks for the shared code. The 128 entries have to cover the links and the two
// event entries together.
const tarvik_history_t xbar_history{
    &tarvik_xbar_global,
    sizeof(xbar_key_t),
    sizeof(xbar_record_t),
    128,
    tarvik_xbar_bt_global_init,
    tarvik_show_one_xbar_hist_entry,
    show_key,
};

int tarvik_xbar_bt_global_init(bt_control_t* control, uint32_t key_length, uint32_t key_offset, uint32_t record_length,
                               uint32_t record_offset) {
    return history_global_init(control, xbar_history.max_entries, key_length, key_offset, record_length, record_offset);
}

const char* tarvik_bt_xbar_op_str(uint8_t op) {
    // Code 0 has a name of its own here, "Undefined", so "Up" is 1 and "Down" is 2.
    static constexpr const char* names[] = {
        "Undefined", "Up", "Down", "Recover", "SetQelMode", "ResetQelMode", "StartXbarNotif", "StopXbarNotif",
    };
    return history_code_text(names, op);
}

// A link is required only for the link type; the other types may pass null.
int TARVIK_XBAR_BT_ADD_REC(const tarvik_xlink_info_t* link, uint32_t type, uint8_t op) {
    if (type == TARVIK_BT_XBAR_LINK && !link) return -1;
    // For the other types any link passed in is ignored and zeros are used, so that all events of
    // one type fall under a single key.
    const tarvik_xlink_info_t info = type == TARVIK_BT_XBAR_LINK ? *link : tarvik_xlink_info_t{};
    const xbar_key_t key{type, info.hglink};
    const xbar_record_t record{history_now(), op, 1, info.lslot, info.lunit, info.rslot, info.runit, info.rslot_ready};
    return bt_add_rec(&tarvik_xbar_global, bytes_of(key), bytes_of(record));
}

void tarvik_show_one_xbar_hist_entry(cmd_request_t* request, bytes entry) {
    const auto records = history_records<xbar_record_t>(tarvik_xbar_global, entry);
    // The heading needs the oldest record, so emptiness is tested first; an entry without records
    // in use prints just the blank line. For an unknown type the heading has already answered, and
    // no records follow.
    if (!records.empty() && !show_heading(request, history_key<xbar_key_t>(entry), records.front())) return;
    for (const xbar_record_t& record : records) {
        tarvik_printf(request, "  %s    %-15s  %-2d     %-2d      %-2d      %-2d      %-2d\n",
                      history_time_text(record.time).c_str(), tarvik_bt_xbar_op_str(record.op), record.l_slot,
                      record.l_unit, record.r_slot, record.r_unit, record.rslot_ready);
    }
    cmd_prt(request, "\n");
}
