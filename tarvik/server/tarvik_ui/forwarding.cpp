// The two forwarding displays. Operators' scripts read their headings, so the small differences between them stay.

#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_ui/rows.h"

namespace {

// `missing_source` is the refusal for a group and source pair that isn't found; a missing group or
// MAC has a fixed text in the lookup functions.
constexpr display_t forwarding{.tags = FORWARDING_TAGS,
                               .memory_type = TARVIK_MEM_tarvik_show_static_mac_param_t,
                               .g_row = tarvik_show_fwd_g_row,
                               .gs_row = tarvik_show_fwd_gs_row,
                               .mac_row = tarvik_show_fwd_mac_row,
                               .lists_peer_link = true,
                               .missing_source = "bd_gs_entry not found"};

// `lists_peer_link` is left out and is therefore false, so a VXLAN group gets one row here where
// the forwarding display gives it two.
constexpr display_t internal{.tags = INTERNAL_TAGS,
                             .memory_type = TARVIK_MEM_tarvik_show_static_mac_param_t,
                             .g_row = tarvik_show_internal_g_row,
                             .gs_row = tarvik_show_internal_gs_row,
                             .mac_row = tarvik_show_internal_mac_row,
                             .missing_source = "Entry not found"};

constexpr const char* no_table = "\nNo Entry Found\n";

// The lookup mode decides which selectors make sense. In MAC mode a given MAC is looked up before
// the source is considered; in IP mode the group comes first, so a MAC sent along with a group is
// ignored. A source without a group does not narrow the IP table.
void show_forwarding_vlan(const show_t& show, const tarvik_vlan_entry_t& vlan) {
    print_title(show, vlan);
    if (is_mac_mode(vlan)) {
        cmd_prt(show.request, MAC_COLUMNS);
        if (show.mac_given) return print_selected_mac(forwarding, vlan, show);
        if (show.source_given) return refuse(show, "Snooping lookups in group MAC mode");
        if (!has_table(vlan)) cmd_rsp_send_ok(show.request);
    } else {
        cmd_prt(show.request, "\nVlan   Group           Source           Epoch   RID   HwIndex\n");
        if (show.group_given) return print_selected_group(forwarding, show);
        if (show.mac_given) return refuse(show, "Snooping lookups in group IP mode\n");
        // Only the log hears of this; the operator sees the headings already printed.
        if (!has_table(vlan)) TARVIK_ERROR("G tree Null\n");
    }
    print_table(forwarding, vlan, show);
}

void show_forwarding(show_t* show, const tarvik_dravo_entry_t* dravo) {
    // Comes before the tree is tested, so a context without VLANs still shows the platform's VXLAN
    // information.
    tarvik_display_vxlan_vlan_info(*show);
    if (!dravo->vlan_tree) return;
    if (show->vlan_given) {
        // On null, `selected_vlan` has already refused the request, so nothing is left to do but
        // return.
        if (const tarvik_vlan_entry_t* const vlan = selected_vlan(*show)) show_forwarding_vlan(*show, *vlan);
        return;
    }

    // A tree that exists but is empty is refused, while a missing one has returned above without a
    // refusal.
    if (dravo->vlan_tree->empty()) return refuse(*show, "Entry not found");
    for (const tarvik_vlan_entry_t* vlan : *dravo->vlan_tree) {
        print_title(*show, *vlan);
        const char* const columns =
            is_mac_mode(*vlan) ? MAC_COLUMNS : "\nVlan   Group             Source            Epoch    RID    HwIndex\n";
        // A VLAN without a table gets the notice in place of its headings. The internal display
        // prints the headings first and then the notice.
        cmd_prt(show->request, has_table(*vlan) ? columns : no_table);
        print_table(forwarding, *vlan, *show);
    }
}

// Looser than its forwarding counterpart: a source in MAC mode, or a MAC in IP mode, is not
// refused but passed over, and the whole table follows.
void show_internal_vlan(const show_t& show, const tarvik_vlan_entry_t& vlan) {
    print_title(show, vlan);
    if (is_mac_mode(vlan)) {
        TARVIK_TRACE("CLI: Param values: vlan:%d\n", show.vlan);
        cmd_prt(show.request, "\nVlan  DMAC             Epoch   RID        HwIndex\n");
        if (show.mac_given) return print_selected_mac(internal, vlan, show);
        if (!has_table(vlan)) TARVIK_ERROR("G tree Null\n");
    } else {
        cmd_prt(show.request, "\nVlan   Group           Source           Epoch   RID      HwIndex\n");
        if (show.group_given) return print_selected_group(internal, show);
    }
    print_table(internal, vlan, show);
}

void show_internal(show_t* show, const tarvik_dravo_entry_t* dravo) {
    // Waiting routes are found through the context's RID tree, so this must precede the VLAN tree
    // test, which would otherwise refuse a context that has only waiting routes.
    if (show->pending) return tarvik_show_pending_mac_entries(*show);
    // Unlike the forwarding display, this one refuses when the context has no VLAN tree.
    if (!dravo->vlan_tree) return refuse(*show, "Vlan doesn't exist");
    if (show->vlan_given) {
        if (const tarvik_vlan_entry_t* const vlan = selected_vlan(*show)) show_internal_vlan(*show, *vlan);
        return;
    }

    if (dravo->vlan_tree->empty()) return refuse(*show, "\nNo Entry found\n");
    for (const tarvik_vlan_entry_t* vlan : *dravo->vlan_tree) {
        print_title(*show, *vlan);
        cmd_prt(show->request, is_mac_mode(*vlan)
                                   ? MAC_COLUMNS
                                   : "\nVlan   Group             Source          Epoch    RID    HwIndex\n");
        if (!has_table(*vlan)) cmd_prt(show->request, no_table);
        print_table(internal, *vlan, *show);
    }
}

}  // namespace

void tarvik_display_vxlan_vlan_info(const show_t& show) {
    const auto display = tarvik_platform_info.display_vxlan_vlan_info;
    // The hook is optional, so a platform without it prints nothing. It gets VLAN 0 when the
    // request named none.
    if (display) display(show.request, show.vlan_given ? show.vlan : 0);
}

void tarvik_process_show_forwarding_l2_mcast(cmd_request_t* request, uint16_t dravo_id) {
    // `run_display` fills the selection and finds the context before it calls `show_forwarding`,
    // which can therefore use the context pointer without a test.
    run_display(forwarding, request, dravo_id, show_forwarding);
}

void tarvik_process_show_internal_forwarding_l2_mcast(cmd_request_t* request, uint16_t dravo_id) {
    run_display(internal, request, dravo_id, show_internal);
}
