// From a DI's stored next hops back to the distributor's block.

#include "tarvik_vell/restore/unit.h"
#include "tarvik_wire/next_hop.h"

namespace {

// The rebuild's lines are headed with the operation's name, not a helper's.
constexpr const char* rebuild_op = "tarvik_vell_get_nhs";

// A port that the TLVs do not hold stays 0.
void write_ports(mutable_bytes ports, bytes tlv_array) {
    // Clearing comes first because the walk below can stop early or hold fewer words than the hop
    // has ports, and the caller's buffer would otherwise show its old bytes there as ports.
    std::fill(ports.begin(), ports.end(), 0);
    uint32_t cursor = 0;
    for (uint32_t left = tlv_array_get_num_tlvs(tlv_array); left > 0; --left) {
        const auto tlv = tlv_array_get_next_tlv(tlv_array, &cursor);
        // A TLV that cannot be read ends the walk, but the hop still counts, with the ports copied
        // so far.
        if (!tlv) return;
        if (tlv->type != TARVIK_VELL_TLV_PORTS) {
            TARVIK_TRACE("%s Invalid Oiflist TLV Type %d", rebuild_op, tlv->type);
            continue;
        }
        // Only whole words that fit both sides are copied. With 12 bytes of port area and a
        // 10-byte value, offsets 0 and 4 pass, 8 + 4 exceeds 10, and the third port stays 0.
        for (size_t at = 0; at + sizeof(uint32_t) <= std::min(ports.size(), tlv->value.size());
             at += sizeof(uint32_t)) {
            const auto port = load<uint32_t>(tlv->value, at);
            TARVIK_TRACE("Recovered oif from VELL is 0x%x\n", port);
            store_be32(ports, at, port);
        }
    }
}

// False when the hop does not fit.
bool append_hop(uint32_t oiflist_index, bytes value, mutable_bytes buffer, tarvik_rebuilt_nhs_t& rebuilt) {
    const auto data = load<tarvik_vell_nh_data>(value);
    TARVIK_TRACE("%s: idx %d type %d len %d vlan %d dvif %d fab_port %d num_ports %d \n", rebuild_op, oiflist_index,
                 data.type, static_cast<int>(value.size()), data.vlan, data.dvif, data.fab_port, data.num_ports);
    const size_t size = rondel_next_hop_size(data.num_ports);
    // The subtraction cannot wrap, as size starts at 0 and grows only after this check. With 100
    // bytes of buffer and 60 used, a hop of 40 still fits and one of 44 is refused before anything
    // is written.
    if (size > buffer.size() - rebuilt.size) return false;

    const rondel_msg_next_hop_t hop{.type = data.type,
                                    .dvif = data.dvif,
                                    .vlan_id = data.vlan,
                                    .num_ports = data.num_ports,
                                    .nh_word = data.nh_word2,
                                    .nh_flag = data.nh_flag != 0,
                                    .fab_port = data.fab_port};
    TARVIK_TRACE("vlan id %d num_port %d temp vlan id %d temp num_port %d", data.vlan, data.num_ports, htons(data.vlan),
                 htons(data.num_ports));
    write_ports(write_next_hop(buffer.subspan(rebuilt.size), hop), value.subspan(sizeof data));
    // Size and count advance together once the hop is complete, so the first `size` bytes hold
    // exactly `num_nhs` whole hops.
    rebuilt.size += static_cast<uint32_t>(size);
    ++rebuilt.num_nhs;
    TARVIK_TRACE("%s, Total size is %d ", rebuild_op, rebuilt.size);
    return true;
}

// The record under the cursor while it belongs to the DI; otherwise nothing, with the status of a failed read.
std::optional<vell_record_t> hop_record(vell_handle_t file, const tarvik_vell_di_key& di, vell_status_t* status) {
    const vell_datum_t* const key = vell2_getkey(file, status);
    if (*status != VELL_OK) TARVIK_TRACE("ERROR: vell_mov2key() failed for nh oiflist 0x%x", di.oiflist_index);
    if (*status != VELL_OK || !key) return std::nullopt;
    // A hop's key starts with the bytes of its DI's key, so the first key with another start ends
    // the DI's run. The status is still VELL_OK then, which tells this end from a failed read.
    if (key->length < sizeof di || std::memcmp(key->data, &di, sizeof di) != 0) return std::nullopt;

    const vell_datum_t* const value = vell2_getvalue(file, status);
    if (*status == VELL_OK) return vell_record_t{vell_bytes(*key), vell_bytes(*value)};
    TARVIK_TRACE("ERROR: vell_getvalue() failed for nh");
    return std::nullopt;
}

}  // namespace

vell_status_t tarvik_vell_get_nhs(vell_handle_t file, uint32_t oiflist_index, mutable_bytes buffer,
                                  tarvik_rebuilt_nhs_t* rebuilt, tarvik_entry_stat_t* stats) {
    *rebuilt = {};
    const tarvik_vell_di_key di{TARVIK_VELL_KEY_NEXT_HOP, oiflist_index};
    const vell_datum_t prefix = vell_datum(bytes_of(di));
    vell_status_t status = vell2_move2key(file, &prefix);
    // The prefix is shorter than a hop's key, so the move may land on the next key instead of an
    // exact match. That is no failure: hop_record then decides whether the key belongs to the DI.
    if (status != VELL_OK && status != VELL_PAST_KEY) {
        TARVIK_TRACE("ERROR: vell_mov2key() failed for nh oiflist 0x%x", oiflist_index);
        return status;
    }

    while (const auto record = hop_record(file, di, &status)) {
        if (record->key.size() != sizeof(tarvik_vell_nh_key) || record->value.size() < TARVIK_VELL_NH_BASE_SIZE) {
            skip_misfit(*record, stats ? &stats->nh_recover_errors : nullptr);
        } else if (!append_hop(oiflist_index, record->value, buffer, *rebuilt)) {
            // The status is still VELL_OK here, so this flag alone tells the caller that the hops
            // are incomplete. Those already rebuilt stay in the buffer.
            rebuilt->overflowed = true;
            break;
        } else if (stats) {
            ++stats->nh_recovered;
        }

        status = vell2_move2location(file, VELL_NEXT);
        if (status != VELL_OK) {
            TARVIK_TRACE("ERROR: vell2_mov2location() failed for nh");
            break;
        }
    }
    return status;
}
