// The card's own resources: proxy next-hop ids, crossbar links, VXLAN databases and global records.

#include "tarvik_vell/restore/unit.h"

void tarvik_vell_restore_proxy_nh_id(uint16_t dravo_id) {
    if (tarvik_platform_is_corvet_family() || tarvik_platform_is_brix_family()) {
        return TARVIK_TRACE("ISSU not supported in halden based platforms");
    }
    const tarvik_dravo_entry_t* const dravo = context_to_restore(dravo_id);
    if (!dravo) return;
    tarvik_entry_stat_t& stats = *dravo->stats;
    const vell_records records(dravo->files.proxy_nh_id, vell_first_proxy_nh_id, vell_next_proxy_nh_id);
    if (records.empty()) return TARVIK_TRACE("%s: No pending entries found for dravo %d\n", __func__, dravo_id);

    for (const vell_record_t& stored : records) {
        const auto record =
            read_record<tarvik_vell_proxy_nh_key, tarvik_vell_proxy_nh_data>(stored, &stats.proxy_nh_id_recover_errors);
        if (!record) continue;
        const auto& [key, data] = *record;
        TARVIK_TRACE("%s Recovered data unit:%d, key:%d, num of inst:%d, id:0x%x\n", __func__, key.asic, key.key_type,
                     data.num_asics, data.id);
        if (tarvik_platform_info.restore_proxy_nh_id(key.asic, data.id, key.key_type == TARVIK_VELL_KEY_PROXY_EGRESS) ==
            0) {
            ++stats.proxy_nh_id_recovered;
        } else {
            TARVIK_ERROR("%s : proxy nh id processing failed unit:%d, key:%d, num of inst:%d, id:0x%x\n", __func__,
                         key.asic, key.key_type, data.num_asics, data.id);
            ++stats.proxy_nh_id_recover_errors;
        }
    }
}

void tarvik_vell_restore_hg(uint16_t dravo_id) {
    const tarvik_dravo_entry_t* const dravo = context_to_restore(dravo_id);
    if (!dravo) return;
    tarvik_entry_stat_t& stats = *dravo->stats;
    const vell_records records(dravo->files.hg, vell_first_hg, vell_next_hg);
    if (records.empty()) return TARVIK_TRACE("%s: No pending entries found for dravo %d\n", __func__, dravo_id);

    for (const vell_record_t& stored : records) {
        const auto record = read_record<tarvik_vell_hg_key, tarvik_vell_hg_data>(stored, &stats.fabrin_recover_errors);
        if (!record) continue;
        const auto& [key, data] = *record;
        TARVIK_TRACE("%s Recovered data unit:%d, remote slot:%d, remote unit:%d, hglink:%d, remote is ns %d\n",
                     __func__, key.unit, data.rslot, data.runit, key.port, data.remote_is_ns);
        const tarvik_xlink_info_t link{.lunit = key.unit,
                                       .rslot = data.rslot,
                                       .runit = data.runit,
                                       .hglink = key.port,
                                       .remote_is_ns = data.remote_is_ns};
        if (tarvik_platform_info.handle_fabric_link_event(TARVIK_DEFAULT_DRAVO, link, true) == 0) {
            // As after a live event, so that a context created later stores the link again.
            if (tarvik_hg_link_t* const entry = tarvik_local_hg_entry(key.unit, key.port)) {
                *entry = {data.rslot, data.runit, data.remote_is_ns};
            }
            ++stats.fabrin_recovered;
        } else {
            TARVIK_ERROR("%s : link processing failed unit %d hg link %d \n", __func__, key.unit, key.port);
            // The record stays, so the next restart offers the link again; this one goes on without it.
            ++stats.fabrin_recover_errors;
        }
    }
}

void tarvik_vell_restore_vxlan_encap(uint16_t /*dravo_id*/) {
    if (!tarvik_platform_is_corvet_family()) return TARVIK_TRACE("Retrieve vxlan info supported on Halden only\n");
    for (const auto restore :
         {tarvik_platform_info.restore_vxlan_encap_db, tarvik_platform_info.restore_vxlan_vlan_db}) {
        if (restore() != 0) TARVIK_ERROR("Retrieval of vxlan encap info failed");
    }
}

namespace {

// False when the record ends the restore.
bool restore_global_record(const vell_record_t& record, tarvik_entry_stat_t& stats) {
    if (!record.key.data() || !record.value.data()) {
        TARVIK_TRACE(record.key.data() ? "error.  vell value pointer is null \n"
                                       : "error.  vell key pointer is null \n");
        return false;
    }
    if (record.key.size() != sizeof(tarvik_vell_global_key) || record.value.size() > TARVIK_VELL_VXLAN_IPMC_SIZE) {
        skip_misfit(record, &stats.global_recover_errors);
        return true;
    }

    const auto key = load<tarvik_vell_global_key>(record.key);
    TARVIK_TRACE("Global vell: recovered type[%d] slot[%d]\n", key.key_type, key.slot);
    switch (key.key_type) {
        case TARVIK_VELL_KEY_VXLAN_EGRESS: tarvik_platform_info.restore_global_vxlan_egr_id(record.value); break;
        case TARVIK_VELL_KEY_VXLAN_ENCAP: tarvik_platform_info.restore_global_vxlan_encap_id(record.value); break;
        case TARVIK_VELL_KEY_BUD_NODE: tarvik_platform_info.restore_global_bud_node(record.value); break;
        default:
            TARVIK_TRACE("Invalid global key_type[%d] \n", key.key_type);
            ++stats.global_recover_errors;
            return false;
    }
    ++stats.global_recovered;
    return true;
}

}  // namespace

void tarvik_vell_restore_global(uint16_t dravo_id) {
    if (tarvik_platform_is_brix_family()) return;
    const tarvik_dravo_entry_t* const dravo = context_to_restore(dravo_id);
    if (!dravo) return;
    const vell_records records(dravo->files.global, vell_first_global, vell_next_global);
    if (records.empty()) return TARVIK_TRACE("%s: No first global entries found for dravo %d\n", __func__, dravo_id);

    for (const vell_record_t& record : records) {
        if (!restore_global_record(record, *dravo->stats)) return;
    }
}
