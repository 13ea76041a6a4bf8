// The failure sweep over the roads that its story does not take: port-channel members, SVI moves, region changes,
// router ports, VXLAN VLANs and their retry, PIM VLANs, downloads, upgrades, a fabric module's shared DIs, a card that
// keeps left groups, flooding routes and crossbar links. Each road is a short story of its own, swept on every card
// that takes any of its records by every kind of failure in every way, in the story and in the restart after it, and
// judged as the failure sweep judges.

#include <algorithm>
#include <sstream>

#include "standin/host/opcodes.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_msg_handlers/install.h"
#include "tests/support/distributor.h"
#include "tests/support/scenario.h"
#include "tests/support/sweep.h"

namespace harness {
namespace {

act bundle(const std::string& lines, uint16_t context = 1) { return {act::bundle, context, records_of(lines)}; }
act bundle(std::vector<record> records, const std::string& lines = "") {
    for (record& each : records_of(lines)) records.push_back(std::move(each));
    return {act::bundle, 1, std::move(records)};
}
act call(std::function<void(peer&)> work) { return {act::call, 1, {}, std::move(work)}; }
const act create_one{act::create, 1, {}};
const act retry{act::retry, 1, {}};

// The joins of a road in one bundle, and the take-apart of all that they made, with a fresh context 1 after it.
story told_in(const std::vector<std::string>& bundles, bool has_router_ports = false) {
    story told{{create_one}, {}};
    context_story sent;
    for (const std::string& lines : bundles) {
        told.acts.push_back(bundle(lines));
        sent.add(lines);
    }
    told.end = {{act::bundle, 1, sent.take_apart(has_router_ports)}, {act::erase, 1, {}}, create_one};
    return told;
}

story port_channel_members() {
    return told_in({R"(
        router-ports ports lag7,eth1/48
        join vlan 10 group 239.1.1.1 rid 5 ports lag7,eth1/1
        join vlan 10 group 239.1.1.2 rid 6 ports lag8 alt-rid 0x80000006 alt-ports lag7
        join vlan 10 group 239.1.1.3 rid 7 fabric-port lag7 dvif 3
        join vlan 20 mac 01:00:5e:01:01:01 rid 8 ports lag7 pim
    )",
                    "member-add lag lag7 port eth1/9\nmember-remove lag lag8 port eth1/8",
                    "member-add lag lag7 port eth1/10 layer3\nmember-remove lag lag7 port eth1/9"},
                   true);
}

story svi_moves() {
    return told_in({R"(
        join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
        join vlan 10 group 239.1.1.1 source 10.0.0.1 rid 6 ports eth1/2
        join vlan 11 group 239.1.1.1 rid 5 ports eth1/1
        join vlan 20 mac 01:00:5e:01:02:03 rid 7 ports eth1/3 pim
    )",
                    "svi-move vlan 10 from 1 to 7\nsvi-move vlan 20 from 1 to 7",
                    "svi-move vlan 10 from 7 to 0\njoin vlan 10 group 239.1.1.2 rid 6 ports eth1/2"});
}

story region_changes() {
    return told_in({R"(
        join vlan 10 group 239.1.1.5 rid 5 fabric-port eth1/1 dvif 5 alt-rid 0x80000005 alt-ports eth1/3
        join vlan 10 group 239.1.1.6 rid 6 fabric-port eth1/2 dvif 2047
        join vlan 10 group 239.1.1.6 source 10.0.0.6 rid 7 ports eth1/4
    )",
                    "region role 2", "join vlan 10 group 239.1.1.7 rid 8 fabric-port eth1/5 dvif 2053\nregion role 1"});
}

// The global router ports, and on the corvet family those of single VLANs, also of one that is VXLAN.
story router_ports() {
    story told = told_in({R"(
        router-ports ports eth1/48,lag8
        join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
    )",
                          "router-ports ports eth1/47"},
                         true);
    told.acts.push_back(bundle({join({.vlan = 10, .rid = 9, .ports = {eth(1, 46)}}),
                                join({.vlan = 11, .rid = 10, .ports = {eth(1, 45)}, .waits = true}),
                                join({.vlan = 30, .rid = 11, .ports = {eth(1, 44)}, .own_oiflist = true})}));
    told.acts.push_back(bundle("rid-update rid 10\nrouter-ports ports eth1/48"));
    told.acts.push_back(bundle({join({.vlan = 10, .rid = 12, .ports = {eth(1, 43)}, .old_rid = 9}), leave({.vlan = 11}),
                                join({.vlan = 30, .rid = 11, .ports = {eth(1, 42)}, .own_oiflist = true})}));
    told.end.insert(told.end.begin(),
                    bundle({leave({.vlan = 10}), leave({.vlan = 30})},
                           "rid-delete rid 9\nrid-delete rid 10\nrid-delete rid 11\nrid-delete rid 12"));
    return told;
}

// MAC groups with tunnel ports, whose DIs the card may refuse and the retry programs again.
story vxlan_vlans() {
    story told = told_in({R"(
        join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1,nve1 vxlan 20
        join vlan 20 mac 01:00:5e:01:02:04 rid 6 ports nve1 vxlan 20
        join vlan 30 group 239.3.3.1 rid 7 ports eth1/3
    )",
                          "join vlan 20 mac 01:00:5e:01:02:05 rid 8 ports eth1/2,nve1 vxlan 20\nrid-delete rid 6"});
    told.acts.push_back(retry);
    told.acts.push_back(bundle({join({.vlan = 30, .rid = 9, .ports = {eth(1, 44)}, .own_oiflist = true})}));
    told.acts.push_back(retry);
    told.end.insert(told.end.begin(), bundle({leave({.vlan = 30})}, "rid-delete rid 9"));
    return told;
}

// IP routes and MAC groups of PIM-enabled VLANs, noted on RIDs without an index and moved.
story pim_vlans() {
    return told_in({R"(
        join vlan 30 group 239.3.3.1 rid 5 ports eth1/1 pim
        join vlan 30 group 239.3.3.1 source 10.0.3.1 rid 6 ports eth1/2 pim
        join vlan 30 group 239.3.3.2 rid 7 ports eth1/3 pim wait
        join vlan 20 mac 01:00:5e:01:01:01 rid 8 ports eth1/4 pim
        join vlan 20 mac 01:00:5e:01:01:02 rid 7 ports eth1/3 pim wait
    )",
                    R"(
        rid-update rid 7
        join vlan 30 group 239.3.3.1 rid 9 old-rid 5 ports eth1/5 pim
        rid-delete rid 6
        mac-disable vlan 20
    )"});
}

// A download that refreshes some routes and not others.
story downloads() {
    story told = told_in({R"(
        join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
        join vlan 10 group 239.1.1.2 rid 6 ports eth1/2
        join vlan 20 mac 01:00:5e:01:01:01 rid 7 ports eth1/3 pim
    )"});
    told.acts.push_back(call([](peer& peers) { peers.download(RONDEL_DOWNLOAD_COMMENCE); }));
    told.acts.push_back(bundle(R"(
        join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 download epoch 2
        join vlan 10 group 239.1.1.3 rid 8 ports eth1/4 download epoch 2
        join vlan 20 mac 01:00:5e:01:01:01 rid 7 ports eth1/3 pim download epoch 2
    )"));
    told.acts.push_back(call([](peer& peers) { peers.download(RONDEL_DOWNLOAD_END); }));
    told.end.insert(told.end.begin(), bundle("leave vlan 10 group 239.1.1.3 rid 8\nrid-delete rid 8"));
    return told;
}

// An upgrade of a context that is not there has no answer, so the distributor sends none.
act upgrade(tarvik_upgrade_type_t type) {
    return call([=](peer& peers) {
        if (peers.context_exists()) peers.upgrade(type, 1);
    });
}

story upgrades() {
    story told = told_in({"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1"});
    told.acts.push_back(upgrade(TARVIK_UPGRADE_START));
    told.acts.push_back(bundle("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2\nrid-delete rid 5"));
    told.acts.push_back(upgrade(TARVIK_UPGRADE_DONE));
    told.end.insert(told.end.begin(), bundle("leave vlan 10 group 239.1.1.2 rid 6\nrid-delete rid 6"));
    return told;
}

// With `is_cleared`, a MAC snooping disable and the context delete clear the groups instead of the card layer.
story fabric_shared_dis(bool is_cleared) {
    const std::vector<uint32_t> first{eth(1, 1), eth(3, 1)};
    const std::vector<uint32_t> second{eth(3, 7), eth(1, 9)};
    const std::vector<uint32_t> third{eth(2, 1)};
    const std::vector<uint32_t> fourth{eth(4, 1)};
    story told = told_in({"join vlan 20 mac 01:00:5e:01:01:01 rid 5 ports eth1/1,eth3/1 pim"});
    told.acts.push_back(layer3_group(30, "01:00:5e:01:02:03", first));
    told.acts.push_back(layer3_group(31, "01:00:5e:01:02:04", second));
    told.acts.push_back(layer3_group(32, "01:00:5e:01:02:05", third));
    told.acts.push_back(layer3_group(31, "01:00:5e:01:02:04", fourth, 2));
    if (is_cleared) {
        told.acts.push_back(bundle("mac-disable vlan 31"));
        return told;
    }
    told.acts.push_back(layer3_group(32, "01:00:5e:01:02:05", {}, 1));
    told.end.insert(told.end.begin(),
                    {layer3_group(30, "01:00:5e:01:02:03", {}, 1), layer3_group(31, "01:00:5e:01:02:04", {}, 1),
                     release_shared_di(first), release_shared_di(third), release_shared_di(fourth)});
    return told;
}
story fabric_shared_dis_taken_off() { return fabric_shared_dis(false); }
story fabric_shared_dis_cleared() { return fabric_shared_dis(true); }

// The card keeps a (*, G) that is left, to flood on it; a join takes it again.
story kept_groups() {
    return told_in({R"(
        join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
        join vlan 10 group 239.1.1.2 rid 6 ports eth1/2
        join vlan 10 group 239.1.1.2 source 10.0.0.2 rid 7 ports eth1/3
    )",
                    "leave vlan 10 group 239.1.1.1 rid 5\nleave vlan 10 group 239.1.1.2 rid 6",
                    "join vlan 10 group 239.1.1.1 rid 8 ports eth1/4\njoin vlan 10 group 239.1.1.2 rid 6 ports eth1/2",
                    "leave vlan 10 group 239.1.1.1 rid 8\ndisable vlan 10"});
}

story flooding_routes() {
    story told = told_in({R"(
        join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
        join vlan 20 mac 01:00:5e:01:02:03 rid 6 ports eth1/2 pim
    )"});
    told.acts.push_back(flooding_route(1, 10, 5));
    told.acts.push_back(flooding_route(1, 20, 6));
    told.acts.push_back(bundle("rid-delete rid 5\njoin vlan 11 group 239.1.1.9 rid 7 ports eth1/9"));
    told.end.insert(told.end.begin(), bundle("leave vlan 11 group 239.1.1.9 rid 7\nrid-delete rid 7"));
    return told;
}

story crossbar_links() {
    story told = told_in({"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1"});
    const std::vector<std::pair<uint8_t, uint16_t>> all{{0, 1}, {1, 2}, {2, 3}, {7, 31}};
    told.acts.push_back(crossbar(TARVIK_OPC_FABRIN_LINK_ADD, {{0, 1}, {1, 2}}));
    // Under the id of a context that does not exist: its links are stored in context 1's file all the same.
    told.acts.push_back(crossbar(TARVIK_OPC_FABRIN_LINK_ADD, {{2, 3}}, 3));
    told.acts.push_back(crossbar(OPC_CROSSBAR_REMOVE, {{1, 2}}));
    told.acts.push_back({act::erase, 1, {}});
    told.acts.push_back(crossbar(TARVIK_OPC_FABRIN_LINK_ADD, {{7, 31}, {1, 2}}));
    told.acts.push_back(create_one);
    told.end.insert(told.end.begin(), crossbar(OPC_CROSSBAR_REMOVE, all));
    return told;
}

class RoadSweep;

// The links that the card has agree with those that context 1's file keeps, while that is open.
std::string crossbar_links_agree(RoadSweep& sweep);

// A road's story and all that it sets around it. The lives are copies of the test's process, and take the card's
// controls with them.
struct road {
    const char* name;
    story (*told)();
    program which = program::daemon;
    bool keeps_groups = false;
    std::set<uint16_t> vxlan_vlans = {};
    std::string (*also_unsound)(RoadSweep&) = nullptr;
    // Whether the card's own layer takes the road at all.
    bool (*takes)(const card_kind&) = [](const card_kind&) { return true; };
};

// Only a fabric module's card layer makes the MAC groups of layer-3 VLANs.
bool makes_layer3_groups(const card_kind& card) { return card.is_fabric; }

const road roads[] = {
    {"port_channel_members", port_channel_members},
    {"svi_moves", svi_moves},
    {"region_changes", region_changes},
    {"router_ports", router_ports, program::daemon, false, {30}},
    {"vxlan_vlans", vxlan_vlans, program::daemon, false, {30}},
    {"pim_vlans", pim_vlans},
    {"downloads", downloads},
    {"upgrades", upgrades},
    {"fabric_shared_dis", fabric_shared_dis_taken_off, program::daemon, false, {}, nullptr, makes_layer3_groups},
    {"fabric_shared_dis_cleared", fabric_shared_dis_cleared, program::daemon, false, {}, nullptr, makes_layer3_groups},
    {"kept_groups", kept_groups, program::daemon, true},
    {"flooding_routes", flooding_routes},
    {"crossbar_links", crossbar_links, program::host, false, {}, crossbar_links_agree},
};

struct road_case {
    const road* way;
    sweep_case swept;
};

std::ostream& operator<<(std::ostream& out, const road_case& each) {
    return out << each.way->name << ", " << each.swept;
}

std::string name_of(const TestParamInfo<road_case>& each) {
    return std::string(each.param.way->name) + "_" + case_name(each.param.swept);
}

class RoadSweep : public Sweep, public WithParamInterface<road_case> {
public:
    using Sweep::counter;
    using Sweep::peers;
    using Sweep::show;
    using Sweep::store;

protected:
    void SetUp() override {
        const road& way = *GetParam().way;
        inventory().vxlan_vlans = way.vxlan_vlans;
        keep_groups_on_leave(way.keeps_groups);
        story told = way.told();
        told.which = way.which;
        learn(GetParam().swept, std::move(told));
        if (!HasFatalFailure() && takes_nothing()) GTEST_SKIP() << "this card takes none of the road's records";
    }
    void TearDown() override {
        inventory().vxlan_vlans.clear();
        keep_groups_on_leave(false);
    }

    std::string also_unsound() override {
        return GetParam().way->also_unsound ? GetParam().way->also_unsound(*this) : "";
    }
};

// A restart goes on past a stored link that the card refuses, which it counts, and keeps its record for the next one.
std::string crossbar_links_agree(RoadSweep& sweep) {
    // A card that keeps no record of its links, as one whose chip starts empty, has nothing to agree with.
    if (!sweep.peers().context_exists() || !sweep.stores_any(TARVIK_VELL_HG)) return "";
    std::set<std::pair<uint8_t, uint8_t>> stored;
    for (const auto& [key, value] : sweep.store().records(TARVIK_VELL_HG))
        stored.emplace(load<tarvik_vell_hg_key>(key).unit, load<tarvik_vell_hg_key>(key).port);
    std::set<std::pair<uint8_t, uint8_t>> held;
    std::istringstream text(sweep.show(TARVIK_CMD_SHOW_STATISTICS));
    for (std::string line; std::getline(text, line);) {
        unsigned unit = 0;
        unsigned number = 0;
        if (std::sscanf(line.c_str(), "crossbar unit %u link %u", &unit, &number) == 2)
            held.emplace(static_cast<uint8_t>(unit), static_cast<uint8_t>(number));
    }
    const size_t refused = sweep.counter("Number of vell fabrin recover error");
    const bool is_stored = std::includes(stored.begin(), stored.end(), held.begin(), held.end());
    return is_stored && held.size() + refused == stored.size()
               ? ""
               : formatted("the card has %zu crossbar links, the store %zu, of which the card refused %zu\n",
                           held.size(), stored.size(), refused);
}

std::vector<road_case> every_road() {
    std::vector<road_case> all;
    for (const road& way : roads) {
        for (const sweep_case& swept : every_sweep_case()) {
            const bool is_told = is_told_in_this_build(std::string(way.name) + "_" + case_name(swept));
            if (way.takes(card_kind(swept.card)) && is_told) all.push_back({&way, swept});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(, RoadSweep, ValuesIn(every_road()), name_of);

TEST_P(RoadSweep, InTheStory) { sweep_the_story(); }

TEST_P(RoadSweep, InTheRestart) { sweep_the_restart(); }

}  // namespace
}  // namespace harness
