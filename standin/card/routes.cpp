// Routes. A request is written to the chip at once and answered at the end of the batch.

#include <set>

#include "platform/tlv.h"
#include "standin/card/card.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_vell/batch.h"

tarvik_hw_ptr_t hw_ptr_valid = 1;

namespace standin {

namespace {

using stats_t = tarvik_entry_stat_t;

struct waiting_answer {
    route_key route;
    uint32_t handle;
};

std::vector<waiting_answer> waiting;
bool are_answers_held;
bool are_groups_kept;

// The gauges count the routes that tarvik knows to be on the chip, which is what the chip holds but after a restart.
// A killed life can have left routes there that it never stored, which nobody counts until tarvik programs them
// again, and the restore can have counted routes that the chip lost. Both are learnt once the restore is over.
std::set<route_key> uncounted_on_chip;
std::set<route_key> counted_off_chip;
bool has_restored;

route_key key_of(uint16_t bd, uint32_t group, uint32_t source) {
    return {tarvik_current_dravo_context(), bd, group, source};
}
route_key key_of(uint16_t bd, const tarvik_bd_group_entry_t& entry) {
    return {tarvik_current_dravo_context(), bd, entry.group.mac};
}

tarvik_counter_t gauge_of(const route_key& route) {
    if (route.is_mac()) return &stats_t::g_entries;
    return route.source() != 0  ? &stats_t::gs_entries
           : route.group() != 0 ? &stats_t::g_entries
                                : &stats_t::flodo_entries;
}

void put_on_chip(const route_key& route, const route_attributes& attributes, stats_t* stats) {
    const std::optional<route_attributes> was = chip_file().route(route);
    const bool is_new = the_chip().write_route(route, attributes);
    route_renamed(route, was ? std::optional(was->index) : std::nullopt, attributes.index);
    const bool was_uncounted = uncounted_on_chip.erase(route) != 0;
    const bool was_counted = counted_off_chip.erase(route) != 0;
    if (is_new ? was_counted : !was_uncounted) return;
    ++stats->hw_entries;
    ++(stats->*gauge_of(route));
}

void take_off_chip(const route_key& route, stats_t* stats) {
    const std::optional<route_attributes> was = chip_file().route(route);
    const bool was_there = the_chip().erase_route(route);
    if (was) route_renamed(route, was->index, std::nullopt);
    const bool was_uncounted = uncounted_on_chip.erase(route) != 0;
    const bool was_counted = counted_off_chip.erase(route) != 0;
    if (was_there ? was_uncounted : !was_counted) return;
    lower_gauge(stats->hw_entries);
    // tarvik lowers the gauge of the flooding routes itself.
    if (gauge_of(route) != &stats_t::flodo_entries) lower_gauge(stats->*gauge_of(route));
}

// The holder goes with the entry, so it can neither leak nor be freed while tarvik still hands it in.
bool give_holder(tarvik_hw_state_t& entry, tarvik_hw_ptr_t word) {
    if (entry.hw_ptr) return true;
    if (!entry.owned_holder) entry.owned_holder = make_tracked<tarvik_hw_ptr_t>(TARVIK_MEM_tarvik_hw_ptr_t);
    entry.hw_ptr = entry.owned_holder.get();
    if (entry.hw_ptr) *entry.hw_ptr = word;
    return entry.hw_ptr != nullptr;
}

// A route's handle is the index that it was programmed with.
void request(const route_key& route, const route_attributes& attributes, stats_t* stats) {
    put_on_chip(route, attributes, stats);
    waiting.push_back({route, attributes.index});
}

uint32_t program(const route_key& route, uint16_t vpn_id, tarvik_route_t& entry, stats_t* stats, bool restart,
                 bytes restore_data) {
    if (restart) {
        const auto handle = restore_data.size() == sizeof(uint32_t) ? load<uint32_t>(restore_data) : entry.dest_index;
        return the_chip().has_route(route) && give_holder(entry, handle) ? 0 : chip_failure;
    }
    if (chip_refuses() || !give_holder(entry, TARVIK_HW_PTR_INVALID)) return chip_failure;
    request(route, {vpn_id, entry.dest_index}, stats);
    return 0;
}

uint32_t remove(const route_key& route, tarvik_hw_state_t& entry, stats_t* stats) {
    if (chip_refuses()) return chip_failure;
    take_off_chip(route, stats);
    entry.hw_ptr = nullptr;
    return 0;
}

// Such a card goes on flooding on a group that is left: an answered route that is still joined itself stays on the
// chip, on the null index, until a join programs it again or a delete finds it joined no more. The flooding index
// that the entry names is the VLAN's, which is no index of the chip's own.
uint32_t remove_group(uint16_t vpn_id, const route_key& route, tarvik_bd_g_entry_t& entry, stats_t* stats) {
    if (!are_groups_kept || !has_own_route(entry) || !has_valid_handle(entry)) return remove(route, entry, stats);
    if (chip_refuses()) return chip_failure;
    put_on_chip(route, {vpn_id, null_index}, stats);
    *entry.hw_ptr = null_index;
    return 0;
}

// A write that fails leaves the route out of the chip.
void deliver(const waiting_answer& answer) {
    const route_key& route = answer.route;
    const uint32_t status = fails(fault::chip_answer) ? chip_failure : 0;
    if (status != 0) take_off_chip(route, tarvik_current_dravo_stats());
    if (route.is_mac()) {
        tarvik_pi_handle_macg_create_response(route.bd(), tarvik_mac_addr(route.mac()), status);
    } else {
        tarvik_pi_handle_v4_route_create_response(0, route.bd(), route.source(), route.group(), 0, status,
                                                  answer.handle);
    }
}

// Every route that has a holder once the restore is over is one that the restore counted.
route_key key_of(const tarvik_programmed_route_t& route) {
    return route.is_mac ? route_key(route.dravo_id, route.bd, route.mac)
                        : route_key(route.dravo_id, route.bd, route.group, route.source);
}

template <class Visit>
void visit_restored_routes(const Visit& visit) {
    tarvik_visit_programmed_routes([&](const tarvik_programmed_route_t& route) { visit(key_of(route)); });
}

// Only a chip that holds more routes than the restore found on it is read whole.
void learn_restored_routes() {
    size_t found_on_chip = 0;
    visit_restored_routes([&](const route_key& route) {
        if (!the_chip().has_route(route)) {
            counted_off_chip.insert(route);
        } else {
            ++found_on_chip;
        }
    });
    if (found_on_chip == chip_file().route_count()) return;
    std::set<route_key> restored;
    visit_restored_routes([&](const route_key& route) { restored.insert(route); });
    for (const auto& [route, attributes] : chip_file().routes()) {
        if (!restored.contains(route)) uncounted_on_chip.insert(route);
    }
}

void end_update_batch() {
    if (std::exchange(has_restored, false)) {
        learn_restored_routes();
        free_indices_that_nothing_holds();
    }
    if (!are_answers_held) {
        for (const waiting_answer& answer : std::exchange(waiting, {})) {
            tarvik_in_dravo(answer.route.context(), [&] { deliver(answer); });
        }
    }
    tarvik_vell_buf_commit();
}

void install_programming(tarvik_platform_info_t& table) {
    table.pgm_bd_g_entry = [](uint16_t vpn_id, auto* vlan, auto* g, auto* stats, bool restart, bytes data, bool) {
        // A mere parent has no place on the chip.
        return has_own_route(*g) ? program(key_of(vlan->bd, g->group, 0), vpn_id, *g, stats, restart, data) : 0;
    };
    table.pgm_bd_gs_entry = [](uint16_t vpn_id, auto* vlan, auto* g, auto* gs, auto* stats, bool restart, bytes data,
                               bool) {
        return program(key_of(vlan->bd, g->group, gs->source), vpn_id, *gs, stats, restart, data);
    };
    table.pgm_bd_mac_entry = [](auto* vlan, auto* entry, auto* stats, bool) {
        if (chip_refuses()) return chip_failure;
        request(key_of(vlan->bd, *entry), {.index = entry->dest_index}, stats);
        return 0U;
    };
    table.pgm_flodo_entry = [](auto* vlan, auto* stats) {
        if (chip_refuses() || !give_holder(*vlan, vlan->flodo_dest_index)) return chip_failure;
        put_on_chip(key_of(vlan->bd, 0, 0), {TARVIK_DEFAULT_VPN, vlan->flodo_dest_index}, stats);
        return 0U;
    };
}

void install_deletes(tarvik_platform_info_t& table) {
    table.delete_bd_g_entry = [](uint16_t vpn_id, uint16_t bd, auto* g, auto* stats, bool) {
        return remove_group(vpn_id, key_of(bd, g->group, 0), *g, stats);
    };
    table.delete_bd_gs_entry = [](uint16_t, uint16_t bd, auto* g, auto* gs, auto* stats, bool) {
        return remove(key_of(bd, g->group, gs->source), *gs, stats);
    };
    table.delete_bd_group_entry = [](uint16_t bd, auto* entry, auto* stats, bool) {
        return remove(key_of(bd, *entry), *entry, stats);
    };
    table.delete_flodo_entry = [](auto* vlan, auto* stats, bool) {
        return remove(key_of(vlan->bd, 0, 0), *vlan, stats);
    };
}

// A route's record keeps its handle, which comes back as the restore data.
void install_handles(tarvik_platform_info_t& table) {
    // There is one unit. A route without a holder was deleted while its answer was on the way.
    table.mark_hw_ptr_unit = [](tarvik_hw_ptr_t** holder, uint8_t, bool) { return *holder != nullptr; };
    table.update_hw_ptr = [](tarvik_hw_ptr_t** holder, uint32_t*, uint32_t handle) {
        **holder = handle;
        return 0U;
    };
    table.get_vell_snoop_pd_info_sz = [](uint32_t* extra_size, tarvik_tlv_sizes_t* sizes) {
        (*sizes)[TARVIK_VELL_TLV_ROUTE_DATA] = sizeof(tarvik_hw_ptr_t);
        *extra_size = tlv_size_get(sizeof(tarvik_hw_ptr_t));
    };
    table.get_vell_snoop_pd_info = [](uint32_t, const tarvik_hw_ptr_t* holder, uint32_t, const auto&,
                                      mutable_bytes tlvs) {
        if (holder && *holder != TARVIK_HW_PTR_INVALID)
            tlv_array_add_tlv(tlvs, TARVIK_VELL_TLV_ROUTE_DATA, bytes_of(*holder));
    };
}

}  // namespace

void hold_answers(bool hold) { are_answers_held = hold; }
void keep_groups_on_leave(bool keep) { are_groups_kept = keep; }

void install_route_operations(tarvik_platform_info_t& table, bool stateful) {
    has_restored = stateful;
    install_programming(table);
    install_deletes(table);
    install_handles(table);
    table.end_update_batch = end_update_batch;
    before_each_commit(end_update_batch);
}

}  // namespace standin
