// Installed and waiting routes. They go back through the same inserts as live ones.

#include "tarvik_dest_index/di_db.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_msg_handlers/kept_dis.h"
#include "tarvik_vell/restore/unit.h"
#include "tarvik_vell/route_records.h"

namespace {

// The restores' lines are headed with the operation's name, not a helper's.
constexpr const char* snoop_restore_op = "tarvik_vell_restore_snoop_entries";
constexpr const char* mac_restore_op = "tarvik_vell_restore_static_mac_entries";

// A route on the index of its deleted RID's DI goes back on that DI, whatever list has the number now.
tarvik_di_t* di_of(uint32_t rid, uint32_t dest_index) {
    // The kept DI must be asked for first: a RID that was deleted and then given to a new list
    // would otherwise yield the new list's DI, whose ports are not the route's.
    tarvik_di_t* const kept = tarvik_find_kept_di(rid, dest_index);
    return kept ? kept : tarvik_di_index_db_find(rid);
}

// The target's DI is null when the RID has none. An alternate RID without a DI is no error.
template <class Data>
tarvik_target_t stored_target(const Data& data) {
    // A null `alt_di` can mean that there is no alternate or that its DI is lost. Callers tell the
    // two apart by `alt_rid`, which is 0 only in the first case.
    return {.epoch = data.epoch,
            .rid = data.rid,
            .dest_index = data.dest_index,
            .di = di_of(data.rid, data.dest_index),
            .alt_rid = data.alt_rid,
            .alt_dest_index = data.alt_dest_index,
            .alt_di = data.alt_rid != 0 ? di_of(data.alt_rid, data.alt_dest_index) : nullptr};
}

// A group with RID 0 lies on the shared DIs of a fabric module, which their indices name.
tarvik_target_t mac_group_target(const tarvik_vell_static_mac_data& data) {
    tarvik_target_t target = stored_target(data);
    // One nonzero RID is enough to keep the lookup by RID for both DIs. With both RIDs 0, a
    // `dest_index` of 40 and an `alt_dest_index` of 0, the target gets the shared DI of index 40
    // and no alternate.
    if (data.rid != 0 || data.alt_rid != 0) return target;
    target.di = tarvik_fm_find_shared_di(data.dest_index);
    target.alt_di = data.alt_dest_index != 0 ? tarvik_fm_find_shared_di(data.alt_dest_index) : nullptr;
    return target;
}

// The card layer's data in a snooping value; empty when it has none. An old value may lack the array altogether.
bytes card_data_of(bytes value) {
    if (value.size() <= TARVIK_VELL_SNOOP_BASE_SIZE) {
        TARVIK_TRACE("Old VELL info, skip TLV recovery\n");
        return {};
    }
    const bytes array = value.subspan(sizeof(tarvik_vell_snoop_data));
    const uint32_t count = tlv_array_get_num_tlvs(array);
    TARVIK_TRACE("VELL info, TLV recovery\n");
    TARVIK_TRACE("%s, Entering num_tlv %d\n", snoop_restore_op, count);

    bytes data;
    uint32_t cursor = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const auto tlv = tlv_array_get_next_tlv(array, &cursor);
        if (!tlv) break;
        if (tlv->type == TARVIK_VELL_TLV_ROUTE_DATA) {
            // Should the array hold several route TLVs, the last one wins. The result points into
            // the record's value, so it may be used only as long as the record is.
            data = tlv->value;
        } else {
            TARVIK_ERROR("%s:%d Unknown TLV type: %d \n", snoop_restore_op, __LINE__, tlv->type);
        }
    }
    return data;
}

// A record ends in one of three ways: inserted and counted as recovered, counted as an error, or
// dropped without a count because it is a mere parent or another RID 0 record without a DI.
void restore_snoop_entry(const tarvik_dravo_entry_t& dravo, const vell_record_t& record) {
    tarvik_entry_stat_t& stats = *dravo.stats;
    // The key must have its exact size, but the value only a minimum, since the card layer's TLVs
    // may follow the fixed data.
    if (record.key.size() != sizeof(tarvik_vell_snoop_key) || record.value.size() < sizeof(tarvik_vell_snoop_data)) {
        return skip_misfit(record, &stats.snoop_recover_errors, snoop_restore_op);
    }
    const auto key = load<tarvik_vell_snoop_key>(record.key);
    const auto data = load<tarvik_vell_snoop_data>(record.value);
    TARVIK_TRACE(
        "%s Recovered vell data bd:%d, group:%s, source %s\nvlan %d, dest_index %d, hw_ptr 0x%x, flag 0x%x rid 0x%x "
        "alt rid 0x%x alt dest index 0x%x\n",
        snoop_restore_op, key.bd, ip_addr_str(key.group), ip_addr_str(key.source), data.vlan, data.dest_index,
        data.hw_ptr, data.flag, data.rid, data.alt_rid, data.alt_dest_index);

    // RID 0 marks a group without a route of its own: a mere parent, which its sources bring back, or a group that
    // the card kept on the chip after its leave, which comes back as the leave left it.
    const tarvik_target_t target = stored_target(data);
    // A (*,G) with RID 0 and a valid marker passes the next check without a DI and is inserted
    // with a null one. The same record with TARVIK_HW_PTR_INVALID had no holder and is dropped.
    // The test on the group keeps out the VLAN's flooding route, whose group and source are both
    // 0.
    const bool is_kept = key.group != 0 && key.source == 0 && data.rid == 0 && data.hw_ptr != TARVIK_HW_PTR_INVALID;
    if (!target.di && !is_kept) {
        TARVIK_ERROR("OIFLIST %d not available for route src %s grp %s\n", data.rid, ip_addr_str(key.source),
                     ip_addr_str(key.group));
        // No error is counted, as a record with RID 0 never promised a DI. Noting it as lost would
        // be wrong too: a mere parent has no route to take off.
        if (data.rid == 0) return;
        ++stats.snoop_recover_errors;
        // The route is only noted, since a restore leaves the chip alone. It can leave the chip
        // only once all contexts are back.
        note_lost_route(dravo.dravo_id, key, data);
        return;
    }

    // A lost alternate does not cost the route its primary DI: the insert goes on with a null
    // `alt_di`, while the target still names the alternate's RID and index. The index is reserved
    // before the insert, so no list can get it in between.
    if (data.alt_rid != 0 && !target.alt_di) keep_index_of_lost_di(data.alt_dest_index, data.alt_rid);
    // The stored marker, flag and card data go along so that the insert can tell a restored route
    // from a new one. `restored` and the bytes it refers to live only for this call's duration.
    const tarvik_restored_t restored{data.hw_ptr, data.flag, card_data_of(record.value)};
    if (tarvik_insert_igmp_snoop_entry(dravo.dravo_id, {key.bd, data.vlan, key.group, key.source}, target, &restored) ==
        0) {
        ++stats.snoop_recovered;
        return;
    }
    TARVIK_ERROR(
        "%s Falied to recover vell data bd:%d, group:%s, source %s\nvlan %d, dest_index %d, hw_ptr 0x%x, flag 0x%x "
        "rid 0x%x alt rid 0x%x alt dest index 0x%x\n",
        snoop_restore_op, key.bd, ip_addr_str(key.group), ip_addr_str(key.source), data.vlan, data.dest_index,
        data.hw_ptr, data.flag, data.rid, data.alt_rid, data.alt_dest_index);
    ++stats.snoop_recover_errors;
}

void restore_mac_group(const tarvik_dravo_entry_t& dravo, const vell_record_t& stored) {
    tarvik_entry_stat_t& stats = *dravo.stats;
    // read_record gets the error counter along with the record, so nothing is counted here when it
    // returns empty.
    const auto record = read_record<tarvik_vell_static_mac_key, tarvik_vell_static_mac_data>(
        stored, &stats.macg_recover_errors, mac_restore_op);
    if (!record) return;
    const auto& [key, data] = *record;
    TARVIK_TRACE(
        "%s Recovered vell data bd:%d, group:%s\nvlan %d, dest_index %d, hw_ptr 0x%x, flag 0x%x rid 0x%x alt rid 0x%x "
        "alt dest index 0x%x\n",
        mac_restore_op, key.bd, mac_text(key.group).data(), data.vlan, data.dest_index, data.hw_ptr, data.flag,
        data.rid, data.alt_rid, data.alt_dest_index);

    const tarvik_target_t target = mac_group_target(data);
    if (!target.di) {
        TARVIK_ERROR("OIFLIST %d not available for route grp %s\n", data.rid, mac_text(key.group).data());
        // A group on shared DIs has RID 0, so its loss is not counted as an error. Unlike a
        // snooping record with RID 0 it is still noted below, because its index names a real DI.
        if (data.rid != 0) ++stats.macg_recover_errors;
        note_lost_route(dravo.dravo_id, key, data);
        return;
    }

    if (data.alt_rid != 0 && !target.alt_di) keep_index_of_lost_di(data.alt_dest_index, data.alt_rid);
    const tarvik_route_key_t route{.bd = key.bd, .vlan = data.vlan, .mc_addr = key.group};
    // For a MAC group the record holds the hardware word itself, not a marker as for a snooping
    // route, so it goes back as `hw_word`.
    const tarvik_restored_t restored{.hw_word = data.hw_ptr};
    if (tarvik_insert_igmp_snoop_mac_entry(dravo.dravo_id, route, target, &restored) == 0) {
        ++stats.macg_recovered;
        return;
    }
    TARVIK_ERROR(
        "%s Failed to recover vell data bd:%d, group:%s\nvlan %d, dest_index %d, hw_ptr 0x%x, flag 0x%x rid 0x%x "
        "alt rid 0x%x alt dest index 0x%x\n",
        mac_restore_op, key.bd, mac_text(key.group).data(), data.vlan, data.dest_index, data.hw_ptr, data.flag,
        data.rid, data.alt_rid, data.alt_dest_index);
    ++stats.macg_recover_errors;
}

// No DI is looked up, as a waiting route goes back into the queue of its RID. That is why a
// missing DI is neither an error nor a lost route here.
void restore_pending_route(const tarvik_dravo_entry_t& dravo, const vell_record_t& stored) {
    tarvik_entry_stat_t& stats = *dravo.stats;
    const auto record =
        read_record<tarvik_vell_pending_key, tarvik_vell_pending_data>(stored, &stats.pending_snoop_recover_errors);
    if (!record) return;
    const auto& [key, data] = *record;
    constexpr const char* restore_op = "tarvik_vell_restore_pending_entries";
    TARVIK_TRACE("%s Recovered data rid:%d, bd:%d, group:%s, source:%s, vlan:%d\n", restore_op, key.rid, key.bd,
                 ip_addr_str(key.group), ip_addr_str(key.source), data.vlan);

    // The epoch is the stored one, not a fresh one, so the route waits on with the same epoch as
    // before the restart.
    const tarvik_wait_t wait{.rid = key.rid, .alt_rid = data.alt_rid, .epoch = data.epoch, .is_svi = data.is_svi != 0};
    if (tarvik_rid_insert_bd_gs_entry(dravo.dravo_id, key.bd, data.vlan, key.group, key.source, wait) == 0) {
        ++stats.pending_snoop_recovered;
        return;
    }
    TARVIK_ERROR("%s Failed to recover data rid:%d, bd:%d, group:%s, source:%s, vlan:%d is_svi=%s\n", restore_op,
                 key.rid, key.bd, ip_addr_str(key.group), ip_addr_str(key.source), data.vlan,
                 wait.is_svi ? "TRUE" : "FALSE");
    ++stats.pending_snoop_recover_errors;
}

void restore_pending_mac_group(const tarvik_dravo_entry_t& dravo, const vell_record_t& stored) {
    tarvik_entry_stat_t& stats = *dravo.stats;
    const auto record = read_record<tarvik_vell_pending_static_mac_key, tarvik_vell_pending_static_mac_data>(
        stored, &stats.pending_macg_recover_errors);
    if (!record) return;
    const auto& [key, data] = *record;
    TARVIK_TRACE("%s Recovered data rid:%d, bd:%d, group:%s, vlan:%d\n",
                 "tarvik_vell_restore_pending_static_mac_entries", key.rid, key.bd, mac_text(key.address).data(),
                 data.vlan);

    // Under any other address type the route would be replayed as the VLAN's flooding route.
    const tarvik_wait_t wait{.rid = key.rid, .alt_rid = data.alt_rid, .epoch = data.epoch};
    // The address type is tested first, so a record of another type never reaches the queue. It
    // then counts as an error on the next line, and each record that could be read raises exactly
    // one of the two counters.
    const bool is_queued = tarvik_is_mac(key.address) &&
                           tarvik_rid_insert_bd_mac_entry(dravo.dravo_id, key.bd, data.vlan, key.address, wait) == 0;
    ++(is_queued ? stats.pending_macg_recovered : stats.pending_macg_recover_errors);
}

// What sets one route file apart from another, so that restore_file can serve all four. The handle
// is a pointer to member because each context has its own open files: the description is fixed,
// and the context supplies the file.
struct route_file_t {
    vell_handle_t tarvik_vell_files_t::*handle;
    vell_step_t first;
    vell_step_t next;
    void (*restore)(const tarvik_dravo_entry_t&, const vell_record_t&);
    // Only picks the wording of the trace for an empty file; the walk is the same.
    bool is_pending;
};

// `name` is the public restore's own name, passed down so that the log lines carry it and not this
// helper's.
void restore_file(const char* name, uint16_t dravo_id, const route_file_t& file) {
    const tarvik_dravo_entry_t* const dravo = context_to_restore(dravo_id, name);
    if (!dravo) return;
    const vell_records records(dravo->files.*file.handle, file.first, file.next);
    // An empty file is normal, for instance when the context had no such routes. It is traced, and
    // the loop below then has nothing to do.
    if (records.empty()) {
        TARVIK_TRACE(file.is_pending ? "%s: No pending entries found for dravo %d\n"
                                     : "%s: No snoop entries found for dravo %d\n",
                     name, dravo_id);
    }
    // The callbacks return nothing and report failure only through the counters, so one bad record
    // cannot stop the walk.
    for (const vell_record_t& record : records) file.restore(*dravo, record);
}

}  // namespace

void tarvik_vell_restore_snoop_entries(uint16_t dravo_id) {
    // Such a card comes back with an empty chip.
    if (tarvik_platform_is_brix_family()) {
        TARVIK_TRACE("ISSU not supported in halden based platforms");
        // Returning here keeps the walk below from inserting routes that the chip no longer has.
        // This overload keeps nothing, so each record in the file gets a queued delete.
        return forget_records(dravo_id, TARVIK_VELL_SNOOP, &tarvik_vell_files_t::snoop_entries);
    }
    restore_file(__func__, dravo_id,
                 {&tarvik_vell_files_t::snoop_entries, vell_first_snoop_entry, vell_next_snoop_entry,
                  restore_snoop_entry, false});
}

// A corvet card takes no MAC groups from the distributor; on a fabric module its card layer still installs some.
void tarvik_vell_restore_static_mac_entries(uint16_t dravo_id) {
    // This check comes before the one that forgets records, so on such a card the file is neither
    // read nor emptied. A corvet fabric module passes on to the normal restore.
    if (SW_CARD_ID_IS_CORVET_FAMILY && !tarvik_is_card_fabric()) return;
    if (tarvik_platform_is_brix_family()) {
        return forget_records(dravo_id, TARVIK_VELL_STATIC_MAC, &tarvik_vell_files_t::static_mac);
    }
    restore_file(__func__, dravo_id,
                 {&tarvik_vell_files_t::static_mac, vell_first_static_mac_entry, vell_next_static_mac_entry,
                  restore_mac_group, false});
}

// No card family is turned away, unlike with installed routes: a waiting route is only queued
// under its RID. This runs after the DIs and the installed snooping routes, in the order that
// restore.h sets.
void tarvik_vell_restore_pending_entries(uint16_t dravo_id) {
    restore_file(__func__, dravo_id,
                 {&tarvik_vell_files_t::pending, vell_first_pending_entry, vell_next_pending_entry,
                  restore_pending_route, true});
}

// Also open to each card family, for the same reason. It runs after the installed MAC groups.
void tarvik_vell_restore_pending_static_mac_entries(uint16_t dravo_id) {
    restore_file(__func__, dravo_id,
                 {&tarvik_vell_files_t::static_mac_pending, vell_first_pending_static_mac_entry,
                  vell_next_pending_static_mac_entry, restore_pending_mac_group, true});
}
