// MAC groups of L3 VLANs on a fabric module. All its lines are errors, so that they show with tracing off.

#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_msg_handlers/mac_route.h"
#include "tarvik_msg_handlers/store_refusals.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/route_records.h"

namespace {

// A reference that is given back unless the update gets as far as using it. A new DI that stayed behind unprogrammed
// would be taken for a programmed one by the next request.
struct reference_deleter {
    void operator()(tarvik_di_t* di) const { tarvik_fm_release_di(di); }
};

struct shared_di_t {
    std::unique_ptr<tarvik_di_t, reference_deleter> di;
    bool is_new;
};

shared_di_t request_di(tarvik_ports_t ports) {
    shared_di_t shared{};
    uint32_t error = 0;
    shared.di.reset(tarvik_fm_create_di_by_phy_ports(ports, &error, &shared.is_new));
    return shared;
}

uint32_t index_of(const tarvik_di_t* di) { return di ? di->dest_index : 0; }

constexpr const char* update = "tarvik_fm_l3_vlan_mac_update";

bool remove(const tarvik_route_key_t& key) {
    const auto mac = mac_text(key.mc_addr);
    tarvik_bd_group_entry_t* const entry = tarvik_lookup_bd_group_entry(TARVIK_DEFAULT_DRAVO, key.vlan, key.mc_addr);
    // Its record may have been lost at a restart while the chip kept it: the card deletes it by key, so that it does
    // not forward to the next group's modules once its shared DI's index goes back.
    if (!entry) {
        TARVIK_ERROR("%s: Delete L3 MACG entry not found in DB %d:%s\n", update, key.bd, mac.data());
        delete_unknown_mac_group_from_chip(key, update);
        return false;
    }
    // Forgotten, a group that the chip still forwards would stay there for good, on an index that its DI's release
    // would hand to another list: it stays, and the card layer's next delete tries again.
    if (tarvik_platform_info.delete_bd_group_entry(key.bd, entry, current_stats(), false) != 0) {
        TARVIK_ERROR("Hw delete L3 MACG failed for (%d, %s)\n", key.bd, mac.data());
        return false;
    }
    TARVIK_ERROR("Successfully deleted %d:%s di %d alt di %d.\n", key.bd, mac.data(), index_of(entry->di.get()),
                 index_of(entry->alt_di.get()));

    tarvik_vell_delete_static_mac_entry(TARVIK_DEFAULT_DRAVO, key.bd, key.mc_addr);
    release_shared_dis(*entry);
    if (!tarvik_delete_bd_group_entry(TARVIK_DEFAULT_DRAVO, key.vlan, key.mc_addr)) {
        TARVIK_ERROR("%s: Error deleting L3 MACG entry %d:%s\n", update, key.bd, mac.data());
        tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    }
    return true;
}

// The group holds one reference on each DI that it names. Once the insert has taken the new ones, those of the
// group's earlier DIs go back, also when they are the same; a group that the chip then refused has given the new ones
// back already. A group that the chip refused and kept is still on its earlier DIs and keeps them; the new ones go
// back with the caller's hold. Gives whether the group is installed on the DIs.
bool install(const tarvik_route_key_t& key, const tarvik_target_t& target, shared_di_t& primary,
             shared_di_t& alternate) {
    const auto held = [&] { return tarvik_lookup_bd_group_entry(TARVIK_DEFAULT_DRAVO, key.vlan, key.mc_addr); };
    tarvik_bd_group_entry_t* const before = held();
    tarvik_di_t* const old_di = before ? before->di.get() : nullptr;
    tarvik_di_t* const old_alt_di = before ? before->alt_di.get() : nullptr;
    if (tarvik_insert_igmp_snoop_mac_entry(TARVIK_DEFAULT_DRAVO, key, target) != 0) return false;
    const tarvik_bd_group_entry_t* const after = held();
    const bool is_installed = after && after->di.get() == target.di && after->alt_di.get() == target.alt_di;
    if (after && !is_installed) return false;
    // The group holds them now, or gave them back as it went.
    static_cast<void>(primary.di.release());
    static_cast<void>(alternate.di.release());
    release_shared_dis(old_di, old_alt_di);
    return is_installed;
}

bool add(const tarvik_route_key_t& key, uint32_t epoch, tarvik_ports_t ports, std::optional<tarvik_ports_t> alt_ports) {
    // Given back after the primary, whose remap may name it.
    shared_di_t alternate{};
    shared_di_t primary = request_di(ports);
    if (!primary.di) {
        TARVIK_ERROR("Failed to find/allocate L3 MACG's DI on FM.\n");
        return false;
    }
    if (alt_ports) alternate = request_di(*alt_ports);
    if (alt_ports && !alternate.di) {
        TARVIK_ERROR("Failed to find/allocate L3 MACG's Alt DI onFM.\n");
        return false;
    }

    uint32_t dest_index = 0;
    uint32_t alt_dest_index = 0;
    if (tarvik_platform_info.pgm_hw_dest_indices(primary.is_new, &dest_index, primary.di.get(), alternate.is_new,
                                                 &alt_dest_index, alternate.di.get(), true) != 0) {
        return false;
    }

    tarvik_target_t target{.epoch = epoch, .di = primary.di.get(), .alt_di = alternate.di.get()};
    target.dest_index = index_of(target.di);
    target.alt_dest_index = index_of(target.alt_di);
    if (!install(key, target, primary, alternate)) {
        TARVIK_ERROR("Failed to install L3 MACG %d:%s.\n", key.bd, mac_text(key.mc_addr).data());
        return false;
    }
    TARVIK_ERROR("Successfully updated %d:%s with di 0x%x alt di 0x%x.\n", key.bd, mac_text(key.mc_addr).data(),
                 target.dest_index, target.alt_dest_index);
    return true;
}

}  // namespace

bool tarvik_fm_l3_vlan_mac_update(const tarvik_l3_mac_group_t* group, std::span<const uint32_t> ports,
                                  std::span<const uint32_t> alt_ports, uint16_t vlan, uint32_t epoch, bool has_alt,
                                  uint8_t is_macg_delete) {
    TARVIK_ERROR("%s ... vlan %d is_macg_delete %s\n", __func__, vlan, is_macg_delete ? "YES" : "NO");
    current_dravo_context = tarvik_dravo_find(TARVIK_DEFAULT_DRAVO);
    if (!current_dravo_context) {
        TARVIK_ERROR("Failed to get dravo context for dravo %d.\n", TARVIK_DEFAULT_DRAVO);
        return false;
    }
    auto key = key_in_vlan(vlan);
    if (!key) return false;
    key->mc_addr = {.type = group->addr_type, .mac = group->mac};

    const bool is_done =
        is_macg_delete == 1 ? remove(*key) : add(*key, epoch, ports, has_alt ? std::optional(alt_ports) : std::nullopt);
    // As before a bundle's acknowledgement: the list is executed, once more if the store refused it, and a second
    // refusal ends the process, so that the caller never takes a half-written list for done.
    tarvik_vell_buf_commit();
    tarvik_settle_store();
    return is_done;
}
