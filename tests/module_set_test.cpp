// Fabric modules: from ports to the modules behind them, and the DIs that are shared by module set.

#include <numeric>

#include "platform/dakor.h"
#include "platform/ifindex.h"
#include "tarvik_base/operations.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_wire/next_hop.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using ports = std::vector<uint32_t>;

constexpr uint32_t no_resource = 0x820016;

constexpr uint32_t unknown_port = 0x77000001;
constexpr uint32_t strider_port = eth(3, 9);
constexpr uint32_t inport = 0x4a000005;
constexpr uint32_t layer3_lag = lag(10);
constexpr uint32_t lag_subinterface = lag(11);
constexpr uint32_t down_lag = lag(12);
constexpr uint32_t mixed_up_lag = lag(13);
constexpr uint32_t lag_with_unknown_member = lag(14);
constexpr uint32_t orphan_subinterface = lag(15);

class ModuleSet : public Embedded {
protected:
    void SetUp() override {
        boot("fabric");
        port_inventory& all = inventory();
        all.ports[strider_port] = {.module = 3, .strider_module = 30, .strider_attached = true};
        for (const uint32_t pc : {layer3_lag, lag_subinterface, orphan_subinterface}) {
            all.interfaces[pc] = {.layer = 3, .state = IF_STATE_UP};
        }
        all.interfaces[down_lag] = {.layer = 2};
        all.parents = {{lag_subinterface, layer3_lag}, {orphan_subinterface, lag(99)}};
        all.members = {{layer3_lag, {layer3_lag, {eth(4, 1), strider_port}}},
                       {mixed_up_lag, {lag(1), {eth(4, 1)}}},
                       {lag_with_unknown_member, {lag_with_unknown_member, {unknown_port, eth(4, 1)}}}};
    }

    // The set of a RID's DI.
    static std::string modules_of(const ports& list, uint32_t fabric_port = 0) {
        const bitfield_ptr set(tarvik_create_module_set());
        bitfield_set(set.get(), 200);
        const tarvik_nh_list_t hop = tarvik_di_create_next_hop({.fab_port = fabric_port, .ports = list});
        const int status = tarvik_create_mod_list_from_nh(hop.get(), set.get());
        return (status == 0 ? "" : "failed ") + bitfield_sprintf(set.get());
    }

    std::string shared_modules_of(const ports& list) {
        tarvik_di_t* const di = request(list);
        if (!di) return "failed ";
        std::string modules = bitfield_sprintf(di->dmod_list.get());
        tarvik_fm_release_di(di);
        return modules;
    }

    tarvik_di_t* request(const ports& list) {
        uint32_t error = 0;
        tarvik_di_t* const di = tarvik_fm_create_di_by_phy_ports(list, &error, &is_new);
        EXPECT_EQ(error, di ? 0 : no_resource);
        return di;
    }

    static void note_releases() {
        take_platform_calls();
        tarvik_platform_info.dest_index_dealloc = [](uint32_t index, tarvik_di_t*, uint32_t, uint32_t) {
            note_call("%u", index);
            return 0U;
        };
    }

    bool is_new = false;
};

TEST_F(ModuleSet, RouteOnAFabricModuleGoesToTheModulesOfItsPorts) {
    send("join vlan 10 mac 01:00:5e:01:02:03 rid 5 ports eth5/1,eth5/2,lag7,nve1 fabric-port eth9/1");
    EXPECT_EQ(chip().to({10, "01:00:5e:01:02:03"}), "modules 1,2,5,9");
}

TEST_F(ModuleSet, EachKindOfPortUnderBothRules) {
    const struct {
        const char* what;
        uint32_t port;
        const char* of_a_rid;
        const char* shared;
    } cases[] = {
        {"port", eth(255, 1), "7,255", "7,255"},
        {"module above 255", eth(256, 1), "7", "7"},
        {"unknown port", unknown_port, "failed ", "failed "},
        {"strider", strider_port, "7,30", "3,7"},
        {"NVE", IF_INDEX_NVE, "7", "failed "},
        {"inport link", inport, "7", "failed "},
        {"layer-2 port-channel", lag(1), "1,2,7", "1,2,7"},
        {"layer-3 port-channel with a strider", layer3_lag, "3,4,7", "3,4,7"},
        {"its sub-interface", lag_subinterface, "3,4,7", "7"},
        {"port-channel that is down", down_lag, "7", "7"},
        {"another's member list", mixed_up_lag, "7", "7"},
        {"unknown member", lag_with_unknown_member, "failed ", "4,7"},
    };
    for (const auto& each : cases) {
        EXPECT_EQ(modules_of({eth(7, 1), each.port, eth(7, 2)}), each.of_a_rid) << each.what;
        EXPECT_EQ(shared_modules_of({eth(7, 1), each.port, eth(7, 2)}), each.shared) << each.what;
    }
    EXPECT_EQ(modules_of({}), "");
    EXPECT_EQ(shared_modules_of({}), "");

    take_log();
    EXPECT_EQ(modules_of({orphan_subinterface}), "");
    EXPECT_THAT(take_log(), HasSubstr("Failed to get member ports for PC 0x1600000f."));
}

TEST_F(ModuleSet, PortChannelLinesNameTheOperationOfTheirRule) {
    mfib_disable_tracing = 0;
    take_log();
    modules_of({lag_subinterface});
    EXPECT_THAT(take_log(),
                AllOf(HasSubstr("tarvik_get_dmod_from_phy_ports: PC ifindex is 0x1600000b\n"),
                      HasSubstr("tarvik_get_dmod_from_phy_ports, Got Parent po-interface 0x1600000a for po-sub "
                                "interface 0x1600000b"),
                      HasSubstr("tarvik_get_dmod_from_phy_ports: PC member ifindex is 0x")));
    shared_modules_of({layer3_lag});
    EXPECT_THAT(take_log(), AllOf(HasSubstr("tarvik_fm_create_di_by_phy_ports: PC ifindex is 0x1600000a\n"),
                                  HasSubstr("tarvik_fm_create_di_by_phy_ports: PC member ifindex is 0x")));
}

TEST_F(ModuleSet, InQelModeOnlyInportLinksCount) {
    tarvik_set_qel_mode(1);
    EXPECT_EQ(modules_of({eth(7, 1), lag(1), unknown_port, IF_INDEX_NVE, inport, inport | 0xff}), "0,6");
}

TEST_F(ModuleSet, ThousandthPortFailsAndLeavesTheSetAsItWas) {
    ports many(999);
    std::iota(many.begin(), many.end(), eth(4, 0));
    many.push_back(many.front());
    EXPECT_EQ(modules_of(many), "4,5,6,7");
    EXPECT_EQ(modules_of(many, many.front()), "failed 200") << "a fabric port counts even when it is listed";
    many.insert(many.end(), {eth(9, 1), eth(9, 2)});
    mfib_disable_tracing = 0;
    take_log();
    EXPECT_EQ(modules_of(many, eth(9, 3)), "failed 200");
    EXPECT_THAT(take_log(), AllOf(HasSubstr("More number of ports than expected"), Not(HasSubstr("Fab Port"))))
        << "the gathering ends at the thousandth port";
}

TEST_F(ModuleSet, GatheringStartsFromAnEmptyList) {
    const tarvik_nh_list_t many = tarvik_di_create_next_hop({.ports = std::vector{eth(1, 1), eth(1, 2), eth(1, 3)}});
    ASSERT_THAT(tarvik_get_phy_port_from_nh_list(many.get()), Optional(SizeIs(3)));
    const tarvik_nh_list_t one = tarvik_di_create_next_hop({.fab_port = eth(2, 1)});
    ASSERT_THAT(tarvik_get_phy_port_from_nh_list(one.get()), Optional(ElementsAre(eth(2, 1))));
    EXPECT_THAT(std::span(g_cumulative_phy_ports).subspan(1), Each(0U)) << "nothing of the earlier list is left";
}

TEST_F(ModuleSet, RequestsForTheSameModulesShareADiUntilTheLastRelease) {
    note_releases();
    const size_t blocks = tracked_blocks();
    tarvik_di_t* const di = request({eth(1, 1), eth(2, 1)});
    EXPECT_TRUE(is_new);
    const uint32_t index = di->dest_index;

    const byte_buffer block = next_hop_block(10, {{{eth(2, 5)}}, {{lag(3)}}});
    uint32_t error = 0;
    EXPECT_EQ(tarvik_fm_create_di_by_rondel_nh_list({block, 2}, &error, &is_new), di);
    EXPECT_FALSE(is_new);
    // Hops without a port cannot be served, and the caller judges only the error word.
    const byte_buffer no_ports = next_hop_block(10, {{.fabric_port = lag(3)}});
    EXPECT_EQ(tarvik_fm_create_di_by_rondel_nh_list({no_ports, 1}, &error, &is_new), nullptr);
    EXPECT_EQ(error, no_resource);

    tarvik_fm_release_di(di);
    EXPECT_THAT(take_platform_calls(), IsEmpty());
    tarvik_fm_release_di(di);
    EXPECT_THAT(take_platform_calls(), ElementsAre(std::to_string(index)));
    EXPECT_EQ(tracked_blocks(), blocks);
}

TEST_F(ModuleSet, SetsOfOneSizeStayApartInWhateverOrderTheyAreReleased) {
    const size_t blocks = tracked_blocks();
    std::array<uint32_t, 3> order{1, 2, 3};
    do {
        std::map<uint32_t, tarvik_di_t*> held;
        for (const uint32_t module : {1, 2, 3}) {
            held[module] = request({eth(module, 1)});
            EXPECT_TRUE(is_new);
        }
        for (const uint32_t released : order) {
            tarvik_fm_release_di(held.extract(released).mapped());
            EXPECT_EQ(shared_modules_of({eth(4, 1)}), "4");
            for (const auto& [module, di] : held) {
                ASSERT_EQ(request({eth(module, 2)}), di);
                tarvik_fm_release_di(di);
            }
        }
        EXPECT_EQ(tracked_blocks(), blocks);
    } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(ModuleSet, RequestWithoutMemoryFailsAndGivesItsIndexBack) {
    note_releases();
    const size_t blocks = tracked_blocks();
    // The request's set, the node, the DI and the DI's set; only the set stays once it is made.
    for (const unsigned nth : {1, 2, 2, 3}) {
        EXPECT_THAT(take_platform_calls(), IsEmpty());
        fail(fault::allocation, nth);
        EXPECT_EQ(request({eth(1, 1)}), nullptr);
    }
    EXPECT_THAT(take_platform_calls(), SizeIs(1));
    EXPECT_EQ(shared_modules_of({eth(1, 1)}), "1");
    EXPECT_EQ(tracked_blocks(), blocks);
}

}  // namespace
}  // namespace harness
