/*
 * Takes a route display from the request to its rows, with a `display_t` supplying what differs
 * between displays. `run_display` builds the selection, finds the context and calls the display's
 * body, which picks a VLAN and prints either one route or the table. Rows are reached through the
 * function pointers in `display_t`. The selection is also the walk's state: it carries the VLAN
 * and the group that the entries below them are printed with. Failed lookups refuse the request,
 * and a successful answer is left to the caller to send.
 */
#include "tarvik_ui/rows.h"

#include "tarvik_base/print.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"

namespace {

// A group without an index of its own floods.
uint32_t shown_index(const g_entry_t& entry) {
    // With a `dest_index` of 0 and a `flodo_dest_index` of 0x2a, the row shows 0x2a. Source and
    // MAC rows have no such fallback and show their own index even when it is 0.
    return entry.dest_index != 0 ? entry.dest_index : entry.flodo_dest_index;
}

// The values of one MAC row, gathered so that group, peer link and flooding rows share one format.
struct mac_row_t {
    uint16_t vlan;
    tarvik_mac_t mac;
    uint32_t epoch;
    uint32_t rid;
    uint32_t dest_index;
};

void print(const tarvik_route_tags_t& tags, const mac_row_t& row, const show_t& show) {
    cmd_prt(show.request, "%-6s%-17s%-8s%-6s%-9s\n",
            {tagged(tags.vlan, row.vlan), tagged(tags.mac_column, row.mac), tagged(tags.epoch, row.epoch),
             tagged(tags.rid, row.rid), tagged(tags.dest_index, row.dest_index)});
}

// `show` is a copy, so setting the group here does not disturb the caller's selection. It must be
// set before the walk, because the source rows take their group from it.
void print_group(const display_t& display, const g_entry_t* entry, show_t show) {
    show.group = entry->group;
    display.g_row(entry, show);
    tarvik_db_tree_walk(entries_of(entry->s_tree), display.gs_row, show);
}

void read_attribute(const tarvik_route_tags_t& tags, const cmd_value_t& attribute, show_t& show) {
    const uint32_t tag = attribute.tag;
    // Dropped before the comparisons, so that an attribute without a tag cannot match a display's
    // tag that is itself 0.
    if (tag == 0) return;
    if (tag == tags.dravo) show.dravo_id = attribute_u16(attribute);
    if (tag == tags.hw_counts) show.hw_counts = true;
    if (tag == tags.pending) show.pending = true;
    // A repeated attribute overwrites the earlier one, and one restored from a cookie is
    // overwritten in the same way.
    if (tag == tags.vlan) {
        show.vlan = attribute_u16(attribute);
        show.vlan_given = true;
    } else if (tag == tags.group) {
        show.group = attribute_ipv4(attribute);
        show.group_given = true;
    } else if (tag == tags.source) {
        show.source = attribute_ipv4(attribute);
        show.source_given = true;
    } else if (tag == tags.mac) {
        show.mac = load<tarvik_mac_t>(attribute.value);
        show.mac_given = true;
    }
}

}  // namespace

void print_g_row(const tarvik_route_tags_t& tags, const g_entry_t& entry, const show_t& show) {
    // The group column is 38 wide, the same as the two 19-wide columns of a source row, so the
    // epoch starts at offset 44 in both.
    cmd_prt(show.request, "%-6s%-38s%-8s%-6s%-12s\n",
            {tagged(tags.vlan, show.vlan), tagged(tags.group, htonl(entry.group)), tagged(tags.epoch, entry.epoch),
             tagged(tags.rid, entry.rid), tagged(tags.dest_index, shown_index(entry))});
}

void tarvik_show_snoop_g_row(const g_entry_t* entry, const show_t& show) {
    const tarvik_route_tags_t& tags = SNOOPING_TAGS;
    cmd_prt(show.request, "%-6s%-38s%-8s%-6s%-9s%-8s%-8s\n",
            {tagged(tags.vlan, show.vlan), tagged(tags.group, htonl(entry->group)), tagged(tags.epoch, entry->epoch),
             tagged(tags.rid, entry->rid), tagged(tags.dest_index, shown_index(*entry)),
             tagged(TAG_REF_COUNT, entry->ref_count), tagged(TAG_SOURCE_COUNT, entry->num_bd_gs_entries)});
}

// Prints the group from `show`, not from the entry, so the caller must have set it: `print_group`
// does so during a walk, and the request itself does for a single lookup.
void print_gs_row(const tarvik_route_tags_t& tags, const gs_entry_t& entry, const show_t& show) {
    cmd_prt(
        show.request, "%-6s%-19s%-19s%-8s%-6s%-9s\n",
        {tagged(tags.vlan, show.vlan), tagged(tags.group, htonl(show.group)), tagged(tags.source, htonl(entry.source)),
         tagged(tags.epoch, entry.epoch), tagged(tags.rid, entry.rid), tagged(tags.dest_index, entry.dest_index)});
}

void print_mac_row(const tarvik_route_tags_t& tags, const mac_entry_t& entry, const show_t& show) {
    print(tags, {show.vlan, entry.group.mac, entry.epoch, entry.rid, entry.dest_index}, show);
}

void print_peer_link_row(const mac_entry_t& entry, const show_t& show) {
    constexpr uint16_t peer_link_vlan_offset = 0x1000;
    const tarvik_di_t* const di = entry.di.get();
    // Prefers the DI's own peer link index. Without a DI, or with its `vxlan_alt` at 0, the
    // group's ordinary index is shown.
    const uint32_t dest_index = di && di->vxlan_alt != 0 ? vxlan_index(di->vxlan_alt) : entry.dest_index;
    // VLAN 10 is shown as 10 + 4096 = 4106, which lies above the 12-bit VLAN range and so cannot
    // be confused with a real VLAN.
    const auto vlan = static_cast<uint16_t>(show.vlan + peer_link_vlan_offset);
    print(FORWARDING_TAGS, {vlan, entry.group.mac, entry.epoch, entry.rid, dest_index}, show);
}

void tarvik_show_bd_mac_row(const tarvik_vlan_entry_t* vlan, const show_t& show) {
    print(INTERNAL_TAGS, {vlan->vlan, vlan->flodo_group.mac, vlan->epoch, vlan->rid, vlan->flodo_dest_index}, show);
}

void run_display(const display_t& display, cmd_request_t* request, uint16_t dravo_id,
                 void (*body)(show_t*, const tarvik_dravo_entry_t*)) {
    const auto show = make_tracked<show_t>(display.memory_type);
    // There is no selection to refuse with yet, so a temporary one that holds just the request
    // stands in.
    if (!show) return refuse({.request = request}, "Malloc Failed");

    const bytes cookie = cmd_req_cookie_get(request);
    // The size alone decides: a 24-byte cookie is taken as a saved selection, and anything else,
    // an empty one included, starts from zeros.
    const bool resumes = cookie.size() == sizeof(tarvik_show_selection_t);
    *show = {resumes ? load<tarvik_show_selection_t>(cookie) : tarvik_show_selection_t{}, request};
    // The order sets the precedence. The argument replaces the context id from a cookie, and an
    // attribute read afterwards can replace the argument, which is why the lookup below uses
    // `show->dravo_id`.
    show->dravo_id = dravo_id;
    while (const auto attribute = cmd_req_attr_getnext(request)) read_attribute(display.tags, *attribute, *show);

    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(show->dravo_id);
    if (!dravo) return refuse(*show, "Dravo doesn't exist");
    body(show.get(), dravo);
}

const tarvik_vlan_entry_t* selected_vlan(const show_t& show) {
    const tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(show.dravo_id, show.vlan);
    if (!vlan) refuse(show, "No information exists yet for the Vlan/BD in the tarvik database");
    return vlan;
}

void print_title(const show_t& show, const tarvik_vlan_entry_t& vlan) {
    cmd_prt(show.request, is_mac_mode(vlan) ? "\nMAC Groups\n" : "\nIP Groups\n");
    cmd_prt(show.request, "-------------\n");
}

bool has_table(const tarvik_vlan_entry_t& vlan) { return is_mac_mode(vlan) ? !!vlan.group_tree : !!vlan.g_tree; }

void print_table(const display_t& display, const tarvik_vlan_entry_t& vlan, show_t show) {
    // Rows print the VLAN from `show`, and in a walk over all VLANs the request has named none.
    show.vlan = vlan.vlan;
    if (!is_mac_mode(vlan)) {
        for (const g_entry_t* entry : entries_of(vlan.g_tree)) print_group(display, entry, show);
        return;
    }
    for (const mac_entry_t* entry : entries_of(vlan.group_tree)) {
        display.mac_row(entry, show);
        // Printed straight after the group's own row, so the two stay together in the output.
        if (display.lists_peer_link && entry->vxlan_vlan_id != 0) print_peer_link_row(*entry, show);
    }
}

void print_selected_group(const display_t& display, const show_t& show) {
    // A given source of 0 counts as no source and shows the group with all its sources.
    if (show.source_given && show.source != 0) {
        const gs_entry_t* const entry = tarvik_lookup_bd_gs_entry(show.dravo_id, show.vlan, show.group, show.source);
        return entry ? display.gs_row(entry, show) : refuse(show, display.missing_source);
    }
    const g_entry_t* const entry = tarvik_lookup_bd_g_entry(show.dravo_id, show.vlan, show.group);
    return entry ? print_group(display, entry, show) : refuse(show, "bd_g_entry not found");
}

void print_selected_mac(const display_t& display, const tarvik_vlan_entry_t& vlan, const show_t& show) {
    // The flooding route is kept in the VLAN entry itself, so its MAC is answered from there
    // before the group lookup.
    if (show.mac == TARVIK_MAC_FLODO_GROUP.mac) return tarvik_show_bd_mac_row(&vlan, show);
    const mac_entry_t* const entry = tarvik_lookup_bd_group_entry(show.dravo_id, show.vlan, tarvik_mac_addr(show.mac));
    return entry ? display.mac_row(entry, show) : refuse(show, "bd_mac_entry not found");
}
