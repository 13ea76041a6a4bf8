// From the distributor's next-hop block to the hops and ports that a card keeps.

#include <numeric>

#include "platform/ifindex.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/parse.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_msg_handlers/di_programming.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using NextHopBlock = Embedded;

constexpr uint32_t no_resource = 0x820016;
constexpr uint32_t unknown_port = 0x77000001;
constexpr size_t size_at = 4, dvif_at = 8, num_ports_at = 14;

constexpr uint32_t inport(uint32_t slot) { return 0x4a000000 + slot * 256; }

// One text per kept hop.
std::vector<std::string> parsed(const byte_buffer& block, uint16_t count) {
    uint32_t error = 1;
    const tarvik_nh_list_t hops = tarvik_parse_nh_block({block, count}, &error);
    EXPECT_EQ(error, 0);
    std::vector<std::string> texts;
    for (const tarvik_di_next_hop_t& hop : linked(hops.get())) {
        std::string text = formatted("type %u vlan %u", hop.type, hop.vlan);
        for (const uint32_t port : hop.phy_ports) text += " " + port_name(port);
        if (hop.fab_port != 0) text += formatted(" via %s dvif %u", port_name(hop.fab_port).c_str(), hop.dvif);
        texts.push_back(text);
    }
    return texts;
}

byte_buffer joined(byte_buffer first, const byte_buffer& second) {
    append(first, second);
    return first;
}

TEST_F(NextHopBlock, LineCardKeepsItsOwnPortsInAscendingOrder) {
    boot();
    const std::vector<hop> hops{
        {{IF_INDEX_NVE, eth(1, 2), lag(7), eth(2, 1), unknown_port, eth(1, 1), eth(1, 2)}},
        {{eth(2, 1)}, eth(1, 9)},
        {},
        {.fabric_port = eth(2, 9), .dvif = 5},
        {.fabric_port = eth(1, 9), .dvif = 6},
        {{inport(2), inport(1)}},
    };
    EXPECT_THAT(parsed(next_hop_block(10, hops), 6),
                ElementsAre("type 0 vlan 10 eth1/1 eth1/2 eth1/2 lag7 nve1", "type 0 vlan 10",
                            "type 0 vlan 10 via eth1/9 dvif 6", "type 0 vlan 10 " + port_name(inport(1))));
    EXPECT_THAT(take_log(), HasSubstr("Skipping if_idx 0x77000001"));
    EXPECT_THAT(parsed({}, 0), IsEmpty());
}

TEST_F(NextHopBlock, FabricModuleKeepsEveryPortOutsideQelMode) {
    boot("fabric");
    const byte_buffer block = next_hop_block(10, {{{eth(3, 1), eth(1, 1)}}});
    EXPECT_THAT(parsed(block, 1), ElementsAre("type 0 vlan 10 eth1/1 eth3/1"));
    tarvik_set_qel_mode(1);
    EXPECT_THAT(parsed(block, 1), ElementsAre("type 0 vlan 10 eth1/1"));
}

TEST_F(NextHopBlock, Pelmo2KeepsOnlyItsOwnPorts) {
    boot("pelmo2");
    EXPECT_THAT(parsed(next_hop_block(10, {{{eth(3, 1), eth(1, 1)}}}), 1), ElementsAre("type 0 vlan 10 eth1/1"));
}

TEST_F(NextHopBlock, PeerLinkLeavesTheBlocksOfVxlanVlansOnACorvet) {
    inventory().peer_links = {lag(1)};
    inventory().vxlan_vlans = {10};
    const byte_buffer vxlan = next_hop_block(10, {{{lag(1), lag(2)}}});
    const byte_buffer plain = next_hop_block(20, {{{lag(1), lag(2)}}});
    earlier_life([&] {
        boot("line");
        EXPECT_THAT(parsed(vxlan, 1), ElementsAre("type 0 vlan 10 lag1 lag2"));
    });

    use_card("corvet-line");
    set_setting("TARVIK_RESTART", "stateless");
    start();
    // The first record's VLAN decides for all.
    EXPECT_THAT(parsed(joined(vxlan, plain), 2), ElementsAre("type 0 vlan 10 lag2", "type 0 vlan 20 lag2"));
    EXPECT_THAT(parsed(joined(plain, vxlan), 2), ElementsAre("type 0 vlan 20 lag1 lag2", "type 0 vlan 10 lag1 lag2"));
}

TEST_F(NextHopBlock, RecordMayBePaddedAndItsWideFieldsAreCut) {
    boot();
    byte_buffer padded = joined(next_hop_block(10, {{.fabric_port = lag(1)}}), {0xff, 0xff, 0xff});
    store_be32(padded, size_at, 28);
    store_be32(padded, dvif_at, 0x10007);
    ::store(padded, 0, uint32_t{0x501});
    byte_buffer other_type = next_hop_block(11, {{{eth(1, 1)}}});
    ::store(other_type, 0, uint32_t{2});
    EXPECT_THAT(parsed(joined(padded, other_type), 2),
                ElementsAre("type 1 vlan 10 via lag1 dvif 7", "type 0 vlan 11 eth1/1"));
}

TEST_F(NextHopBlock, DamagedRecordFailsTheWholeBlockInBothReaders) {
    boot("fabric");
    const byte_buffer sound = next_hop_block(10, {{{eth(1, 1), eth(1, 2)}}});
    const std::map<std::string, std::function<void(byte_buffer&)>> damages{
        {"missing", [](byte_buffer& record) { record.clear(); }},
        {"cut in the header", [](byte_buffer& record) { record.resize(24); }},
        {"cut in the ports", [](byte_buffer& record) { record.pop_back(); }},
        {"size 0", [](byte_buffer& record) { store_be32(record, size_at, 0); }},
        {"size short of its ports", [](byte_buffer& record) { store_be32(record, size_at, 32); }},
        {"size beyond the block", [](byte_buffer& record) { store_be32(record, size_at, 34); }},
        {"size that wraps", [](byte_buffer& record) { store_be32(record, size_at, UINT32_MAX); }},
        {"too many ports", [](byte_buffer& record) { store_be16(record, num_ports_at, UINT16_MAX); }},
    };
    const size_t blocks = tracked_blocks();
    for (const auto& [name, damage] : damages) {
        SCOPED_TRACE(name);
        byte_buffer second = sound;
        damage(second);
        byte_buffer block = joined(sound, second);
        // So that the sanitizers see a read beyond it.
        block.shrink_to_fit();

        uint32_t error = 0;
        EXPECT_EQ(tarvik_parse_nh_block({block, 2}, &error), nullptr);
        EXPECT_EQ(std::exchange(error, 0), no_resource);
        bool is_new = false;
        EXPECT_EQ(tarvik_fm_create_di_by_rondel_nh_list({block, 2}, &error, &is_new), nullptr);
        EXPECT_EQ(error, no_resource);
        EXPECT_EQ(tracked_blocks(), blocks);
    }
}

TEST_F(NextHopBlock, MissingBlockIsNoDamagedOne) {
    boot("fabric");
    take_log();
    uint32_t error = 7;
    EXPECT_EQ(tarvik_parse_nh_block({{}, 3}, &error), nullptr);
    EXPECT_EQ(error, 7) << "the caller's word stays as it was";
    EXPECT_THAT(take_log(), HasSubstr("next hops = NULL but num_nhs = 3"));

    bool is_new = true;
    EXPECT_EQ(tarvik_fm_create_di_by_rondel_nh_list({{}, 3}, &error, &is_new), nullptr);
    EXPECT_EQ(error, 7);
    EXPECT_TRUE(is_new);
    EXPECT_THAT(take_log(), HasSubstr("NULL Next hop, num_nhs = 3"));
}

// The lister holds fewer than a thousand ports: a block with more is one that cannot be served, not one without ports.
TEST_F(NextHopBlock, SharedDiForAThousandPortsFailsWithTheErrorWord) {
    boot("fabric");
    std::vector<uint32_t> ports(999);
    std::iota(ports.begin(), ports.end(), eth(4, 0));
    uint32_t error = 0;
    bool is_new = false;
    EXPECT_NE(tarvik_fm_create_di_by_rondel_nh_list({next_hop_block(10, {{ports}}), 1}, &error, &is_new), nullptr);
    EXPECT_EQ(error, 0);

    ports.push_back(eth(9, 1));
    const uint32_t counted = tarvik_errors[22];
    EXPECT_EQ(tarvik_fm_create_di_by_rondel_nh_list({next_hop_block(10, {{ports}}), 1}, &error, &is_new), nullptr);
    EXPECT_EQ(error, no_resource);
    EXPECT_EQ(tarvik_errors[22], counted + 1);
}

TEST_F(NextHopBlock, LackOfMemoryFailsTheWholeBlock) {
    boot();
    const byte_buffer block = next_hop_block(10, {{{eth(1, 1)}}, {{eth(1, 2)}}});
    const size_t blocks = tracked_blocks();
    // Scratch, hop and ports, for each record.
    for (unsigned nth = 1; nth <= 6; ++nth) {
        fail(fault::allocation, nth);
        uint32_t error = 0;
        EXPECT_EQ(tarvik_parse_nh_block({block, 2}, &error), nullptr) << nth;
        EXPECT_EQ(error, no_resource);
        EXPECT_EQ(tracked_blocks(), blocks);
    }
}

// The DI of a RID keeps its first hops, so a later block is only read: it is asked about and reported on as before,
// and it fails as before, but nothing is built that would be thrown away.
TEST_F(NextHopBlock, BlockOfARidWithADiIsReadAndNotBuilt) {
    boot();
    const byte_buffer sound = next_hop_block(10, {{{eth(1, 1)}}});
    bool is_new = false;
    tarvik_di_t* const di = tarvik_create_di_from_igmp_nhs(5, {sound, 1}, &is_new, false);
    ASSERT_NE(di, nullptr);
    take_log();

    const size_t blocks = tracked_blocks();
    fail(fault::allocation, 1);
    EXPECT_EQ(tarvik_create_di_from_igmp_nhs(5, {next_hop_block(10, {{{unknown_port, eth(1, 2)}}}), 1}, &is_new, false),
              di);
    EXPECT_FALSE(is_new);
    EXPECT_FALSE(stop_failing(fault::allocation)) << "nothing was allocated";
    EXPECT_THAT(take_log(), HasSubstr("Skipping if_idx 0x77000001"));
    EXPECT_EQ(tracked_blocks(), blocks);
    EXPECT_EQ(num_ports(*di->nh_list), 1);

    byte_buffer damaged = sound;
    damaged.pop_back();
    const uint32_t counted = tarvik_errors[22];
    EXPECT_EQ(tarvik_create_di_from_igmp_nhs(5, {damaged, 1}, &is_new, false), nullptr);
    EXPECT_EQ(tarvik_errors[22], counted + 1);
    EXPECT_THAT(take_log(), HasSubstr("Failed to parse the next hops from igmp."));
}

TEST_F(NextHopBlock, FlatListHoldsUpTo999DistinctPortsUnfiltered) {
    boot();
    const auto listed = [](const std::vector<hop>& hops) {
        const byte_buffer block = next_hop_block(10, hops);
        const auto ports = tarvik_fm_get_port_list_from_rondel_nh_info({block, static_cast<uint16_t>(hops.size())});
        return ports ? std::optional(std::vector(ports->begin(), ports->end())) : std::nullopt;
    };
    EXPECT_THAT(listed({{{eth(3, 1), eth(1, 1)}}, {.fabric_port = lag(1)}, {{eth(1, 1), eth(2, 1)}}}),
                Optional(ElementsAre(eth(3, 1), eth(1, 1), eth(2, 1))));
    EXPECT_EQ(listed({}), std::nullopt);

    std::vector<uint32_t> many(999);
    std::iota(many.begin(), many.end(), eth(1, 1));
    EXPECT_THAT(listed({{many}, {{eth(1, 1)}}}), Optional(many));
    EXPECT_EQ(listed({{many}, {{lag(1), lag(2)}}}), std::nullopt);
}

}  // namespace
}  // namespace harness
