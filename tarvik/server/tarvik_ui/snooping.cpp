// The snooping display: the database with its counts, the hardware gauges, and the routes that wait.

#include "tarvik_base/print.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_ui/rows.h"

namespace {

// MAC rows are borrowed from the internal display, so they carry its tags, while the IP rows have
// their own with the two counts. `lists_peer_link` stays false.
constexpr display_t snooping{.tags = SNOOPING_TAGS,
                             .memory_type = TARVIK_MEM_tarvik_show_ip_igmp_param_t,
                             .g_row = tarvik_show_snoop_g_row,
                             .gs_row = tarvik_show_snoop_gs_row,
                             .mac_row = tarvik_show_internal_mac_row,
                             .missing_source = "Entry not found"};

// Only a group in an IP mode VLAN leads to a single lookup. In MAC mode the group and the MAC of
// the request are both passed over and the whole table is printed.
void show_one_vlan(const show_t& show) {
    const tarvik_vlan_entry_t* const vlan = selected_vlan(show);
    if (!vlan) return;
    print_title(show, *vlan);
    cmd_prt(show.request,
            is_mac_mode(*vlan)
                ? MAC_COLUMNS
                : "\nVlan   Group           Source           Epoch   RID   HwIndex     Ref#    GS Entry#\n");
    if (show.group_given && !is_mac_mode(*vlan)) return print_selected_group(snooping, show);
    print_table(snooping, *vlan, show);
}

void show_all_vlans(const show_t& show, const tarvik_vlan_tree_t& vlans) {
    // Printed, not refused, so the request still gets its normal answer with this text in it.
    if (vlans.empty()) cmd_prt(show.request, "Entry not found");
    for (const tarvik_vlan_entry_t* vlan : vlans) {
        print_title(show, *vlan);
        cmd_prt(show.request,
                is_mac_mode(*vlan)
                    ? MAC_COLUMNS
                    : "\nVlan   Group             Source            Epoch    RID    HwIndex     Ref#    GS Entry#\n");
        // There is no test for a missing table here, so such a VLAN shows its title and headings
        // with no notice.
        print_table(snooping, *vlan, show);
    }
}

// The RID is passed separately because it belongs to the node on whose queue the route waits.
void tarvik_show_pending_entry_row(cmd_request_t* request, uint32_t rid, const tarvik_rid_bd_gs_entry_t& route) {
    const tarvik_route_tags_t& tags = SNOOPING_TAGS;
    cmd_prt(request, "%-6s%-19s%-19s%-6s\n",
            {tagged(tags.vlan, route.vlan), tagged(tags.group, htonl(route.group)),
             tagged(tags.source, htonl(route.source)), tagged(tags.rid, rid)});
}

// Uses the internal display's tags, since that is the display that lists waiting routes by MAC.
void tarvik_show_pending_mac_row(cmd_request_t* request, uint32_t rid, const tarvik_rid_bd_gs_entry_t& route) {
    const tarvik_route_tags_t& tags = INTERNAL_TAGS;
    cmd_prt(request, "%-6s%-17s%-6s\n",
            {tagged(tags.vlan, route.vlan), tagged(tags.mac_column, route.mc_addr.mac), tagged(tags.rid, rid)});
}

void tarvik_show_pending_entry_node(const tarvik_rid_entry_t* entry, cmd_request_t* request) {
    // One row for each queued route: RID 7 with three waiting routes gives three rows ending in 7,
    // and a RID with an empty queue gives none.
    for (const auto& route : linked(entry->pending_q)) tarvik_show_pending_entry_row(request, entry->rid, route);
}

void tarvik_show_pending_mac_node(const tarvik_rid_entry_t* entry, cmd_request_t* request) {
    for (const auto& route : linked(entry->pending_q)) tarvik_show_pending_mac_row(request, entry->rid, route);
}

// Null stands for an unknown context as well as for one without a RID tree, so callers report both
// in the same way.
const tarvik_rid_tree_t* rids_of(const show_t& show) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(show.dravo_id);
    return dravo ? dravo->rid_tree.get() : nullptr;
}

}  // namespace

// Reached from the snooping display and also straight from the command dispatcher, which fills in
// only the context id and the request. Nothing here may depend on the other fields of `show`.
void tarvik_show_pending_entries(const show_t& show) {
    const tarvik_rid_tree_t* const rids = rids_of(show);
    // Only a printed line, so the dispatcher's send still delivers it. The MAC listing refuses the
    // request in the same situation.
    if (!rids) return cmd_prt(show.request, "Pending entries doesn't exist \n");
    cmd_prt(show.request, "\nVlan   Group           Source           RID\n");
    tarvik_db_tree_walk(*rids, tarvik_show_pending_entry_node, show.request);
}

void tarvik_show_pending_mac_entries(const show_t& show) {
    const tarvik_rid_tree_t* const rids = rids_of(show);
    if (!rids) return refuse(show, "Pending MAC entries doesnt exist");
    cmd_prt(show.request, "\nVlan   MAC                      RID\n");
    tarvik_db_tree_walk(*rids, tarvik_show_pending_mac_node, show.request);
}

void tarvik_show_hw_entry_counts(const show_t& show) {
    // Looks the context up by id because the function takes only the selection and can be called
    // without a context at hand.
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(show.dravo_id);
    if (!dravo) return refuse(show, "Dravo does not exist");

    // The gauges all share one tag, so a reader of the tagged output can tell them apart only by
    // their order.
    const auto line = [&](const char* format, uint32_t count) {
        cmd_prt(show.request, format, {tagged(TAG_HW_COUNT, count)});
    };
    // Dereferenced without a test: a context must have its statistics before it can be found here.
    const tarvik_entry_stat_t& stats = *dravo->stats;
    line("Total Number of entries used in hw: %s\n", stats.hw_entries);
    line("Number of FLODO entries programmed in hw: %s\n", stats.flodo_entries);
    line("Number of (*, G) entries programmed in hw: %s\n", stats.g_entries);
    line("Number of (S, G) entries programmed in hw: %s\n", stats.gs_entries);
    line("Number of entries pending to be updated in hw: %s\n", stats.pending_entries);
}

void tarvik_show_ip_igmp_snooping_entries_bd(show_t* show, const tarvik_dravo_entry_t* dravo) {
    if (!show || !dravo) return;
    // Counts and waiting routes do not use the VLAN tree, so they are served before it is tested.
    // If a request asks for both, the counts win.
    if (show->hw_counts) return tarvik_show_hw_entry_counts(*show);
    if (show->pending) return tarvik_show_pending_entries(*show);
    // Returns before the context line, so a context without a VLAN tree prints nothing at all.
    if (!dravo->vlan_tree) return;

    cmd_prt(show->request, "\nDRAVO: %s", {tagged(TAG_DRAVO, show->dravo_id)});
    if (show->vlan_given) return show_one_vlan(*show);
    show_all_vlans(*show, *dravo->vlan_tree);
}

void tarvik_process_show_ip_igmp_snooping_vlan(cmd_request_t* request, uint16_t dravo_id) {
    run_display(snooping, request, dravo_id, tarvik_show_ip_igmp_snooping_entries_bd);
}
