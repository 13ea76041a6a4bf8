// The oiflist history: what happened to each destination index.

#include "platform/text.h"
#include "tarvik_base/operations.h"
#include "tarvik_base/print.h"
#include "tarvik_dest_index/di.h"
#include "tarvik_fm_dest_index/module_set.h"
#include "tarvik_history/adders.h"
#include "tarvik_history/histories.h"

// The adder below stores into this block and the display reads from it. Its address is also in
// `oiflist_history`, through which the shared paging and control code reaches it.
bt_control_t tarvik_l2_oiflist_global;

namespace {

// A record has a fixed size, so its port list is cut at this length. `num_ports` still holds the
// full count: with 20 ports a record says 20 and keeps the first 15.
constexpr uint32_t most_stored_ports = 15;

// Stored and loaded as raw bytes, so the layout is part of the history's set-up: 42 bytes of
// fields and 15 ports of 4 bytes make the 102 asserted below.
struct [[gnu::packed]] oiflist_record_t {
    history_time_t time;
    uint8_t op;
    // `history_records` skips a slot where this is 0, so the adder has to set it for the record to
    // be displayed.
    uint32_t in_use;
    uint32_t num_nhs;
    uint32_t dest_index;
    uint32_t mc_index;
    uint32_t num_ports;
    uint32_t num_stored_ports;
    uint8_t has_satlink;
    uint32_t dvif;
    uint32_t marker;
    uint32_t ports[most_stored_ports];
};
static_assert(sizeof(oiflist_record_t) == 102);

void show_key(cmd_request_t* request, int number, bytes key) {
    tarvik_printf(request, "  %d)  Oiflist_index: %d\n", number, load<uint32_t>(key));
}

// Prints the line that carries the record's own fields beside its first port. The column widths
// have to agree with the heading of the entry display and with `show_further_port`.
void show_first_port(cmd_request_t* request, const oiflist_record_t& record, const char* port) {
    char satlink[32] = "FALSE";
    // The dvif means something only when a satellite link was found, so it is printed only then,
    // as in "TRUE(dvif-7)".
    if (record.has_satlink) std::snprintf(satlink, sizeof satlink, "TRUE(dvif-%d)", record.dvif);
    const std::string time = history_time_text(record.time);
    const char* const op = tarvik_bt_l2_oiflist_op_str(record.op);

    if (SW_CARD_ID_IS_CORVET_FAMILY) {
        tarvik_printf(request, "  %s   %-10d   %-10d    0x%-10x 0x%-10x  %-20s    %-8s          %-20s   %d\n",
                      time.c_str(), record.num_nhs, record.num_ports, record.dest_index, record.mc_index, port, satlink,
                      op, record.marker);
    } else {
        tarvik_printf(request, "  %s   %-10d   %-10d    0x%-10x  %-20s    %-8s          %-20s   %d\n", time.c_str(),
                      record.num_nhs, record.num_ports, record.dest_index, port, satlink, op, record.marker);
    }
}

// Fills every column but the port with blanks, so that the port lines up under the first one and
// the record's fields are not repeated.
void show_further_port(cmd_request_t* request, const char* port) {
    if (SW_CARD_ID_IS_CORVET_FAMILY) {
        tarvik_printf(request, "  %-24s   %-10s   %-10s    %-10s %-10s     %-20s    %-8s  %-20s    %s\n", " ", " ", " ",
                      " ", " ", port, " ", " ", " ");
    } else {
        tarvik_printf(request, "  %-24s   %-10s   %-10s    %-10s      %-20s    %-8s  %-20s    %s\n", " ", " ", " ", " ",
                      port, " ", " ", " ");
    }
}

}  // namespace

// The initialisers are positional and must stay in the order of the struct's members. The lengths
// come from `sizeof`, so they follow a change of the key or record type.
const tarvik_history_t oiflist_history{
    &tarvik_l2_oiflist_global,
    sizeof(uint32_t),
    sizeof(oiflist_record_t),
    4096,
    tarvik_l2_oiflist_bt_global_init,
    tarvik_show_one_l2_oiflist_hist_entry,
    show_key,
};

// The set-up signature has no room for the number of entries, so this adds the history's own 4096
// and passes the rest on.
int tarvik_l2_oiflist_bt_global_init(bt_control_t* control, uint32_t key_length, uint32_t key_offset,
                                     uint32_t record_length, uint32_t record_offset) {
    return history_global_init(control, oiflist_history.max_entries, key_length, key_offset, record_length,
                               record_offset);
}

const char* tarvik_bt_l2_oiflist_op_str(uint8_t op) {
    // Records keep the code, which is the position in this list: 2 reads "DI Update". Inserting a
    // name in the middle would change how the later codes read.
    static constexpr const char* names[] = {
        "Add", "Port-Channel Update", "DI Update", "Delete", "Recover Add", "Recover Add Pd",
    };
    return history_code_text(names, op);
}

int TARVIK_L2_OIFLIST_BT_ADD_REC(const tarvik_di_t* di, uint8_t op, uint32_t marker) {
    if (!di) return -1;
    // When no port list can be had, an empty one takes its place, and the event is still recorded
    // with a port count of 0.
    const tarvik_ports_t ports = tarvik_get_phy_port_from_nh_list(di->nh_list.get()).value_or(tarvik_ports_t{});
    const auto num_ports = static_cast<uint32_t>(ports.size());
    // Members not named here, the satellite fields and the ports, start as zero, so the code below
    // only fills in what it finds.
    oiflist_record_t record{.time = history_now(),
                            .op = op,
                            .in_use = 1,
                            .num_nhs = di->num_nhs,
                            .dest_index = di->dest_index,
                            .mc_index = SW_CARD_ID_IS_CORVET_FAMILY ? tarvik_platform_info.get_mc_idx_for_di(di) : 0,
                            .num_ports = num_ports,
                            .num_stored_ports = std::min(num_ports, most_stored_ports),
                            .marker = marker};
    for (uint32_t i = 0; i < record.num_stored_ports; ++i) record.ports[i] = ports[i];

    // The first next hop with a nonzero `fab_port` decides both satellite fields; later ones are
    // not looked at, as the record has room for one dvif.
    for (const tarvik_di_next_hop_t& hop : hops_of(*di)) {
        if (hop.fab_port == 0) continue;
        record.has_satlink = 1;
        record.dvif = hop.dvif;
        break;
    }
    // The key is the oiflist index, not the destination index, so records with different
    // destination indices gather under one entry when they share an oiflist.
    return bt_add_rec(&tarvik_l2_oiflist_global, bytes_of(di->oiflist_index), bytes_of(record));
}

void tarvik_show_one_l2_oiflist_hist_entry(cmd_request_t* request, bytes entry) {
    tarvik_printf(request, "KEY\n  Oiflist_index: %d\n", history_key<uint32_t>(entry));
    cmd_prt(request, SW_CARD_ID_IS_CORVET_FAMILY
                         ? "RECORD\n  Time                       Num of nhs   Num of ports  dest_index  mc_index     "
                           "Oifs                  Satlink_ports(dvif)     Operation               marker\n"
                         : "RECORD\n  Time                       Num of nhs   Num of ports  dest_index    "
                           "Oifs                 Satlink_ports(dvif)     Operation               marker\n");

    for (const oiflist_record_t& record : history_records<oiflist_record_t>(tarvik_l2_oiflist_global, entry)) {
        for (uint32_t i = 0; i < record.num_stored_ports; ++i) {
            char port[80];
            im_get_ifindex_name(record.ports[i], port);
            if (i == 0) {
                show_first_port(request, record, port);
            } else {
                show_further_port(request, port);
            }
        }
    }
    cmd_prt(request, "\n");
}

uint32_t tarvik_show_l2_oiflist_hist(cmd_request_t* request) {
    // The test is whether the attribute was given, not its value, so index 0 can be asked for like
    // any other.
    const auto index = number_attribute(request, TAG_OIFLIST_HISTORY_INDEX);
    return index ? history_show_one(oiflist_history, request, bytes_of(*index))
                 : history_show_page(oiflist_history, request);
}
