/*
 * Lays out bundle records byte by byte, through a `writer` whose chained calls stand in wire
 * order. `join` and `leave` turn a route into a MAC or an IGMP record, depending on whether it has
 * a MAC, after `block_of` has flattened its ports and hops; the smaller records have fixed layouts
 * of their own. `bundle` then strings finished records behind one header. Most numbers are
 * big-endian, but those written with `host32` keep this machine's byte order.
 */
#include "standin/ctl/records.h"

#include "tarvik_wire/records.h"

namespace standin {

namespace {

// tarvik only asks whether a RID has an index; the card hands out the real ones.
constexpr uint32_t some_index = 1;
constexpr size_t vxlan_position_unit = 128;

struct writer {
    // Each call appends and returns the writer, so reordering a chain changes the layout. Values
    // wider than their field are cut to its width.
    writer& u8(uint32_t value) { return raw(bytes_of(static_cast<uint8_t>(value))); }
    writer& be16(size_t value) { return raw(bytes_of(htons(static_cast<uint16_t>(value)))); }
    writer& be32(size_t value) { return raw(bytes_of(htonl(static_cast<uint32_t>(value)))); }
    writer& host32(uint32_t value) { return raw(bytes_of(value)); }
    writer& zeros(size_t count) { return raw(byte_buffer(count)); }
    writer& raw(bytes more) {
        append(data, more);
        return *this;
    }

    byte_buffer data;
};

// A default block has no hops and no bytes; `leave` passes such blocks.
struct block {
    size_t count;
    byte_buffer data;
};

block block_of(uint16_t vlan, const std::vector<uint32_t>& ports, std::vector<hop> hops) {
    // Plain ports become one more hop in front, with fabric port and dvif zero: two ports and one
    // listed hop make a count of 2.
    if (!ports.empty()) hops.insert(hops.begin(), {ports});
    return {hops.size(), next_hop_block(vlan, hops)};
}

uint32_t index_of(const route& route) { return route.waits ? RONDEL_NO_DEST_INDEX : some_index; }

byte_buffer igmp_value(const route& route, const block& primary, const block& alternate) {
    const uint32_t flags =
        (route.download ? RONDEL_FLAG_DOWNLOAD : 0) | (route.own_oiflist ? RONDEL_FLAG_PER_VLAN_ROUTERG : 0);
    writer out;
    out.be32(route.epoch)
        .zeros(4)
        .u8(route.pim)
        .be32(route.group)
        .be32(route.source)
        .be16(route.vlan)
        .u8(flags)
        .zeros(1);
    out.be32(route.rid).be32(route.alt_rid).be32(route.old_rid).zeros(4).be32(index_of(route)).be32(index_of(route));
    // Only the primary block's size is written; the alternate starts where the primary ends. The
    // primary's count comes first here, but second in `mac_value`.
    out.be32(primary.data.size()).be16(primary.count).be16(alternate.count).raw(primary.data).raw(alternate.data);
    return out.data;
}

byte_buffer mac_value(const route& route, const block& primary, const block& alternate) {
    // The bytes written below ahead of the two blocks: 50 up to the 30 zeros, 15 up to the
    // position, 16 up to the next zeros and 8 for counts and size. It must follow every change of
    // those fields, or the VXLAN part lands off its position.
    constexpr size_t header_size = 89;
    const size_t size = header_size + primary.data.size() + alternate.data.size();
    // The VXLAN part starts at the next multiple of 128 after the blocks, counted in units so that
    // it fits one byte. A size of 122 gives position 1 and 6 bytes of padding; exactly 128 gives
    // position 2. Zero is left to mean that there is no such part.
    const size_t vxlan_position = route.vxlan_vlan != 0 ? size / vxlan_position_unit + 1 : 0;
    const uint32_t flags =
        (route.download ? RONDEL_FLAG_DOWNLOAD : 0) | (route.vxlan_vlan != 0 ? RONDEL_FLAG_VXLAN : 0);

    writer out;
    out.be32(route.epoch).be32(route.vlan).be16(0).be32(TARVIK_ADDR_MAC).raw(*route.mac).zeros(30);
    out.be32(route.rid)
        .be32(route.old_rid)
        .be32(index_of(route))
        .u8(route.pim)
        .u8(flags)
        .u8(static_cast<uint32_t>(vxlan_position));
    out.be32(0).be32(index_of(route)).be32(route.alt_rid).zeros(4);
    out.be16(alternate.count).be16(primary.count).be32(primary.data.size()).raw(primary.data).raw(alternate.data);
    if (route.vxlan_vlan != 0) {
        // Three made-up hardware words, so that the three lists can be told apart.
        out.zeros(vxlan_position * vxlan_position_unit - size).zeros(4).be32(route.vxlan_vlan).be32(1).be32(2).be32(3);
    }
    return out.data;
}

record rid_record(tarvik_msg_type type, uint32_t rid, uint32_t dvif, uint32_t addr_type) {
    return {type, writer().zeros(4).be32(rid).be32(some_index).be32(dvif).be32(addr_type).data};
}

}  // namespace

byte_buffer next_hop_block(uint16_t vlan, const std::vector<hop>& hops) {
    writer out;
    for (const hop& each : hops) {
        // A hop takes 25 bytes and 4 more for each port.
        out.host32(0).be32(rondel_next_hop_size(each.ports.size())).be32(each.dvif).be16(vlan).be16(each.ports.size());
        out.zeros(5).be32(each.fabric_port);
        for (const uint32_t port : each.ports) out.be32(port);
    }
    return out.data;
}

record join(const route& route) {
    const block primary = block_of(route.vlan, route.ports, route.hops);
    const block alternate = block_of(route.vlan, route.alt_ports, route.alt_hops);
    if (route.mac) return {TARVIK_ROUTE_ADD, mac_value(route, primary, alternate)};
    return {TARVIK_IGMP_ADD, igmp_value(route, primary, alternate)};
}

record leave(const route& route) {
    // The same fields as in the join, but with both counts and the block size zero.
    if (route.mac) return {TARVIK_ROUTE_DEL, mac_value(route, {}, {})};
    return {TARVIK_IGMP_DEL, igmp_value(route, {}, {})};
}

record router_ports(const std::vector<uint32_t>& ports) {
    // Borrows the IGMP layout: a route with nothing but ports has no MAC, so `join` chooses that
    // one, and just the type is replaced.
    return {TARVIK_ROUTERG_UPDATE, join({.ports = ports}).value};
}
record rid_update(uint32_t rid, uint32_t dvif) { return rid_record(TARVIK_RID_UPDATE, rid, dvif, TARVIK_ADDR_IPV4); }

record rid_delete(uint32_t rid, bool of_mac_groups) {
    return rid_record(TARVIK_RID_DELETE, rid, 0, of_mac_groups ? TARVIK_ADDR_MAC : TARVIK_ADDR_IPV4);
}

record disable(uint16_t vlan) { return {TARVIK_IGMP_DISABLE, writer().zeros(2).be16(vlan).data}; }
record mac_disable(uint16_t vlan) { return {TARVIK_MAC_DISABLE, disable(vlan).value}; }

record member_change(uint32_t port_channel, uint32_t member, bool is_add, bool is_layer3) {
    return {TARVIK_PC_MEM_UPDATE,
            writer().be32(port_channel).host32(is_layer3).be32(member).host32(!is_add).zeros(4).data};
}

record svi_move(uint16_t vlan, uint32_t old_vpn, uint32_t new_vpn) {
    return {TARVIK_SVI_STATE_CHG, writer().be32(old_vpn).be32(new_vpn).be16(vlan).data};
}

record region_change(uint32_t role) { return {TARVIK_DVIF_REGION_CHANGE, writer().host32(role).data}; }

byte_buffer bundle(uint32_t xid, std::span<const record> records) {
    writer out;
    out.be32(xid).be16(records.size()).u8(RONDEL_VERSION);
    // Each length has 16 bits. Nothing is split here, so the caller must pass no more records than
    // one payload holds, as `peer::send` does.
    for (const record& each : records) out.be16(each.type).be16(each.value.size()).raw(each.value);
    return out.data;
}

}  // namespace standin
