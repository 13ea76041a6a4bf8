/*
 * Writes and deletes the store records of snooping routes and MAC groups, which the restores read
 * back after a restart. The public functions take their fields from the entries in memory and
 * queue each change for the batch. A snooping record is drafted at its full size first, so that
 * the card layer can add its TLVs in place; a MAC group's record has a fixed size and is queued
 * directly. A (*,G) is recorded with its first source and can go with its last, so the source
 * functions depend on when the caller updates the source count.
 */
#include "tarvik_vell/route_records.h"

#include "tarvik_base/log.h"
#include "tarvik_vell/batch.h"

namespace {

constexpr vell_refusals_t mac_refusals{
    "Failed to alloc mem for VELL datum key\n",
    "Failed to alloc mem for VELL datum value\n",
    "Failed to alloc mem for VELL smac snoop key\n",
    "Failed to alloc mem for VELL smac snoop info\n",
};

// Only the fact that a holder existed is stored, since a pointer would mean nothing in the process
// that reads the record. On restore, TARVIK_HW_PTR_INVALID with RID 0 marks a group that left
// nothing on the chip.
uint32_t marker_of(const tarvik_hw_state_t& route) {
    return route.hw_ptr ? TARVIK_VELL_HAD_HOLDER : TARVIK_HW_PTR_INVALID;
}

// What the card layer gets in order to add its own data to a record.
struct card_data_t {
    // Null when the route has no holder; the card layer gets it in either case.
    const tarvik_hw_ptr_t* holder;
    uint32_t pd_info;
};

void write_snoop_record(const char* writer, uint16_t dravo_id, const tarvik_vell_snoop_key& key,
                        const tarvik_vell_snoop_data& data, std::optional<card_data_t> card_data) {
    tarvik_tlv_sizes_t tlv_sizes{};
    // This call gives the value's total size and takes `tlv_sizes` as well. The same array goes to
    // the card layer below, so what it writes matches the room that was drafted.
    const auto draft = draft_record(bytes_of(key), tarvik_vell_snoop_entries_vsize(&tlv_sizes));
    if (!draft) return;
    // The fixed data must lie at offset 0 with the TLVs right behind it, at `sizeof data`, because
    // the restore looks for them there.
    store(draft->value, 0, data);
    if (card_data) {
        TARVIK_TRACE("%s: tlv_sizes %d \n", writer, tlv_sizes[TARVIK_VELL_TLV_ROUTE_DATA]);
        tarvik_platform_info.get_vell_snoop_pd_info(TARVIK_DEFAULT_DRAVO, card_data->holder, card_data->pd_info,
                                                    tlv_sizes, draft->value.subspan(sizeof data));
    }

    TARVIK_TRACE(
        "%s vell data bd:%d, group:%s, source %s\nvlan %d, dest_index %d, hw_ptr 0x%x, flag 0x%x rid 0x%x alt rid 0x%x "
        "alt dest index 0x%x\n",
        writer, key.bd, ip_addr_str(key.group), ip_addr_str(key.source), data.vlan, data.dest_index, data.hw_ptr,
        data.flag, data.rid, data.alt_rid, data.alt_dest_index);
    // The draft is queued last, once the fixed data and the card's part are both in it.
    queue_draft(TARVIK_VELL_SNOOP, dravo_id, *draft);
    TARVIK_TRACE("%s: Successful\n", writer);
}

// `route` is the (*,G) itself or one of its sources.
void write_group_record(const char* writer, uint16_t dravo_id, const tarvik_vlan_entry_t& vlan,
                        const tarvik_bd_g_entry_t& g, const tarvik_route_t& route, uint32_t source) {
    // The flag is the group's even when `route` is a source, and so is `pd_info` below. The
    // indices, RIDs, epoch and marker are the route's own.
    const tarvik_vell_snoop_data data{.vlan = vlan.vlan,
                                      .flag = g.flag,
                                      .hw_ptr = marker_of(route),
                                      .dest_index = route.dest_index,
                                      .rid = route.rid,
                                      .alt_dest_index = route.alt_dest_index,
                                      .alt_rid = route.alt_rid,
                                      .epoch = route.epoch};
    write_snoop_record(writer, dravo_id, {vlan.bd, g.group, source}, data, card_data_t{route.hw_ptr, g.pd_info});
}

void trace_mac_key(const char* writer, const tarvik_vell_static_mac_key& key) {
    const auto word = [](const tarvik_mc_addr_t& address, size_t i) {
        return load<uint32_t>(bytes_of(address), sizeof address.type + i * sizeof(uint32_t));
    };
    TARVIK_TRACE("%s: bd = 0x%x group = 0x%x 0x%x 0x%x 0x%x source = 0x%x 0x%x 0x%x 0x%x\n", writer, key.bd,
                 word(key.group, 0), word(key.group, 1), word(key.group, 2), word(key.group, 3), word(key.source, 0),
                 word(key.source, 1), word(key.source, 2), word(key.source, 3));
}

}  // namespace

void tarvik_vell_insert_flodo_snoop_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan) {
    if (!vlan) return;
    // The flooding route uses the flag for the state of the VLAN's SVI. It has no alternate, so
    // those fields keep their defaults.
    const tarvik_vell_snoop_data data{.vlan = vlan->vlan,
                                      .flag = vlan->svi_up ? TARVIK_VELL_FLAG_SVI_UP : uint16_t{0},
                                      .hw_ptr = marker_of(*vlan),
                                      .dest_index = vlan->flodo_dest_index,
                                      .rid = vlan->rid,
                                      .epoch = vlan->epoch};
    // Only the BD is set in the key. Group and source stay 0, which sets this record apart from a
    // (*,G), whose source alone is 0.
    write_snoop_record(__func__, dravo_id, {.bd = vlan->bd}, data, std::nullopt);
}

void tarvik_vell_insert_bd_g_snoop_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan,
                                         const tarvik_bd_g_entry_t* g) {
    if (vlan && g) write_group_record(__func__, dravo_id, *vlan, *g, *g, 0);
}

void tarvik_vell_insert_bd_gs_snoop_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan,
                                          const tarvik_bd_g_entry_t* g, const tarvik_bd_gs_entry_t* gs) {
    if (!vlan || !g || !gs) return;
    // The count must already include the new source. At 1 the group's record is written along with
    // the source's; at 2 or more only the source's is. A group without a route of its own thus has
    // its parent record from the first source on.
    if (g->num_bd_gs_entries == 1) tarvik_vell_insert_bd_g_snoop_entry(dravo_id, vlan, g);
    write_group_record(__func__, dravo_id, *vlan, *g, *gs, gs->source);
}

void tarvik_vell_delete_snoop_entry(uint16_t dravo_id, uint16_t bd, uint32_t group, uint32_t source) {
    TARVIK_TRACE("Deletion of  bd:%d, group:%s, source %s\n", bd, ip_addr_str(group), ip_addr_str(source));
    queue_delete(TARVIK_VELL_SNOOP, dravo_id, bytes_of(tarvik_vell_snoop_key{bd, group, source}));
    TARVIK_TRACE("Deletion successful bd:%d, group:%s, source %s\n", bd, ip_addr_str(group), ip_addr_str(source));
}

void tarvik_vell_delete_bd_gs_snoop_entry(uint16_t dravo_id, uint16_t bd, const tarvik_bd_g_entry_t* g,
                                          uint32_t source) {
    if (!g) return;
    // The count must still include the source that is going. At 1 the parent's record goes too,
    // unless the group has its own route, which must outlive its sources; at 2 another source
    // still needs the parent.
    if (g->num_bd_gs_entries == 1 && !has_own_route(*g)) tarvik_vell_delete_snoop_entry(dravo_id, bd, g->group, 0);
    tarvik_vell_delete_snoop_entry(dravo_id, bd, g->group, source);
    TARVIK_TRACE("%s: Successful\n", __func__);
}

void tarvik_vell_insert_static_mac_entry(uint16_t dravo_id, const tarvik_vlan_entry_t* vlan,
                                         const tarvik_bd_group_entry_t* entry) {
    if (!vlan || !entry) return;
    if (!tarvik_is_mac(entry->group)) return TARVIK_ERROR("Error inserting unknown type in to VELL\n");

    // The store sees the key as raw bytes, with the source left at its default. A delete must
    // build the same bytes to hit this record.
    const tarvik_vell_static_mac_key key{.bd = vlan->bd, .group = tarvik_mac_addr(entry->group.mac)};
    const tarvik_vell_static_mac_data data{.vlan = vlan->vlan,
                                           .flag = entry->flag,
                                           .hw_ptr = entry->hw_ptr ? *entry->hw_ptr : TARVIK_HW_PTR_INVALID,
                                           .dest_index = entry->dest_index,
                                           .epoch = entry->epoch,
                                           .rid = entry->rid,
                                           .alt_rid = entry->alt_rid,
                                           .alt_dest_index = entry->alt_dest_index};
    trace_mac_key(__func__, key);
    TARVIK_TRACE(
        "%s Recoverd vell data bd:%d, \nvlan %d, dest_index %d, hw_ptr 0x%x, flag 0x%x rid 0x%x alt rid 0x%x "
        "alt dest index 0x%x\n",
        __func__, key.bd, data.vlan, data.dest_index, data.hw_ptr, data.flag, data.rid, data.alt_rid,
        data.alt_dest_index);
    // A refusal is not passed on to the caller. The route then stays installed but has no new
    // record.
    if (queue_record(TARVIK_VELL_STATIC_MAC, dravo_id, bytes_of(key), bytes_of(data), mac_refusals)) {
        TARVIK_TRACE("%s: Successful\n", __func__);
    }
}

void tarvik_vell_delete_static_mac_entry(uint16_t dravo_id, uint16_t bd, const tarvik_mc_addr_t& address) {
    // An insert refuses the same address types, so there can be no record to delete for them.
    if (!tarvik_is_mac(address)) return TARVIK_ERROR("%s: Error inserting unknown type in to VELL", __func__);
    const tarvik_vell_static_mac_key key{.bd = bd, .group = address};
    trace_mac_key(__func__, key);
    queue_delete(TARVIK_VELL_STATIC_MAC, dravo_id, bytes_of(key));
    TARVIK_TRACE("%s: Successful\n", __func__);
}
