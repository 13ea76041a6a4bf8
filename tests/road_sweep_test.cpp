// The failure sweep over the roads that its story does not take: port-channel members, SVI moves, region changes,
// router ports, VXLAN VLANs and their retry, PIM VLANs, downloads, upgrades, a fabric module's shared DIs, a card that
// keeps left groups, flooding routes and crossbar links. Each road is a short story of its own, swept on the cards that
// take it by each kind of failure, in the story and in the restart after it, and judged as the failure sweep judges.

#include <algorithm>
#include <sstream>

#include "standin/host/opcodes.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_fm_dest_index/shared_di.h"
#include "tarvik_msg_handlers/answers.h"
#include "tarvik_msg_handlers/install.h"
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

story upgrades() {
    story told = told_in({"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1"});
    told.acts.push_back(call([](peer& peers) { peers.upgrade(TARVIK_UPGRADE_START, 1); }));
    told.acts.push_back(bundle("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2\nrid-delete rid 5"));
    told.acts.push_back(call([](peer& peers) { peers.upgrade(TARVIK_UPGRADE_DONE, 1); }));
    told.end.insert(told.end.begin(), bundle("leave vlan 10 group 239.1.1.2 rid 6\nrid-delete rid 6"));
    return told;
}

// The card layer's MAC groups of layer-3 VLANs, on DIs shared by the groups behind the same modules.
act layer3_group(uint16_t vlan, const std::string& address, const std::vector<uint32_t>& to, uint8_t is_delete = 0) {
    return call([=](peer&) {
        const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, mac(address)};
        // As a peer does, it asks once more for what was not done.
        if (!tarvik_fm_l3_vlan_mac_update(&group, to, {}, vlan, 1, false, is_delete))
            tarvik_fm_l3_vlan_mac_update(&group, to, {}, vlan, 1, false, is_delete);
    });
}

// The card layer gives back every reference that its adds took on the shared DI of these ports, as it does once it
// has deleted the groups on it: a delete takes the group off and leaves the references to the card layer.
act release_shared_di(const std::vector<uint32_t>& to) {
    return call([=](peer&) {
        uint32_t error = 0;
        bool is_new = false;
        tarvik_di_t* const di = tarvik_fm_create_di_by_phy_ports(to, &error, &is_new);
        if (!di || error != 0) return;
        while (di->ref_count > 1) tarvik_fm_release_di(di);
        tarvik_fm_release_di(di);
    });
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

// A link to unit 1 of slot 22, as the link manager sends it.
byte_buffer links_event(const std::vector<std::pair<uint8_t, uint16_t>>& links) {
    byte_buffer array(TLV_ARRAY_HEADER_SIZE + links.size() * tlv_size_get(sizeof(tarvik_xlink_info_t)));
    for (const auto& [unit, number] : links) {
        tarvik_xlink_info_t link{.lunit = unit, .rslot = 21, .runit = 1, .hglink = number};
        tlv_array_add_tlv(array, FABRIN_TLV_LINK, bytes_of(link));
    }
    return array;
}

// The link manager sends again an event that was refused: the links before the refused one are applied, and their
// records wait for the next commit.
act crossbar(uint32_t opcode, const std::vector<std::pair<uint8_t, uint16_t>>& links, uint16_t context = 1) {
    return {act::call, context, {}, [=](peer& peers) {
                for (int tries = 0; tries < 2; ++tries) {
                    const auto status =
                        read_plain<int32_t>(peers.ask(TARVIK_SAP_SYSTEM, opcode, links_event(links)).payload);
                    if (status == 0) return;
                }
            }};
}

story crossbar_links() {
    story told = told_in({"join vlan 10 group 239.1.1.1 rid 5 ports eth1/1"});
    told.which = program::host;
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

struct road {
    const char* name;
    std::vector<const char*> cards;
    story (*told)();
    bool keeps_groups = false;
};

const road roads[] = {
    {"port_channel_members", {"line", "k5z"}, port_channel_members},
    {"svi_moves", {"line"}, svi_moves},
    {"region_changes", {"line"}, region_changes},
    {"router_ports", {"line", "corvet-line", "k5z"}, router_ports},
    {"vxlan_vlans", {"line", "corvet-line"}, vxlan_vlans},
    {"pim_vlans", {"line", "k5z"}, pim_vlans},
    {"downloads", {"line"}, downloads},
    {"upgrades", {"line"}, upgrades},
    {"fabric_shared_dis", {"fabric", "pelmo2"}, fabric_shared_dis_taken_off},
    {"fabric_shared_dis_cleared", {"fabric", "pelmo2"}, fabric_shared_dis_cleared},
    {"kept_groups", {"line"}, kept_groups, true},
    {"flooding_routes", {"line", "k5z"}, flooding_routes},
    {"crossbar_links", {"line", "corvet-line"}, crossbar_links},
};

struct road_case {
    const road* way;
    sweep_case swept;
};

std::ostream& operator<<(std::ostream& out, const road_case& each) {
    return out << each.way->name << ", " << each.swept;
}

std::string name_of(const TestParamInfo<road_case>& each) {
    std::string name =
        std::string(each.param.way->name) + "_" + kind_name(each.param.swept.kind) + "_on_" + each.param.swept.card;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

class RoadSweep : public Sweep, public WithParamInterface<road_case> {
protected:
    void SetUp() override {
        // The lives are copies of this process, and take the card's controls with them.
        inventory().vxlan_vlans = {30};
        keep_groups_on_leave(GetParam().way->keeps_groups);
        learn(GetParam().swept, GetParam().way->told());
    }
    void TearDown() override {
        inventory().vxlan_vlans.clear();
        keep_groups_on_leave(false);
    }

    // The links that the card has agree with those that context 1's file keeps, while that is open. A restart goes on
    // past a stored link that the card refuses, which it counts, and keeps its record for the next one.
    std::string also_unsound() override {
        if (GetParam().way->told != crossbar_links || !peers().context_exists()) return "";
        std::set<std::pair<uint8_t, uint8_t>> stored;
        for (const auto& [key, value] : store().records(TARVIK_VELL_HG))
            stored.emplace(load<tarvik_vell_hg_key>(key).unit, load<tarvik_vell_hg_key>(key).port);
        std::set<std::pair<uint8_t, uint8_t>> held;
        std::istringstream text(show(TARVIK_CMD_SHOW_STATISTICS));
        for (std::string line; std::getline(text, line);) {
            unsigned unit = 0;
            unsigned number = 0;
            if (std::sscanf(line.c_str(), "crossbar unit %u link %u", &unit, &number) == 2)
                held.emplace(static_cast<uint8_t>(unit), static_cast<uint8_t>(number));
        }
        const size_t refused = counter("Number of vell fabrin recover error");
        const bool is_stored = std::includes(stored.begin(), stored.end(), held.begin(), held.end());
        return is_stored && held.size() + refused == stored.size()
                   ? ""
                   : formatted("the card has %zu crossbar links, the store %zu, of which the card refused %zu\n",
                               held.size(), stored.size(), refused);
    }
};

std::vector<road_case> every_road() {
    std::vector<road_case> all;
    for (const road& way : roads) {
        for (const fault kind : swept_failures) {
            for (const char* card : way.cards) all.push_back({&way, {kind, card}});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(, RoadSweep, ValuesIn(every_road()), name_of);

TEST_P(RoadSweep, InTheStory) { sweep_the_story(); }

TEST_P(RoadSweep, InTheRestart) { sweep_the_restart(); }

}  // namespace
}  // namespace harness
