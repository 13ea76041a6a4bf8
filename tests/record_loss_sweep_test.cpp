// Loses each stored record in turn, erased or with a damaged value, before a restart. Whatever cannot come back, the
// chip forwards no route to the ports of a list that it was not joined on: not after the restart, not once a new list
// takes the lowest free index, and once the distributor has taken everything apart chip, allocator and store hold
// what a fresh create holds.

#include <algorithm>

#include "standin/host/opcodes.h"
#include "tarvik_vell/files.h"
#include "tests/support/card_calls.h"
#include "tests/support/distributor.h"
#include "tests/support/scenario.h"
#include "tests/support/sweep.h"

namespace harness {
namespace {

struct record_loss {
    const char* card;
    vell_type file;
    loss how;
};

// As the store names the file, without its context; the list of contexts has a file of its own.
std::string file_name(vell_type file) {
    const char* const name = tarvik_vell_file_name(file, 1);
    if (!name) return "contexts";
    std::string text = name;
    return text.substr(0, text.rfind("_dravo_"));
}

std::string name_of(const TestParamInfo<record_loss>& each) {
    std::string name = formatted("%s_records_of_%s_on_%s", each.param.how == loss::erased ? "erased" : "damaged",
                                 file_name(each.param.file).c_str(), each.param.card);
    return test_name(name);
}

std::ostream& operator<<(std::ostream& out, const record_loss& each) {
    return out << (each.how == loss::erased ? "erased" : "damaged") << " records of " << file_name(each.file) << " on "
               << each.card;
}

// A list that the restart has not seen, which takes the lowest index that nothing reserves.
constexpr const char* new_list = "join vlan 30 group 239.30.0.1 rid 60 ports eth1/44\n";

// RIDs whose index the card refuses to take back: one that no route uses, and one whose route's delete is refused too.
constexpr const char* refused_later = R"(
    join vlan 15 group 239.5.5.1 rid 50 ports eth1/40
    join vlan 15 group 239.5.5.2 rid 51 ports eth1/41
    leave vlan 15 group 239.5.5.2 rid 51
)";

// Routes of a VXLAN VLAN, which only the corvet family takes, two so that the VLAN outlives the loss of either record.
constexpr uint16_t vxlan_vlan = 31;
constexpr const char* vxlan_routes = R"(
    join vlan 31 group 239.31.0.1 rid 61 ports eth1/45
    join vlan 31 group 239.31.0.2 rid 62 ports eth1/46
)";

// A RID delete whose requests the card refuses: the deletes of the routes on it, and the index's release.
act refused_rid_delete(uint32_t rid) {
    return {act::call, 1, {}, [=](peer& peers) {
                fail(fault::chip_request, 1, from_then_on);
                peers.send(records_of(formatted("rid-delete rid %u", rid)));
                stop_failing(fault::chip_request);
            }};
}

// The modules behind the layer-3 groups, two of them on one shared DI.
const std::vector<uint32_t> behind_first{eth(1, 5), eth(3, 5)};
const std::vector<uint32_t> behind_second{eth(2, 5)};
const crossbar_links links{{0, 1}, {1, 2}};

// The first bundle of the story with every record type, context 2, and a flooding route in each: every type of
// record, alternates, waiting routes and flooding routes included; indices that the card refused to take back and
// the kept DI of a deleted RID; routes of a VXLAN VLAN; the MAC groups of layer-3 VLANs on a fabric module, on shared
// DIs; crossbar links on the host. The new list comes last.
story record_loss_story(const card_kind& card) {
    const std::string first = every_record_type_lines().front();
    story told;
    told.which = program::host;
    told.acts = {{act::create, 1, {}},
                 {act::create, 2, {}},
                 {act::bundle, 1, records_of(first)},
                 {act::bundle, 2, records_of(second_context)},
                 {act::retry, 1, {}},
                 flooding_route(1, 10, 2),
                 flooding_route(2, 10, 31),
                 {act::bundle, 1, records_of(refused_later)},
                 {act::bundle, 1, records_of(vxlan_routes)},
                 refused_rid_delete(51),
                 refused_rid_delete(50),
                 crossbar(TARVIK_OPC_FABRIN_LINK_ADD, links)};
    if (card.is_fabric) {
        told.acts.push_back(layer3_group(40, "01:00:5e:02:00:01", behind_first));
        told.acts.push_back(layer3_group(40, "01:00:5e:02:00:02", behind_first));
        told.acts.push_back(layer3_group(41, "01:00:5e:02:00:01", behind_second));
        told.end = {layer3_group(40, "01:00:5e:02:00:01", {}, 1), layer3_group(40, "01:00:5e:02:00:02", {}, 1),
                    layer3_group(41, "01:00:5e:02:00:01", {}, 1), release_shared_di(behind_first),
                    release_shared_di(behind_second)};
    }
    told.acts.push_back({act::bundle, 1, records_of(new_list)});
    told.end.push_back(crossbar(OPC_CROSSBAR_REMOVE, links));
    context_story in_first;
    for (const char* lines : {first.c_str(), refused_later, vxlan_routes, new_list}) in_first.add(lines);
    context_story in_second;
    in_second.add(second_context);
    for (act& step : take_apart_both(in_first, in_second)) told.end.push_back(std::move(step));
    return told;
}

class RecordLossSweep : public Sweep, public WithParamInterface<record_loss> {
protected:
    void SetUp() override {
        inventory().vxlan_vlans = {vxlan_vlan};
        learn({fault::allocation, GetParam().card}, record_loss_story(card_kind(GetParam().card)));
    }
    void TearDown() override { inventory().vxlan_vlans.clear(); }
};

std::vector<record_loss> every_loss() {
    std::vector<record_loss> all;
    for (const loss how : {loss::erased, loss::damaged}) {
        for (const char* card : every_card) {
            for (const vell_type file :
                 {TARVIK_VELL_DRAVO, TARVIK_VELL_SNOOP, TARVIK_VELL_PENDING, TARVIK_VELL_STATIC_MAC,
                  TARVIK_VELL_PENDING_MAC, TARVIK_VELL_HG, TARVIK_VELL_OIF, TARVIK_VELL_DI, TARVIK_VELL_PROXY_NH_ID,
                  TARVIK_VELL_GLOBAL, TARVIK_VELL_VXLAN_DI, TARVIK_VELL_MET, TARVIK_VELL_DI_PD_INFO,
                  TARVIK_VELL_VXLAN_ENCAP, TARVIK_VELL_VXLAN_VLAN_DB}) {
                const record_loss each{card, file, how};
                if (is_told_in_this_build(name_of({each, 0}))) all.push_back(each);
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(, RecordLossSweep, ValuesIn(every_loss()), name_of);

TEST_P(RecordLossSweep, BeforeARestart) {
    std::set<uint32_t> by_keys;
    // The card gives a new id where the record of one is lost.
    if (GetParam().file == TARVIK_VELL_PROXY_NH_ID) by_keys.insert(vell_service_id(GetParam().file, 1));
    sweep_the_losses(GetParam().file, GetParam().how, by_keys);
}

// The story leaves each kind of DI record that the card keeps, so that the sweep loses each of them: fabric modules'
// shared DIs, indices that the card refused to take back, and the kept DIs of deleted RIDs.
class RecordLossStory : public Sweep, public WithParamInterface<const char*> {};

INSTANTIATE_TEST_SUITE_P(, RecordLossStory, ValuesIn(every_card), named_as_card);

TEST_P(RecordLossStory, KeepsEveryKindOfIndexRecord) {
    const card_kind card(GetParam());
    learn({fault::allocation, GetParam()}, record_loss_story(card));
    std::set<uint32_t> kinds;
    for (const auto& [key, value] : told().records(TARVIK_VELL_DI))
        kinds.insert(load<tarvik_vell_di_key>(key).key_type);
    if (card.takes_ip_routes) {
        EXPECT_THAT(kinds, IsSupersetOf({TARVIK_VELL_KEY_UNRELEASED_INDEX, TARVIK_VELL_KEY_KEPT_DI}));
    }
    if (card.is_fabric) {
        EXPECT_THAT(kinds, Contains(TARVIK_VELL_KEY_SHARED_DI));
    }
}

}  // namespace
}  // namespace harness
