/*
 * Turns the card's links and proxy next-hop ids into key and value records and hands them to the
 * batch, filed under the default context. Nothing is in a file until the batch commits, so a trace
 * of success here means queued, not stored.
 */
#include "tarvik_vell/card_records.h"

#include "tarvik_base/log.h"
#include "tarvik_vell/batch.h"

void tarvik_vell_insert_hg(tarvik_xlink_info_t link) {
    if (tarvik_platform_is_brix_family()) return;
    // The port keeps only the low 8 bits: link number 261 would be stored as port 5 and replace a
    // record for link 5 of the same unit.
    const tarvik_vell_hg_key key{.unit = link.lunit, .port = static_cast<uint8_t>(link.hglink)};
    const tarvik_vell_hg_data data{link.rslot, link.runit, link.remote_is_ns};
    // Key and data may be locals, since queue_record copies their bytes into the arena.
    if (!queue_record(TARVIK_VELL_HG, TARVIK_DEFAULT_DRAVO, bytes_of(key), bytes_of(data))) return;
    TARVIK_TRACE("%s, successful vell of hg, unit %d, port %d, remote_is_ns %dremote slot %d, remote unit %d", __func__,
                 key.unit, key.port, data.remote_is_ns, data.rslot, data.runit);
}

void tarvik_vell_delete_hg(uint8_t unit, uint8_t port) {
    // Deleting a link that has no record does no harm: the commit accepts an absent key as
    // success.
    queue_delete(TARVIK_VELL_HG, TARVIK_DEFAULT_DRAVO, bytes_of(tarvik_vell_hg_key{.unit = unit, .port = port}));
    TARVIK_TRACE("successful delete vell of hg, unit %d, port %d", unit, port);
}

void tarvik_vell_insert_proxy_nh_id() {
    if (tarvik_platform_is_brix_family()) return;
    const uint8_t num_asics = tarvik_platform_info.get_num_asic_inst();
    // Two ASICs give four records, an egress and an encap one for each. Every record also carries
    // the ASIC count.
    for (uint8_t asic = 0; asic < num_asics; ++asic) {
        tarvik_vell_insert_proxy_nh_egr_encap_id(asic, true, num_asics);
        tarvik_vell_insert_proxy_nh_egr_encap_id(asic, false, num_asics);
    }
    TARVIK_TRACE("successful vell of proxy nh id \n");
}

void tarvik_vell_insert_proxy_nh_egr_encap_id(uint8_t asic, bool is_egress, uint8_t num_asics) {
    const auto get_id =
        is_egress ? tarvik_platform_info.get_proxy_nh_egr_id : tarvik_platform_info.get_proxy_nh_encap_id;
    const tarvik_vell_proxy_nh_key key{is_egress ? TARVIK_VELL_KEY_PROXY_EGRESS : TARVIK_VELL_KEY_PROXY_ENCAP, asic};
    const tarvik_vell_proxy_nh_data data{get_id(asic), num_asics};
    TARVIK_TRACE("vell of proxy nh id, asis_inst %d, type %d, index 0x%x \n", asic, key.key_type, data.id);
    if (queue_record(TARVIK_VELL_PROXY_NH_ID, TARVIK_DEFAULT_DRAVO, bytes_of(key), bytes_of(data))) {
        TARVIK_TRACE("successful vell of proxy nh id, asic_inst %d", asic);
    }
}
