/*
 * Prints entries of the DI database with their outgoing interfaces: one by index, one alternate by
 * RID, or all of them page by page. The paged walk prints each entry through the single display,
 * which picks the VXLAN or the plain layout; both visit the next hops with `tarvik_di_print_nh`.
 * The filter travels in the print context, so that one entry can be listed several times with
 * different ports left out. Apart from refusals, only the paged walk sends an answer.
 */
#include "tarvik_ui/oiflists.h"

#include <vector>

#include "platform/ifindex.h"
#include "platform/ports.h"
#include "platform/text.h"
#include "tarvik_base/operations.h"
#include "tarvik_base/print.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_wire/commands.h"

namespace {

constexpr int oiflists_per_page = 11;

// A fabric-extender hop stands for its fabric port alone.
std::vector<uint32_t> outgoing_interfaces(const tarvik_di_next_hop_t& hop, uint32_t filter) {
    // Returned ahead of the filtering, so no filter bit can remove a fabric port.
    if (hop.fab_port != 0) return {hop.fab_port};
    std::vector<uint32_t> ports(hop.phy_ports.begin(), hop.phy_ports.end());
    // Filter 0 keeps every port, 0x1 drops the NVE interface, and 0x7 drops the peer link too. A
    // filter with only one of the two peer link bits, such as 0x2, keeps the peer link, because
    // the masked value must equal 0x6.
    std::erase_if(ports, [&](uint32_t port) {
        if ((filter & TARVIK_DI_SKIP_NVE) && port == IF_INDEX_NVE) return true;
        return (filter & TARVIK_DI_SKIP_PLINK) == TARVIK_DI_SKIP_PLINK &&
               olvan_query_is_ifindex_plink(PORTS_DRAVO, port);
    });
    return ports;
}

void print_hops(cmd_request_t* request, const tarvik_di_t* di, uint32_t filter = 0) {
    tarvik_di_traverse_nhs(di, tarvik_di_print_nh, {request, filter});
}

// A VXLAN DI is three lists on the chip, by where the traffic came in.
void print_vxlan_oiflist(cmd_request_t* request, const tarvik_di_t* di) {
    tarvik_printf(request, "\nOutgoing Interface List Index: %d VXLAN VLAN: %d\n", di->oiflist_index, di->vxlan_vlan);
    // Each list of interfaces is printed before the index line it belongs to. The filters grow
    // from one to the next: all ports for Access, no NVE for Net-Remap, and neither NVE nor peer
    // link for PLINK.
    print_hops(request, di);
    tarvik_printf(request, "    Hardware Outgoing Interface List Index: 0x%x (Access)\n\n",
                  vxlan_index(di->vxlan_ipmc));
    print_hops(request, di, TARVIK_DI_SKIP_NVE);
    tarvik_printf(request, "    Hardware Outgoing Interface List Index: 0x%x (Net-Remap)\n\n",
                  vxlan_index(di->vxlan_remap));
    print_hops(request, di, TARVIK_DI_SKIP_NVE | TARVIK_DI_SKIP_PLINK);
    tarvik_printf(request, "    Hardware Outgoing Interface List Index: 0x%x (PLINK)\n", vxlan_index(di->vxlan_alt));
}

void print_plain_oiflist(cmd_request_t* request, const tarvik_di_t* di) {
    cmd_prt(request, "\n  Outgoing Interface List Index: %s\n", {tagged(TAG_OIFLIST_INDEX, di->oiflist_index)});
    print_hops(request, di);
    const cmd_value_t hw_index = tagged(TAG_OIFLIST_HW_INDEX, di->dest_index);
    if (!SW_CARD_ID_IS_CORVET_FAMILY)
        return cmd_prt(request, "    Hardware Outgoing Interface List Index: %s\n", {hw_index});
    // `get_mc_idx_for_di` is called without a null test, so a platform of this card family must
    // provide it; other cards have returned above.
    cmd_prt(request, "    Hardware Outgoing Interface List Index: %s(mc_idx: %s)\n",
            {hw_index, tagged(TAG_OIFLIST_MC_INDEX, tarvik_platform_info.get_mc_idx_for_di(di))});
}

}  // namespace

cmd_value_t tarvik_v4_gantry_make_oif_arg(uint32_t ifindex, std::array<char, 80>& name) {
    // Cleared first, so nothing of an earlier name remains in the buffer. The caller must keep the
    // buffer until the value has been printed.
    name = {};
    snprintf_if_index(name, ifindex);
    return tagged(TAG_OIF_NAME, name);
}

void tarvik_di_print_num_outgoing_interfaces(const tarvik_di_next_hop_t& hop, const tarvik_di_print_ctx_t& print) {
    // Counts after filtering, so the number agrees with the interfaces that `tarvik_di_print_nh`
    // lists under the same filter.
    const auto count = static_cast<uint32_t>(outgoing_interfaces(hop, print.filter).size());
    cmd_prt(print.request, "  Number of Outgoing Interfaces: %s\n", {tagged(TAG_OIF_NUMBER, count)});
}

void tarvik_di_print_nh(const tarvik_di_next_hop_t& hop, const tarvik_di_print_ctx_t& print) {
    // Skips hops that have no ports at all. A hop whose ports are all filtered out still gets its
    // count line: with NVE as its sole port and filter 0x1, it shows 0.
    if (hop.phy_ports.empty() && hop.fab_port == 0) return;
    tarvik_di_print_num_outgoing_interfaces(hop, print);
    for (const uint32_t port : outgoing_interfaces(hop, print.filter)) {
        std::array<char, 80> name{};
        cmd_prt(print.request, "    %s ", {tarvik_v4_gantry_make_oif_arg(port, name)});
        if (hop.fab_port != 0) cmd_prt(print.request, " (Dvif: %s)", {tagged(TAG_OIF_NUMBER, hop.dvif)});
        cmd_prt(print.request, "\n");
    }
}

// Returns 0 once the entry is printed, which does not mean that an answer was sent. On a miss, the
// result is that of the refusal.
uint32_t tarvik_di_print_one_oiflist(cmd_request_t* request, uint32_t oiflist_index) {
    const tarvik_di_t* const di = tarvik_di_index_db_find(oiflist_index);
    if (!di) return cmd_prt_send_nok(request, 0, "Oiflist not found \n");
    (di->vxlan_vlan != 0 ? print_vxlan_oiflist : print_plain_oiflist)(request, di);
    return 0;
}

void tarvik_di_print_one_alt_oiflist(cmd_request_t* request, uint32_t rid) {
    // Alternates share the index database with the ordinary lists and are told apart by this bit
    // in the key.
    const tarvik_di_t* const di = tarvik_di_index_db_find(rid | TARVIK_ALT_RID_BIT);
    if (!di) return;
    tarvik_printf(request, "\n  Outgoing Interface List Index: 0x%x\n", di->oiflist_index);
    print_hops(request, di);
    tarvik_printf(request, "    Hardware Outgoing Interface List Index: 0x%x\n", di->dest_index);
}

uint32_t tarvik_di_show_all_oiflists(cmd_request_t* request, uint32_t start_index) {
    cmd_prt(request, "Total Number of L2 Oiflists : %s\n", {tagged(TAG_OIFLIST_COUNT, tarvik_get_di_db_entry_count())});
    // A later page begins after `start_index`, so the last list of the page before is not
    // repeated.
    const tarvik_di_t* di = start_index == 0 ? tarvik_di_index_db_first() : tarvik_di_index_db_next(start_index);
    if (!di) return cmd_prt_send_nok(request, 0, "No Oiflists found \n");

    // `shown` starts at 1 and is compared after printing, so a page closes with its eleventh list,
    // whose index becomes the cookie for the next request.
    for (int shown = 1; di; ++shown, di = tarvik_di_index_db_next(di->oiflist_index)) {
        tarvik_di_print_one_oiflist(request, di->oiflist_index);
        if (shown == oiflists_per_page) return cmd_prt_send_cookie(request, bytes_of(di->oiflist_index));
    }
    return cmd_prt_send(request);
}
