/*
 * Turns DIs, their next hops and the indexes and routes around them into store records, and queues
 * each one as an insert or a delete. A key is a key type plus a number, and the key type keeps the
 * different records within one file apart. Values that need filling are drafted, filled in place
 * and then queued, while ready-made structs go to the queue whole. Inserting a DI fans out to its
 * hop, VXLAN and platform records; deleting it rebuilds the same keys from the DI as it stands
 * then. The inserts return nothing, so a record that could not be queued is simply left out.
 */
#include "tarvik_vell/di_records.h"

#include <climits>

#include "tarvik_base/log.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_vell/batch.h"

namespace {

// VLAN, ordinal, type and fabric port tell the hops of one list apart; two hops that agree in all
// four would share a key. Changing one of these fields after the insert gives a different key, so
// the old record has to be deleted before the change.
tarvik_vell_nh_key nh_key(const tarvik_di_next_hop_t& hop, uint32_t oiflist_index) {
    return {{TARVIK_VELL_KEY_NEXT_HOP, oiflist_index}, hop.vlan, hop.ordinal, hop.type, hop.fab_port};
}

// Whether the record was filled and queued.
template <class Key, class Fill>
bool write(vell_type type, const Key& key, uint32_t value_size, Fill fill) {
    // The draft holds the key and room for `value_size` bytes, and the filler writes straight into
    // that room.
    const auto draft = draft_record(bytes_of(key), value_size);
    if (!draft) return false;
    // The draft is queued only once the filler has succeeded, so a half-written value never gets
    // into the queue.
    if (!fill(draft->value)) {
        TARVIK_ERROR("Failed to get the VELL value info for Oiflist");
        return false;
    }
    queue_draft(type, TARVIK_DEFAULT_DRAVO, *draft);
    return true;
}

// Serves the records that are keyed by oiflist index. Shared, unreleased and kept records are
// keyed by destination index and build their own keys.
void erase(vell_type type, tarvik_vell_di_key_type key_type, const tarvik_di_t& di) {
    queue_delete(type, TARVIK_DEFAULT_DRAVO, bytes_of(tarvik_vell_di_key{key_type, di.oiflist_index}));
}

}  // namespace

// `dest_index` is the caller's and may differ from `di->dest_index`, which is not read here. A
// value larger than the struct is accepted, and only its front is written.
bool tarvik_get_di_vell_info(const tarvik_di_t* di, mutable_bytes value, uint32_t dest_index) {
    if (!di || value.size() < sizeof(vell_di_info)) return false;
    store(value, 0, vell_di_info{.num_nhs = di->num_nhs, .dest_index = dest_index});
    return true;
}

bool tarvik_get_di_vxlan_vell_info(const tarvik_di_t* di, mutable_bytes value, uint32_t dest_index) {
    if (!di || value.size() < sizeof(tarvik_vell_vxlan_di_data)) return false;
    store(value, 0,
          tarvik_vell_vxlan_di_data{di->oiflist_index, dest_index, di->vxlan_vlan, di->vxlan_ipmc, di->vxlan_remap,
                                    di->vxlan_alt});
    return true;
}

uint32_t tarvik_get_di_vxlan_vell_info_sz() { return tarvik_get_vxlan_di_vell_info_sz(); }

// Room for the fixed part and one TLV with four bytes per port, so 3 ports ask for a 12-byte
// payload. The cast wraps at 16384 ports (65536 bytes become 0); the filler below refuses such a
// hop, so the short size is never put to use.
uint32_t tarvik_get_oif_nh_vell_info_sz(uint16_t num_ports) {
    return TARVIK_VELL_NH_BASE_SIZE + tlv_size_get(static_cast<uint16_t>(num_ports * sizeof(uint32_t)));
}

// The struct goes to the front and the TLV array takes the rest. The base size counts the array's
// header, so it is the least a value may have. When this returns false the struct may already have
// been written, so the caller has to drop the value, as `write` does.
bool tarvik_get_oif_nh_vell_info(const tarvik_di_next_hop_t* hop, mutable_bytes value) {
    if (!hop || value.size() < TARVIK_VELL_NH_BASE_SIZE) return false;
    const tarvik_vell_nh_data data{hop->type,     hop->vlan,       hop->dvif,     hop->nh_word1,
                                   hop->fab_port, num_ports(*hop), hop->nh_word2, hop->nh_flag};
    store(value, 0, data);

    // A TLV's length has 16 bits; a hop with more ports is refused rather than cut short.
    const bytes ports = bytes_of_array<uint32_t>(hop->phy_ports.span());
    // 16383 ports are 65532 bytes and pass; 16384 are 65536 and fail. The length is tested first,
    // so an oversized list is not handed to the TLV writer.
    if (ports.size() > UINT16_MAX || tlv_array_add_tlv(value.subspan(sizeof data), TARVIK_VELL_TLV_PORTS, ports) != 0) {
        TARVIK_ERROR("Error adding tlv type = %d size %d\n", TARVIK_VELL_TLV_PORTS, static_cast<int>(ports.size()));
        return false;
    }
    return true;
}

void tarvik_vell_insert_di_with_nh(const tarvik_di_t* di, uint32_t dest_index) {
    if (!di) return;
    const tarvik_vell_di_key key{TARVIK_VELL_KEY_DI, di->oiflist_index};
    const auto fill = [&](mutable_bytes value) { return tarvik_get_di_vell_info(di, value, dest_index); };
    // The DI record goes first. If it cannot be queued, the hop, VXLAN and platform records are
    // left out as well, so this call queues no hops without their DI.
    if (!write(TARVIK_VELL_DI, key, tarvik_get_di_vell_info_sz(), fill)) return;

    // A hop that cannot be queued does not stop the others, and the DI record keeps the count from
    // `num_nhs` either way.
    for (const tarvik_di_next_hop_t& hop : hops_of(*di)) tarvik_vell_insert_nh(&hop, di->oiflist_index);
    TARVIK_TRACE("successful vell of di, index 0x%x", di->oiflist_index);
    // VLAN 0 means that the DI has no VXLAN part. The delete makes the same test.
    if (di->vxlan_vlan != 0) tarvik_vell_insert_di_vxlan_info(di, dest_index);
    tarvik_vell_insert_di_pd_info(di);
}

void tarvik_vell_insert_every_di() {
    if (tarvik_di_index_tree) {
        // The link to a common DI is a record of its own, which the insert above does not write; 0
        // means no link.
        for (const tarvik_di_t* const di : *tarvik_di_index_tree) {
            tarvik_vell_insert_di_with_nh(di, di->dest_index);
            if (di->common_di != 0) tarvik_vell_insert_di_with_common_di(di);
        }
    }
    // The router ports hang off a global of their own, so the walk over the tree is not relied on
    // to reach them. The pointers are tested from the outside in, since each test reads through
    // the one before.
    const bool has_router_ports =
        global_routerg && global_routerg->nh_list && !global_routerg->nh_list->phy_ports.empty();
    if (has_router_ports) tarvik_vell_insert_di_with_nh(global_routerg, global_routerg->dest_index);
}

// Keyed by destination index, not by oiflist index, so the DI must already have its index when
// this is called, and must still have the same one at the delete.
void tarvik_vell_insert_shared_di(const tarvik_di_t* di) {
    if (!di) return;
    // Members that are not named here start at zero, so the loop only has to set bits.
    tarvik_vell_shared_di_data data{.ref_count = di->ref_count};
    const tarvik_module_bits_t modules = tarvik_module_bits(di->dmod_list.get());
    for (size_t module = 0; module < modules.size(); ++module) {
        // Eight modules to a byte, lowest bit first: module 10 goes to byte 1 as bit 2, which is
        // 0x04.
        if (modules[module]) data.modules[module / CHAR_BIT] |= static_cast<uint8_t>(1U << (module % CHAR_BIT));
    }
    const tarvik_vell_di_key key{TARVIK_VELL_KEY_SHARED_DI, di->dest_index};
    if (queue_record(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO, bytes_of(key), bytes_of(data))) {
        TARVIK_TRACE("successful vell of shared di 0x%x ref-count %d\n", di->dest_index, di->ref_count);
    }
}

// The inverse of the packing in `tarvik_vell_insert_shared_di`: 0x04 in byte 1 gives module 10
// back. Both sides must keep the same bit order, or stored sets come back as other modules.
tarvik_module_bits_t tarvik_vell_shared_di_modules(const tarvik_vell_shared_di_data& data) {
    tarvik_module_bits_t modules;
    for (size_t module = 0; module < modules.size(); ++module) {
        modules[module] = ((data.modules[module / CHAR_BIT] >> (module % CHAR_BIT)) & 1U) != 0;
    }
    return modules;
}

// Reads nothing but the destination index, so the module list may already be empty.
void tarvik_vell_delete_shared_di(const tarvik_di_t* di) {
    if (!di) return;
    queue_delete(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO,
                 bytes_of(tarvik_vell_di_key{TARVIK_VELL_KEY_SHARED_DI, di->dest_index}));
    TARVIK_TRACE("successful delete vell of shared di 0x%x\n", di->dest_index);
}

namespace {

// An index that is still to go back, and one that a kept DI holds, are both keyed by the index and name its list.
void insert_index_record(uint32_t key_type, uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info,
                         const char* kind) {
    // Only the key type separates the two kinds, so one index can have an unreleased and a kept
    // record at the same time, and each needs its own delete.
    const tarvik_vell_di_key key{key_type, dest_index};
    if (queue_record(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO, bytes_of(key),
                     bytes_of(tarvik_vell_unreleased_index_data{oiflist_index, pd_info}))) {
        TARVIK_TRACE("successful vell of %s 0x%x of oiflist %d\n", kind, dest_index, oiflist_index);
    }
}

}  // namespace

void tarvik_vell_insert_unreleased_index(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info) {
    insert_index_record(TARVIK_VELL_KEY_UNRELEASED_INDEX, dest_index, oiflist_index, pd_info, "unreleased index");
}

void tarvik_vell_delete_unreleased_index(uint32_t dest_index) {
    queue_delete(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO,
                 bytes_of(tarvik_vell_di_key{TARVIK_VELL_KEY_UNRELEASED_INDEX, dest_index}));
}

void tarvik_vell_insert_kept_di(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info) {
    insert_index_record(TARVIK_VELL_KEY_KEPT_DI, dest_index, oiflist_index, pd_info, "kept di");
}

void tarvik_vell_delete_kept_di(uint32_t dest_index) {
    queue_delete(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO,
                 bytes_of(tarvik_vell_di_key{TARVIK_VELL_KEY_KEPT_DI, dest_index}));
}

// The number fills the key field that holds an index in the other records. The route's context is
// found only in the value, because the record is queued under the default context.
void tarvik_vell_insert_left_route(uint32_t number, const tarvik_vell_left_route_data& route) {
    if (queue_record(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO,
                     bytes_of(tarvik_vell_di_key{TARVIK_VELL_KEY_LEFT_ROUTE, number}), bytes_of(route))) {
        TARVIK_TRACE("successful vell of left route %u of dravo %d\n", number, route.dravo_id);
    }
}

void tarvik_vell_delete_left_route(uint32_t number) {
    queue_delete(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO,
                 bytes_of(tarvik_vell_di_key{TARVIK_VELL_KEY_LEFT_ROUTE, number}));
}

// The value is sized from the port count of the moment. Ports are not part of the key, so a hop
// whose ports changed is queued again under the same key.
void tarvik_vell_insert_nh(const tarvik_di_next_hop_t* hop, uint32_t oiflist_index) {
    if (!hop) return;
    const auto fill = [&](mutable_bytes value) { return tarvik_get_oif_nh_vell_info(hop, value); };
    if (write(TARVIK_VELL_OIF, nh_key(*hop, oiflist_index), tarvik_get_oif_nh_vell_info_sz(num_ports(*hop)), fill)) {
        TARVIK_TRACE(" Successful");
    }
}

void tarvik_vell_insert_di_vxlan_info(const tarvik_di_t* di, uint32_t dest_index) {
    if (!di) return;
    const tarvik_vell_di_key key{TARVIK_VELL_KEY_VXLAN_DI, di->oiflist_index};
    const auto fill = [&](mutable_bytes value) { return tarvik_get_di_vxlan_vell_info(di, value, dest_index); };
    if (write(TARVIK_VELL_VXLAN_DI, key, tarvik_get_di_vxlan_vell_info_sz(), fill)) {
        TARVIK_TRACE("successful vell of di vxlan info index 0x%x", di->oiflist_index);
    }
}

void tarvik_vell_insert_di_pd_info(const tarvik_di_t* di) {
    if (!tarvik_platform_is_corvet_family() || !di) return;
    TARVIK_TRACE("In tarvik_vell_insert_di_pd_info\n");
    // While programming is pending nothing is queued, so the record depends on a later call.
    if (!tarvik_platform_info.can_vell_di_pd_info(di))
        return TARVIK_TRACE("Cannot vell di since programming pending\n");

    const tarvik_vell_di_key key{TARVIK_VELL_KEY_DI_PD_INFO, di->oiflist_index};
    // The card layer decides the size and fills the value without a result to test, which is why
    // this does not go through `write`.
    const auto draft = draft_record(bytes_of(key), di_pd_info_size());
    if (!draft) return;
    const tarvik_vell_di_pd_info_data value = draft->value;
    tarvik_platform_info.get_vell_di_pd_info(di, value);
    queue_draft(TARVIK_VELL_DI_PD_INFO, TARVIK_DEFAULT_DRAVO, *draft);
    TARVIK_TRACE("successful vell of di_pd_info index 0x%x", di->oiflist_index);
}

// Does not test for a link: the caller checks that `common_di` is not 0, as
// `tarvik_vell_insert_every_di` does.
void tarvik_vell_insert_di_with_common_di(const tarvik_di_t* di) {
    if (!di) return;
    const tarvik_vell_di_key key{TARVIK_VELL_KEY_COMMON_DI, di->oiflist_index};
    if (queue_record(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO, bytes_of(key),
                     bytes_of(tarvik_vell_common_di_data{di->common_di}),
                     {.value = "Failed to allocate memory for common di info\n"})) {
        TARVIK_TRACE("successful vell of di 0x%x with common di 0x%d\n", di->oiflist_index, di->common_di);
    }
}

// Call this while the hops and `vxlan_vlan` still have the values they were inserted with: the hop
// keys are rebuilt from them, and a VLAN already cleared to 0 would leave the VXLAN record behind.
// The common-DI link is not touched and has its own delete.
void tarvik_vell_delete_di(const tarvik_di_t* di) {
    if (!di) return;
    erase(TARVIK_VELL_DI, TARVIK_VELL_KEY_DI, *di);
    for (const tarvik_di_next_hop_t& hop : hops_of(*di)) {
        queue_delete(TARVIK_VELL_OIF, TARVIK_DEFAULT_DRAVO, bytes_of(nh_key(hop, di->oiflist_index)));
    }
    TARVIK_TRACE("successful delete vell of di, index 0x%x", di->oiflist_index);
    if (di->vxlan_vlan != 0) tarvik_vell_delete_di_vxlan_info(di);
    tarvik_vell_delete_di_pd_info(di);
}

void tarvik_vell_delete_di_common_di_info(const tarvik_di_t* di) {
    if (!di) return;
    erase(TARVIK_VELL_DI, TARVIK_VELL_KEY_COMMON_DI, *di);
    TARVIK_TRACE("successful delete vell of di 0x%x common di info\n", di->oiflist_index);
}

void tarvik_vell_delete_di_vxlan_info(const tarvik_di_t* di) {
    if (!di) return;
    erase(TARVIK_VELL_VXLAN_DI, TARVIK_VELL_KEY_VXLAN_DI, *di);
    TARVIK_TRACE("successful delete vell of di vxlan info index 0x%x", di->oiflist_index);
}

// Queued whether or not an insert was held back by pending programming.
void tarvik_vell_delete_di_pd_info(const tarvik_di_t* di) {
    if (!tarvik_platform_is_corvet_family() || !di) return;
    erase(TARVIK_VELL_DI_PD_INFO, TARVIK_VELL_KEY_DI_PD_INFO, *di);
    TARVIK_TRACE("successful deleted vell of di_pd_info index 0x%x", di->oiflist_index);
}
