// A VLAN's SVI moved to another VRF: its (*,G) and (S,G) routes are programmed anew under the new VPN id.

#include "platform/hestor.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/record_handlers.h"
#include "tarvik_msg_handlers/unit.h"

namespace {

constexpr uint32_t refused = 1;
constexpr uint32_t work_between_yields = 1000;

// `step` gives the work that it did for the route.
template <class Step>
void for_each_route(tarvik_vlan_entry_t* vlan, uint32_t& work, Step step) {
    const auto visit = [&](tarvik_bd_g_entry_t* g, tarvik_bd_gs_entry_t* gs) {
        work += step(ip_route_t{current_dravo_id(), vlan, g, gs});
        tarvik_svi_check_yield(&work);
    };
    for (tarvik_bd_g_entry_t* g : entries_of(vlan->g_tree)) {
        visit(g, nullptr);
        for (tarvik_bd_gs_entry_t* gs : entries_of(g->s_tree)) visit(g, gs);
    }
}

// A route that was made while the SVI was down lies in the default VRF, so it is deleted from both.
uint32_t delete_from_both_vrfs(const ip_route_t& route, uint16_t old_vpn_id) {
    tarvik_hw_ptr_t* const holder = entry_of(route).hw_ptr;
    if (!holder) return 0;
    delete_from_chip(route, old_vpn_id);
    entry_of(route).hw_ptr = holder;
    delete_from_chip(route, TARVIK_DEFAULT_VPN);
    return 2;
}

void move_routes(tarvik_vlan_entry_t* vlan, uint32_t old_vpn_id, uint32_t new_vpn_id) {
    uint32_t work = 0;
    for_each_route(vlan, work, [&](const ip_route_t& route) {
        return delete_from_both_vrfs(route, static_cast<uint16_t>(old_vpn_id));
    });

    if (new_vpn_id == 0) {
        TARVIK_TRACE("New vpn is a bad context id %lu,adding entries to default vrf %d instead", 0UL,
                     TARVIK_DEFAULT_VPN);
        new_vpn_id = TARVIK_DEFAULT_VPN;
    }
    for_each_route(vlan, work, [&](const ip_route_t& route) {
        vpn_id_of(route) = static_cast<uint16_t>(new_vpn_id);
        request_programming(route);
        return 1U;
    });
}

}  // namespace

void tarvik_svi_check_yield(uint32_t* work) {
    if (*work < work_between_yields) return;
    *work = 0;
    ezo_hestor_update_and_send_heartbeat(0);
    sked_sched_yield();
}

uint32_t tarvik_process_svi_state_chg_req(const tarvik_svi_state_chg_req_t* msg) {
    if (!current_dravo_context || !msg) {
        TARVIK_ERROR("Dravo Entry or l3_proto_chg does not exist \n");
        return refused;
    }
    TARVIK_TRACE("%s Receiving tarvik svi state change request for vlan %d", __func__, msg->vlan);
    tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(current_dravo_context->dravo_id, msg->vlan);
    if (!vlan) {
        TARVIK_TRACE("Receiving notification for Unknown Vlan %d", msg->vlan);
        return refused;
    }

    if (tarvik_is_card_fabric()) {
        TARVIK_TRACE("Receiving update for fabric, ignoring");
    } else if (msg->old_vpn_id == TARVIK_DEFAULT_VPN && msg->new_vpn_id == 0) {
        TARVIK_TRACE("Deleting from default vrf and adding to default vrf is a no-op so ignoring");
    } else {
        move_routes(vlan, msg->old_vpn_id, msg->new_vpn_id);
    }
    return 0;
}
