#include "tarvik_msg_handlers/install.h"

#include <optional>

#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/ip_route.h"
#include "tarvik_msg_handlers/mac_route.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/layouts.h"
#include "tarvik_vell/route_records.h"

namespace {

constexpr uint32_t created_marker = 410;
constexpr uint32_t recovered_marker = 420;
// A stored (*,G) with this index is not brought back.
constexpr uint32_t discarded_dest_index = 0x00ffffff;
constexpr const char* insert_op = "tarvik_insert_igmp_snoop_entry";

bool restore_holder(tarvik_hw_state_t& route, uint32_t word, uint16_t bd, const char* op) {
    auto holder = tarvik_msgh_malloc<tarvik_hw_ptr_t>(TARVIK_MEM_tarvik_hw_ptr_t);
    if (!holder) {
        TARVIK_ERROR("%s: hw_ptr NULL in restart case for bd:%d", op, bd);
        return false;
    }
    *holder = word;
    adopt_holder(route, std::move(holder));
    return true;
}

void count_on_chip(tarvik_counter_t gauge) {
    ++(current_stats()->*gauge);
    ++current_stats()->hw_entries;
}

void count_restored(tarvik_counter_t gauge, const tarvik_restored_t& restored) {
    count_on_chip(gauge);
    if (restored.hw_word == TARVIK_VELL_HAD_HOLDER && !libutils_is_card_k5z())
        tarvik_platform_info.restore_route_count();
}

// The flooding route that the chip holds for the VLAN, if any.
std::optional<tarvik_flodo_route_t> flodo_on_chip(uint16_t dravo_id, uint16_t vlan_id) {
    const tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, vlan_id);
    if (!vlan || !vlan->hw_ptr) return std::nullopt;
    return tarvik_flodo_route_t{vlan->vlan,  vlan->bd,         vlan->rid,        vlan->flodo_dest_index,
                                vlan->epoch, TARVIK_LOOKUP_IP, vlan->flodo_group};
}

uint32_t insert_flodo(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target,
                      const tarvik_restored_t* restored) {
    const std::optional<tarvik_flodo_route_t> was = restored ? std::nullopt : flodo_on_chip(dravo_id, key.vlan);
    tarvik_vlan_entry_t* const vlan =
        tarvik_update_flodo_entry(dravo_id, {key.vlan, key.bd, target.rid, target.dest_index, target.epoch});
    if (!vlan) {
        TARVIK_ERROR("%s: DB add of flodo entry for bd %d failed\n", insert_op, key.bd);
        return tarvik_errnum;
    }

    if (restored) {
        if (restored->hw_word != TARVIK_HW_PTR_INVALID && restore_holder(*vlan, restored->hw_word, key.bd, insert_op)) {
            count_restored(&tarvik_entry_stat_t::flodo_entries, *restored);
        }
        if (restored->flags & TARVIK_VELL_FLAG_SVI_UP) vlan->svi_up = true;
        TARVIK_TRACE("%s: vlan entry for vlan %d is recovered\n", insert_op, key.vlan);
        return 0;
    }

    if (tarvik_platform_info.pgm_flodo_entry(vlan, current_stats()) != 0) {
        TARVIK_ERROR("HW update of FLODO entry for bd %d failed\n", key.bd);
        // The chip goes on flooding as before, on the old list's index and under the old record: the VLAN goes on
        // naming that route, so that a disable still takes it off and the index can go back.
        if (was) {
            tarvik_update_flodo_entry(dravo_id, *was);
            return tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        }
        tarvik_delete_vlan_entry(dravo_id, vlan);
        TARVIK_ERROR("Deleted vlan entry for vlan %d\n", key.vlan);
        return tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
    }
    tarvik_vell_insert_flodo_snoop_entry(dravo_id, vlan);
    return 0;
}

bool is_installed_with(const tarvik_route_t* route, const tarvik_target_t& target) {
    return route && !route->is_off_chip && has_target(*route, target) && route->alt_di.get() == target.alt_di;
}

// An (S,G) counts as identical only under a group that has the same target itself.
bool is_identical(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target) {
    const tarvik_bd_g_entry_t* const g = tarvik_lookup_bd_g_entry(dravo_id, key.vlan, key.group);
    if (!is_installed_with(g, target) || !has_own_route(*g)) return false;
    return key.source == 0 ||
           is_installed_with(tarvik_lookup_bd_gs_entry(dravo_id, key.vlan, key.group, key.source), target);
}

// The card layer finds the route on the chip and gives it its holder back. A route that the chip lacks, because the
// last life was killed while it took the route off, is off the chip: the same join, sent again, programs it.
void reattach(const ip_route_t& route, const tarvik_route_key_t& key, const tarvik_restored_t& restored) {
    const bool failed = request_programming(route, true, restored.card_data) != 0;
    if (failed) entry_of(route).is_off_chip = true;
    if (failed && route.gs) {
        TARVIK_ERROR("HW route recovery of bd_gs entry for (%d,%s,%s) failed\n", key.bd, ip_addr_str(key.group),
                     ip_addr_str(key.source));
    } else if (failed) {
        TARVIK_ERROR("HW route recovery of bd_g entry for (%d, %s) failed\n", key.bd, ip_addr_str(key.group));
    }

    if (entry_of(route).hw_ptr) {
        count_restored(route.gs ? &tarvik_entry_stat_t::gs_entries : &tarvik_entry_stat_t::g_entries, restored);
    } else if (route.gs) {
        TARVIK_ERROR("%s: hw_ptr NULL in restart case for bd %d group %s source %s\n", route.op, key.bd,
                     ip_addr_str(key.group), ip_addr_str(key.source));
    } else {
        TARVIK_ERROR("%s: hw_ptr NULL in restart case for bd:%d", route.op, key.bd);
    }
}

void recover(const ip_route_t& route, const tarvik_route_key_t& key, const tarvik_restored_t& restored) {
    if (restored.hw_word != TARVIK_HW_PTR_INVALID) {
        reattach(route, key, restored);
    } else {
        entry_of(route).is_off_chip = true;
    }
    add_to_history(route, TARVIK_BT_RECOVER_CREATE, recovered_marker);
    if (route.gs) {
        TARVIK_TRACE("%s: bd_gs_entry for vlan %d group %s source %s is recovered\n", route.op, key.vlan,
                     ip_addr_str(key.group), ip_addr_str(key.source));
    } else {
        TARVIK_TRACE("%s: bd_g_entry for vlan %d group %s is recovered\n", route.op, key.vlan, ip_addr_str(key.group));
    }
}

void retarget_mac_group(tarvik_bd_group_entry_t& entry, uint16_t vlan, const tarvik_target_t& target) {
    const tarvik_di_t* const di = target.di;
    TARVIK_TRACE(
        "Received new updates to existing entry vlan:%d mac:%s old rid:%d old dest index:0x%x new rid:%d "
        "new dest index:0x%x vxlan_vlan_id:%d Ipmc:0x%x Remap:0x%x Alt:0x%x\n",
        vlan, mac_text(entry.group).data(), entry.rid, entry.dest_index, target.rid, target.dest_index,
        di ? di->vxlan_vlan : 0, di ? vxlan_index(di->vxlan_ipmc) : 0, di ? vxlan_index(di->vxlan_remap) : 0,
        di ? vxlan_index(di->vxlan_alt) : 0);
    set_mac_target(entry, target);
}

// What an existing group had before an update retargeted it.
struct mac_group_was_t {
    tarvik_target_t target;
    uint32_t vxlan_vlan_id;
};

mac_group_was_t was_of(const tarvik_bd_group_entry_t& entry) {
    return {.target = {.epoch = entry.epoch,
                       .rid = entry.rid,
                       .dest_index = entry.dest_index,
                       .di = entry.di.get(),
                       .alt_rid = entry.alt_rid,
                       .alt_dest_index = entry.alt_dest_index,
                       .alt_di = entry.alt_di.get()},
            .vxlan_vlan_id = entry.vxlan_vlan_id};
}

// `was` is empty for a new group.
void program_mac_group(uint16_t dravo_id, const tarvik_route_key_t& key, tarvik_bd_group_entry_t* entry,
                       const std::optional<mac_group_was_t>& was) {
    tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(dravo_id, key.vlan);
    TARVIK_TRACE("MAC Add to HW vlan:%d mac:%s di:0x%x bd:%d vxlan:%d rid:%d ref_count:%d batching:%d\n", key.vlan,
                 mac_text(key.mc_addr).data(), entry->dest_index, key.bd, entry->vxlan_vlan_id, entry->rid,
                 entry->ref_count, 0);
    if (tarvik_platform_info.pgm_bd_mac_entry(vlan, entry, current_stats(), false) == 0) {
        entry->is_off_chip = false;
        return tarvik_vell_insert_static_mac_entry(dravo_id, vlan, entry);
    }

    TARVIK_ERROR("HW update of bd_g entry for (%d, %s) failed\n", key.bd, mac_text(key.mc_addr).data());
    // A group that the chip would neither move nor take off forwards as it did: forgotten, it would stay on the chip
    // for good, on indices that its DIs' release would hand to other lists. It keeps what it had, and its record, so
    // that its next delete tries again.
    if (was && !delete_mac_group_from_chip(key, entry, false)) {
        set_mac_target(*entry, was->target);
        entry->vxlan_vlan_id = was->vxlan_vlan_id;
        tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
        return;
    }
    delete_mac_group_from_database(dravo_id, key, "tarvik_insert_igmp_snoop_mac_entry");
    if (was) tarvik_vell_delete_static_mac_entry(dravo_id, key.bd, key.mc_addr);
    tarvik_msgh_count_warning(TARVIK_ERR_HARDWARE);
}

}  // namespace

uint32_t tarvik_insert_igmp_snoop_entry(uint16_t dravo_id, const tarvik_route_key_t& key, const tarvik_target_t& target,
                                        const tarvik_restored_t* restored) {
    tarvik_msgh_clear_errnum();
    if (key.group == 0 && key.source == 0) return insert_flodo(dravo_id, key, target, restored);
    if (restored && key.source == 0 && target.dest_index == discarded_dest_index) return 0;
    if (is_identical(dravo_id, key, target)) {
        TARVIK_TRACE(key.source == 0 ? "Identical Entry\n" : "Identical route\n");
        return 0;
    }

    const auto route = enter_route(dravo_id, key, target, restored != nullptr, insert_op);
    if (!route) return tarvik_errnum;
    if (restored) {
        recover(*route, key, *restored);
        // A group that the card kept after its leave is stored without a RID; it has no route of its own.
        if (!route->gs && target.rid == 0) release_own_route(*route->g);
    } else if (request_programming(*route) == 0) {
        // The record is written when the chip has answered.
        add_to_history(*route, TARVIK_BT_CREATE, created_marker);
    } else {
        undo_refused(*route);
    }
    return 0;
}

uint32_t tarvik_insert_igmp_snoop_mac_entry(uint16_t dravo_id, const tarvik_route_key_t& key,
                                            const tarvik_target_t& target, const tarvik_restored_t* restored) {
    tarvik_msgh_clear_errnum();
    tarvik_bd_group_entry_t* entry = tarvik_lookup_bd_group_entry(dravo_id, key.vlan, key.mc_addr);
    if (entry && !entry->is_off_chip && has_target(*entry, target)) {
        TARVIK_TRACE("\nReceived Identical updates\n");
        return 0;
    }

    bool is_new = false;
    std::optional<mac_group_was_t> was;
    if (entry) {
        was = was_of(*entry);
        retarget_mac_group(*entry, key.vlan, target);
    } else {
        entry = tarvik_insert_bd_mac_entry(dravo_id, key, target, &is_new);
    }
    if (!entry) {
        TARVIK_ERROR("%s: Insert into BD_G %d:%s tree failed\n", __func__, key.bd, mac_text(key.mc_addr).data());
        return tarvik_errnum;
    }

    if (!restored) {
        program_mac_group(dravo_id, key, entry, was);
        return 0;
    }
    if (restore_holder(*entry, restored->hw_word, key.bd, __func__)) count_on_chip(&tarvik_entry_stat_t::g_entries);
    // Its answer may never have come, or the chip may have lost it, and no slot asks the card which: the same add,
    // sent again, programs it once more, which a chip that has it takes as it is.
    entry->is_off_chip = true;
    TARVIK_TRACE("%s: bd_g_entry for vlan %d group %s is recovered\n", __func__, key.vlan,
                 mac_text(key.mc_addr).data());
    return 0;
}
