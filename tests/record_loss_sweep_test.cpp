// Loses each stored record in turn, erased or with a damaged value, before a restart. Whatever cannot come back, the
// chip forwards no route to the ports of a list that it was not joined on: not after the restart, not once a new list
// takes the lowest free index, and once the distributor has taken everything apart chip, allocator and store hold
// what a fresh create holds.

#include <algorithm>

#include "tests/support/scenario.h"
#include "tests/support/sweep.h"

namespace harness {
namespace {

struct record_loss {
    const char* card;
    vell_type file;
    loss how;
};

std::string name_of(const TestParamInfo<record_loss>& each) {
    std::string name = formatted("%s_records_of_file_%u_on_%s", each.param.how == loss::erased ? "erased" : "damaged",
                                 each.param.file, each.param.card);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::ostream& operator<<(std::ostream& out, const record_loss& each) {
    return out << (each.how == loss::erased ? "erased" : "damaged") << " records of file " << each.file << " on "
               << each.card;
}

// A list that the restart has not seen, which takes the lowest index that nothing reserves.
constexpr const char* new_list = "join vlan 30 group 239.30.0.1 rid 60 ports eth1/44\n";

// The first bundle of the story with every record type, context 2, and a flooding route in each: every type of
// record, alternates, waiting routes and flooding routes included. The new list comes last.
story record_loss_story() {
    const std::string first = every_record_type_lines().front();
    story told;
    told.acts = {{act::create, 1, {}},
                 {act::create, 2, {}},
                 {act::bundle, 1, records_of(first)},
                 {act::bundle, 2, records_of(second_context)},
                 {act::retry, 1, {}},
                 flooding_route(1, 10, 2),
                 flooding_route(2, 10, 31),
                 {act::bundle, 1, records_of(new_list)}};
    context_story in_first;
    in_first.add(first);
    in_first.add(new_list);
    context_story in_second;
    in_second.add(second_context);
    told.end = take_apart_both(in_first, in_second);
    return told;
}

class RecordLossSweep : public Sweep, public WithParamInterface<record_loss> {
protected:
    void SetUp() override { learn({fault::allocation, GetParam().card}, record_loss_story()); }
};

std::vector<record_loss> every_loss() {
    std::vector<record_loss> all;
    for (const loss how : {loss::erased, loss::damaged}) {
        for (const char* card : {"line", "corvet-line", "k5z", "fabric", "pelmo2"}) {
            for (const vell_type file :
                 {TARVIK_VELL_DRAVO, TARVIK_VELL_SNOOP, TARVIK_VELL_PENDING, TARVIK_VELL_STATIC_MAC,
                  TARVIK_VELL_PENDING_MAC, TARVIK_VELL_HG, TARVIK_VELL_OIF, TARVIK_VELL_DI, TARVIK_VELL_PROXY_NH_ID,
                  TARVIK_VELL_GLOBAL, TARVIK_VELL_VXLAN_DI, TARVIK_VELL_MET, TARVIK_VELL_DI_PD_INFO,
                  TARVIK_VELL_VXLAN_ENCAP, TARVIK_VELL_VXLAN_VLAN_DB}) {
                all.push_back({card, file, how});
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

}  // namespace
}  // namespace harness
