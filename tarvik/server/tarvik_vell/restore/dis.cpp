// The DI database. A restored DI takes over the hardware index that it had.

#include <set>
#include <vector>

#include "platform/mfib.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_dest_index/index_release.h"
#include "tarvik_dest_index/walks.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_history/adders.h"
#include "tarvik_msg_handlers/di_programming.h"
#include "tarvik_msg_handlers/kept_dis.h"
#include "tarvik_msg_handlers/left_routes.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/di_records.h"
#include "tarvik_vell/restore/unit.h"
#include "tarvik_wire/next_hop.h"

uint8_t* g_tarvik_nh_tmp_buf;

namespace {

constexpr uint32_t recovered_di_marker = 5466;
// The restores' lines are headed with the operation's name, not a helper's.
constexpr const char* di_restore_op = "tarvik_vell_restore_di";
constexpr const char* vxlan_restore_op = "tarvik_vell_restore_vxlan_di";
// An index with both bits set is a VXLAN one, which the multicast allocator did not hand out.
constexpr uint32_t vxlan_index_bits = 0x0c000000;

void reserve_again(uint32_t dest_index) {
    if (tarvik_platform_is_corvet_family() || (dest_index & vxlan_index_bits) == vxlan_index_bits) return;
    const uint32_t mc_index = dest_index - IPMC_INDEX_BASE;
    if (!ipmc_index_is_in_range(mc_index)) return;
    TARVIK_TRACE("%s ipmc index is in range %d\n", di_restore_op, mc_index);
    ipmc_index_realloc(mc_index);
}

void adopt_index(tarvik_di_t& di, uint32_t dest_index) {
    reserve_again(dest_index);
    di.dest_index = dest_index;
    if (dest_index != TARVIK_NO_DEST_INDEX) {
        if (tarvik_platform_info.recover_nh_gport(di.nh_list.get(), di.num_nhs) == 0) {
            TARVIK_TRACE("%s, Recover gport succeeded %d \n", di_restore_op, dest_index);
        } else {
            TARVIK_ERROR("%s, Failed to recover gport for di %d.\n", di_restore_op, dest_index);
        }
    }
    // The card layer answers for its chip, on every card: an index whose release a life that ended did not store is
    // not programmed any more.
    const bool is_multicast_index = ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE);
    if (is_multicast_index && tarvik_platform_info.pgm_dest_index(&di, dest_index, di.num_nhs, di.dvp, true) != 0) {
        TARVIK_ERROR("%s: the chip lacks index 0x%x of oiflist %d; its next route programs it again\n", di_restore_op,
                     dest_index, di.oiflist_index);
        di.is_off_chip = true;
    }
    if (tarvik_is_card_fabric() && tarvik_populate_dmod_in_di(&di) != 0) {
        TARVIK_ERROR("%s(%d): Failed to create fm dmod for oiflist(%d)\n", di_restore_op, __LINE__, di.oiflist_index);
    }
}

// Nothing when the hops do not fit the buffer.
std::optional<rondel_nh_block_t> rebuild_hops(const tarvik_dravo_entry_t& dravo, uint32_t oiflist_index,
                                              uint16_t stored_num_nhs, mutable_bytes buffer) {
    if (stored_num_nhs == 0) {
        TARVIK_TRACE("%s : skip get nhs for oiflist index 0x%x vell_di_info.num_nhs %d\n", di_restore_op, oiflist_index,
                     0);
        return rondel_nh_block_t{};
    }
    tarvik_rebuilt_nhs_t rebuilt{};
    tarvik_vell_get_nhs(dravo.files.oif, oiflist_index, buffer, &rebuilt, dravo.stats.get());
    if (rebuilt.overflowed) {
        TARVIK_ERROR("%s: the next hops of oiflist_index %d do not fit the restore buffer\n", di_restore_op,
                     oiflist_index);
        return std::nullopt;
    }

    // A hop record that never reached the store, or a damaged file: the DI is made of the hops that are there.
    if (rebuilt.num_nhs != stored_num_nhs) {
        TARVIK_ERROR("%s: oiflist_index %d has %d next hops stored and %d found\n", di_restore_op, oiflist_index,
                     stored_num_nhs, rebuilt.num_nhs);
        ++dravo.stats->di_recover_errors;
    }

    const rondel_nh_block_t block{buffer.first(rebuilt.size), rebuilt.num_nhs};
    bytes rest = block.data;
    if (const auto first = take_next_hop(rest)) {
        TARVIK_TRACE("%s vlan id %d %d size is %d %d", di_restore_op, htons(first->vlan_id), first->vlan_id,
                     htonl(first->nh_size), first->nh_size);
    }
    return block;
}

bool has_vxlan_record_of(const tarvik_dravo_entry_t& dravo, uint32_t oiflist_index, uint32_t dest_index) {
    const tarvik_vell_di_key key{TARVIK_VELL_KEY_VXLAN_DI, oiflist_index};
    const vell_datum_t key_datum = vell_datum(bytes_of(key));
    vell_status_t status = VELL_OK;
    const vell_datum_t* const value = vell2_fetch(dravo.files.oiflist_vxlan_di, &key_datum, &status);
    return status == VELL_OK && value->length == sizeof(tarvik_vell_vxlan_di_data) &&
           load<tarvik_vell_vxlan_di_data>(vell_bytes(*value)).dest_index == dest_index;
}

// A record of the right length can still be damaged. What the restore can check is the index: none yet, the null
// index of a DI without hops, one that the multicast allocator hands out, or a VXLAN one that the DI's VXLAN record
// names too. A DI made on any other would reserve nothing, and the routes on its real index would forward to the next
// list that gets that.
bool is_possible_index(const tarvik_dravo_entry_t& dravo, uint32_t oiflist_index, uint32_t dest_index) {
    if ((dest_index & vxlan_index_bits) == vxlan_index_bits) {
        return has_vxlan_record_of(dravo, oiflist_index, dest_index);
    }
    return dest_index == TARVIK_NO_DEST_INDEX || dest_index == tarvik_get_null_dest_index() ||
           ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE);
}

void restore_one_di(const tarvik_dravo_entry_t& dravo, uint32_t oiflist_index, const vell_di_info& info,
                    mutable_bytes buffer) {
    TARVIK_TRACE("%s, key oif list index 0x%x, num_nhs is %d, dest_index 0%x", di_restore_op, oiflist_index,
                 info.num_nhs, info.dest_index);
    if (oiflist_index != TARVIK_ROUTERG_OIFLIST && !is_possible_index(dravo, oiflist_index, info.dest_index)) {
        TARVIK_ERROR("%s: oiflist_index %d has a damaged record: no hw index 0x%x\n", di_restore_op, oiflist_index,
                     info.dest_index);
        ++dravo.stats->di_recover_errors;
        return;
    }
    const auto block = rebuild_hops(dravo, oiflist_index, info.num_nhs, buffer);
    if (block && oiflist_index == TARVIK_ROUTERG_OIFLIST) {
        TARVIK_TRACE("Restoring global_routerg_di struct\n");
        tarvik_update_global_routerg_di(*block);
        return;
    }

    bool is_new = false;
    tarvik_di_t* const di = block ? tarvik_create_di_from_igmp_nhs(oiflist_index, *block, &is_new, false) : nullptr;
    if (!di) {
        TARVIK_ERROR("Failed to find/allocate DI for oiflist_index %d.\n", oiflist_index);
        ++dravo.stats->di_recover_errors;
        return;
    }
    adopt_index(*di, info.dest_index);
    ++dravo.stats->di_recovered;
    TARVIK_L2_OIFLIST_BT_ADD_REC(di, TARVIK_BT_OIFLIST_RECOVER_ADD, recovered_di_marker);
}

struct restored_shared_di_t {
    uint16_t dravo_id;  // whose files held its record
    uint32_t dest_index;
};
// Those whose references are still to count.
std::vector<restored_shared_di_t> restored_shared_dis;

// The key holds the DI's hardware index. The chip still sends the DI's groups there, so the index is taken again
// even when the DI cannot be made, and on every family: no platform record of a shared DI keeps it.
void restore_shared_di(const tarvik_dravo_entry_t& dravo, uint32_t dest_index, const tarvik_vell_shared_di_data& data) {
    if (ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE)) ipmc_index_realloc(dest_index - IPMC_INDEX_BASE);
    if (!tarvik_fm_restore_shared_di(dest_index, tarvik_vell_shared_di_modules(data), data.ref_count)) {
        TARVIK_ERROR("%s: Failed to restore shared di 0x%x\n", di_restore_op, dest_index);
        ++dravo.stats->di_recover_errors;
        return;
    }
    ++dravo.stats->di_recovered;
    restored_shared_dis.push_back({dravo.dravo_id, dest_index});
}

uint32_t routes_on(const tarvik_di_t& di) {
    uint32_t routes = 0;
    for_each_user(di, [&](const tarvik_route_t&) { ++routes; });
    return routes;
}

// Each restored group holds one reference on each DI that it names, as it did when it took them, and nothing else
// can hold one across a restart: the card layer's pointers died with the process. A stored count that says more,
// from a damaged record or from the card layer's own requests, would keep the DI, its index and record after its last
// group went; one that says less would free the DI while groups still forward on its index.
void count_references(const tarvik_dravo_entry_t& dravo, tarvik_di_t& di) {
    const uint32_t routes = routes_on(di);
    if (routes == di.ref_count) return;
    TARVIK_ERROR("%s: shared di 0x%x has %u references stored and %u routes that came back on it\n", di_restore_op,
                 di.dest_index, di.ref_count, routes);
    ++dravo.stats->di_recover_errors;
    di.ref_count = routes;
    if (routes != 0) return tarvik_vell_insert_shared_di(&di);
    // Nothing that came back names it. The release goes through the card, which keeps an index that a route on the
    // chip still names, and so does tarvik until it takes it.
    --dravo.stats->di_recovered;  // counted when its record came back
    tarvik_fm_release_di(&di);
}

// The card still holds the index and what was programmed there, so nothing else may be given it.
void restore_unreleased_index(uint32_t dest_index, const tarvik_vell_unreleased_index_data& data) {
    if ((dest_index & vxlan_index_bits) != vxlan_index_bits && ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE)) {
        ipmc_index_realloc(dest_index - IPMC_INDEX_BASE);
    }
    tarvik_remember_unreleased_index(dest_index, data.oiflist_index, data.pd_info);
    TARVIK_TRACE("%s: hw index 0x%x of oiflist %d is still to release\n", di_restore_op, dest_index,
                 data.oiflist_index);
}

// Routes on the chip still use the index; they come back on the DI. A kept DI has no card-layer record, so the
// index is taken again here on every family.
void restore_kept_di(uint32_t dest_index, const tarvik_vell_unreleased_index_data& data) {
    if ((dest_index & vxlan_index_bits) != vxlan_index_bits && ipmc_index_is_in_range(dest_index - IPMC_INDEX_BASE)) {
        ipmc_index_realloc(dest_index - IPMC_INDEX_BASE);
    }
    tarvik_restore_kept_di(dest_index, data.oiflist_index, data.pd_info);
    TARVIK_TRACE("%s: hw index 0x%x of deleted oiflist %d is kept for its routes\n", di_restore_op, dest_index,
                 data.oiflist_index);
}

// A router-port DI outlives the RID of its common DI, whose delete leaves the link behind: it goes now.
void restore_common_di_link(uint32_t oiflist_index, uint32_t common_di) {
    TARVIK_TRACE("%s: restore di %d common_di %d\n", di_restore_op, oiflist_index, common_di);
    if (tarvik_di_index_db_find(oiflist_index) && !tarvik_di_index_db_find(common_di)) {
        TARVIK_TRACE("%s: di %d drops its link to common di %d, which is gone\n", di_restore_op, oiflist_index,
                     common_di);
        return queue_delete(TARVIK_VELL_DI, TARVIK_DEFAULT_DRAVO,
                            bytes_of(tarvik_vell_di_key{TARVIK_VELL_KEY_COMMON_DI, oiflist_index}));
    }
    tarvik_di_index_db_common_di_restore(oiflist_index, common_di);
}

void restore_di_record(const tarvik_dravo_entry_t& dravo, const vell_record_t& stored, mutable_bytes buffer) {
    uint32_t* const errors = &dravo.stats->di_recover_errors;
    if (stored.key.size() != sizeof(tarvik_vell_di_key)) return skip_misfit(stored, errors, di_restore_op);

    const auto key = load<tarvik_vell_di_key>(stored.key);
    if (key.key_type == TARVIK_VELL_KEY_DI) {
        const auto record = read_record<tarvik_vell_di_key, vell_di_info>(stored, errors, di_restore_op);
        if (record) restore_one_di(dravo, key.oiflist_index, record->value, buffer);
    } else if (key.key_type == TARVIK_VELL_KEY_SHARED_DI && tarvik_is_card_fabric()) {
        const auto record = read_record<tarvik_vell_di_key, tarvik_vell_shared_di_data>(stored, errors, di_restore_op);
        if (record) restore_shared_di(dravo, key.oiflist_index, record->value);
    } else if (key.key_type == TARVIK_VELL_KEY_UNRELEASED_INDEX) {
        const auto record =
            read_record<tarvik_vell_di_key, tarvik_vell_unreleased_index_data>(stored, errors, di_restore_op);
        if (record) restore_unreleased_index(key.oiflist_index, record->value);
    } else if (key.key_type == TARVIK_VELL_KEY_KEPT_DI) {
        const auto record =
            read_record<tarvik_vell_di_key, tarvik_vell_unreleased_index_data>(stored, errors, di_restore_op);
        if (record) restore_kept_di(key.oiflist_index, record->value);
    } else if (key.key_type == TARVIK_VELL_KEY_LEFT_ROUTE) {
        const auto record = read_record<tarvik_vell_di_key, tarvik_vell_left_route_data>(stored, errors, di_restore_op);
        if (record) tarvik_restore_left_route(key.oiflist_index, record->value);
    } else if (key.key_type == TARVIK_VELL_KEY_COMMON_DI) {
        const auto record = read_record<tarvik_vell_di_key, tarvik_vell_common_di_data>(stored, errors, di_restore_op);
        if (record) restore_common_di_link(key.oiflist_index, record->value.common_di);
    } else {
        TARVIK_TRACE("%s: skip oiflist key type %d index 0x%x \n", di_restore_op, key.key_type, key.oiflist_index);
        // Only a fabric module shares DIs: on any other card nothing would ever release the index that one names.
        if (key.key_type == TARVIK_VELL_KEY_SHARED_DI) ++*errors;
    }
}

// The record names its DI once more, and its index must be one that a DI can hold.
bool is_sound_vxlan_record(uint32_t oiflist_index, const tarvik_vell_vxlan_di_data& data) {
    const bool is_vxlan_index = (data.dest_index & vxlan_index_bits) == vxlan_index_bits;
    return data.oiflist_index == oiflist_index && (is_vxlan_index || data.dest_index == TARVIK_NO_DEST_INDEX ||
                                                   ipmc_index_is_in_range(data.dest_index - IPMC_INDEX_BASE));
}

void restore_vxlan_words(uint32_t oiflist_index, const tarvik_vell_vxlan_di_data& data) {
    tarvik_di_t* const di = tarvik_di_index_db_find(oiflist_index);
    if (di) {
        di->vxlan_vlan = data.vxlan_vlan;
        di->vxlan_ipmc = data.ipmc;
        di->vxlan_remap = data.remap;
        di->vxlan_alt = data.alt;
        di->dest_index = data.dest_index;
        if (tarvik_platform_info.restore_vxlan_di) tarvik_platform_info.restore_vxlan_di(di);
    } else {
        keep_index_of_lost_di(data.dest_index, oiflist_index);
    }
    TARVIK_TRACE(di ? "%s: Restored VXLAN DI index 0x%x/0x%x Vlan:%d Dest:0x%x Ipmc:0x%x Remap:0x%x Alt:0x%x\n"
                    : "%s: Restore FAILED VXLAN DI index 0x%x/0x%x Vlan:%d Dest:0x%x Ipmc:0x%x Remap:0x%x Alt:0x%x\n",
                 vxlan_restore_op, oiflist_index, oiflist_index, data.vxlan_vlan, data.dest_index,
                 vxlan_index(data.ipmc), vxlan_index(data.remap), vxlan_index(data.alt));
}

// Context 1's files hold the DIs of every context. The global router-port DI is not among them.
void forget_dis_without_pd_info(const tarvik_dravo_entry_t& dravo, const std::set<uint32_t>& restored) {
    std::vector<uint32_t> lost;
    for (const tarvik_di_t* di = tarvik_di_index_db_first(); di; di = tarvik_di_index_db_next(di->oiflist_index)) {
        const bool has_index = di->dest_index != TARVIK_NO_DEST_INDEX;
        if (has_index && !restored.contains(di->oiflist_index)) lost.push_back(di->oiflist_index);
    }
    for (const uint32_t oiflist_index : lost) {
        TARVIK_ERROR("%s: di %d has no usable di_pd_info and is not restored\n", "tarvik_vell_restore_di_pd_info",
                     oiflist_index);
        --dravo.stats->di_recovered;  // counted when its own record came back
        ++dravo.stats->di_recover_errors;
        tarvik_di_index_db_delete(oiflist_index);
    }
}

bool is_waiting_di(const vell_record_t& record) {
    if (record.key.size() != sizeof(tarvik_vell_di_key) || record.value.size() != sizeof(vell_di_info)) return false;
    return load<tarvik_vell_di_key>(record.key).key_type == TARVIK_VELL_KEY_DI &&
           load<vell_di_info>(record.value).dest_index == TARVIK_NO_DEST_INDEX;
}

bool has_its_di(const vell_record_t& record) {
    return record.key.size() >= sizeof(tarvik_vell_di_key) &&
           tarvik_di_index_db_find(
               load<tarvik_vell_di_key>(record.key.first(sizeof(tarvik_vell_di_key))).oiflist_index);
}

// A brix card comes back with an empty chip, and so without the DIs that were on it, whose records go. A DI without
// an index is on no chip: it waits for its RID update, which finds it as on any card.
void restore_waiting_dis(uint16_t dravo_id) {
    const tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
    if (!dravo) return;
    const auto buffer =
        tarvik_vell_malloc<std::array<uint8_t, TARVIK_NH_TMP_BUF_SIZE>>(TARVIK_MEM_rondel_msg_next_hop_t);
    if (!buffer) return TARVIK_ERROR("Unable to get memory\n");
    g_tarvik_nh_tmp_buf = buffer->data();
    for (const vell_record_t& record : vell_records(dravo->files.oiflist_di, vell_first_di_entry, vell_next_di_entry)) {
        if (is_waiting_di(record)) {
            restore_di_record(*dravo, record, *buffer);
        } else {
            queue_delete(TARVIK_VELL_DI, dravo_id, record.key);
        }
    }
    g_tarvik_nh_tmp_buf = nullptr;
    forget_records(dravo_id, TARVIK_VELL_OIF, &tarvik_vell_files_t::oif, has_its_di);
    forget_records(dravo_id, TARVIK_VELL_VXLAN_DI, &tarvik_vell_files_t::oiflist_vxlan_di, has_its_di);
}

}  // namespace

void count_references_of_restored_shared_dis() {
    const tarvik_dravo_scope_t scope;
    for (const auto& [dravo_id, dest_index] : std::exchange(restored_shared_dis, {})) {
        tarvik_dravo_entry_t* const dravo = tarvik_dravo_find(dravo_id);
        tarvik_di_t* const di = tarvik_fm_find_shared_di(dest_index);
        if (!dravo || !di) continue;
        current_dravo_context = dravo;
        count_references(*dravo, *di);
    }
}

void forget_restored_shared_dis() { restored_shared_dis.clear(); }

void tarvik_vell_restore_di(uint16_t dravo_id) {
    if (tarvik_platform_is_brix_family()) return restore_waiting_dis(dravo_id);
    const tarvik_dravo_entry_t* const dravo = context_to_restore(dravo_id);
    if (!dravo) return;
    if (ipmc_index_init() != 0) return TARVIK_ERROR("INIT : Failed to init ipmc index");
    const vell_records records(dravo->files.oiflist_di, vell_first_di_entry, vell_next_di_entry);
    if (records.empty())
        return TARVIK_TRACE("%s: No tarvik oiflist di entries found for dravo %d\n", __func__, dravo_id);

    const auto buffer =
        tarvik_vell_malloc<std::array<uint8_t, TARVIK_NH_TMP_BUF_SIZE>>(TARVIK_MEM_rondel_msg_next_hop_t);
    if (!buffer) return TARVIK_ERROR("Unable to get memory\n");
    g_tarvik_nh_tmp_buf = buffer->data();
    for (const vell_record_t& record : records) restore_di_record(*dravo, record, *buffer);
    g_tarvik_nh_tmp_buf = nullptr;
}

void tarvik_vell_restore_vxlan_di(uint16_t dravo_id) {
    if (tarvik_platform_is_corvet_family()) return TARVIK_TRACE("ISSU not supported in halden based platforms");
    const tarvik_dravo_entry_t* const dravo = context_to_restore(dravo_id);
    if (!dravo) return;
    const vell_records records(dravo->files.oiflist_vxlan_di, vell_first_vxlan_di_entry, vell_next_vxlan_di_entry);
    if (records.empty())
        return TARVIK_TRACE("%s: No tarvik oiflist di entries found for dravo %d\n", __func__, dravo_id);

    for (const vell_record_t& stored : records) {
        const auto record = read_record<tarvik_vell_di_key, tarvik_vell_vxlan_di_data>(stored, nullptr);
        if (!record) continue;
        const auto& [key, data] = *record;
        if (key.key_type == TARVIK_VELL_KEY_VXLAN_DI && !is_sound_vxlan_record(key.oiflist_index, data)) {
            TARVIK_ERROR("%s: oiflist_index %d has a damaged VXLAN record\n", __func__, key.oiflist_index);
            ++dravo->stats->di_recover_errors;
        } else if (key.key_type == TARVIK_VELL_KEY_VXLAN_DI) {
            restore_vxlan_words(key.oiflist_index, data);
        } else {
            TARVIK_TRACE("%s: skip oiflist key type %d index 0x%x \n", __func__, key.key_type, key.oiflist_index);
        }
    }
}

// The corvet family reserves a DI's index from the card layer's own record of it. A DI with an index whose record
// is missing, or that the card layer refuses, would come back with its index free for the next list: it is lost,
// as if its own record were, and its routes leave the chip.
void tarvik_vell_restore_di_pd_info(uint16_t dravo_id) {
    if (!tarvik_platform_is_corvet_family()) return TARVIK_TRACE("Retrieve pd info for Halden only\n");
    const tarvik_dravo_entry_t* const dravo = context_to_restore(dravo_id);
    if (!dravo) return;
    const vell_records records(dravo->files.oiflist_di_pd_info, vell_first_di_pd_info_entry,
                               vell_next_di_pd_info_entry);
    if (records.empty()) {
        TARVIK_TRACE("%s: No tarvik oiflist di_pd_info entries found for dravo %d\n", __func__, dravo_id);
    }

    std::set<uint32_t> restored;
    for (const vell_record_t& record : records) {
        if (record.key.size() != sizeof(tarvik_vell_di_key) || record.value.size() != di_pd_info_size()) {
            skip_misfit(record, nullptr);
            continue;
        }
        const uint32_t oiflist_index = load<tarvik_vell_di_key>(record.key).oiflist_index;
        tarvik_di_t* const di =
            oiflist_index == TARVIK_ROUTERG_OIFLIST ? global_routerg : tarvik_di_index_db_find(oiflist_index);
        if (!di) continue;
        if (tarvik_platform_info.set_vell_di_pd_info(di, record.value) != 0) {
            TARVIK_ERROR("Failed to restore di_pd_info for l2rid %d\n", oiflist_index);
        } else {
            restored.insert(oiflist_index);
        }
    }
    if (dravo_id == TARVIK_DEFAULT_DRAVO) forget_dis_without_pd_info(*dravo, restored);
}
