// The failure sweep of a story of two contexts, in the story and in the restart after it, by every kind of failure in
// every way on every card.

#include "tests/support/scenario.h"
#include "tests/support/sweep.h"

namespace harness {
namespace {

std::string name_of(const TestParamInfo<sweep_case>& each) { return case_name(each.param); }

// RIDs, a VLAN and MAC snooping go while routes still use them. The new route's alternate is a RID that goes. The
// routes of VLAN 14 are still on the chip when their context is deleted.
constexpr const char* deletes_in_use = R"(
    join vlan 14 group 239.4.4.1 rid 45 ports eth1/36
    join vlan 14 group 239.4.4.1 source 10.0.4.1 rid 46 ports eth1/37
    join vlan 10 group 239.1.1.4 rid 9 ports eth1/11 alt-rid 3
    rid-delete rid 2
    rid-delete rid 3
    disable vlan 10
    mac-disable vlan 20
)";

// Context 1 made anew, beside the DIs that the old one left: rid 6 still has one.
constexpr const char* context_anew = R"(
    router-ports ports eth1/47
    join vlan 13 group 239.3.3.1 rid 41 ports eth1/31,eth3/31
    join vlan 13 group 239.3.3.1 source 10.0.3.1 rid 6 ports eth1/7
    join vlan 13 group 239.3.3.2 rid 43 ports eth4/33 wait
    join vlan 13 group 239.3.3.3 rid 44 ports eth1/34 alt-rid 0x8000002c alt-ports eth1/35
    join vlan 23 mac 01:00:5e:03:03:01 rid 42 ports eth5/32 pim
)";

constexpr const char* second_context_later = R"(
    leave vlan 10 group 239.2.2.1 source 10.0.2.1 rid 32
    rid-update rid 34
)";

story of_two_contexts() {
    story told;
    const std::vector<std::string> first = every_record_type_lines();
    const std::vector<std::vector<record>> bundles = every_record_type();
    told.acts = {{act::create, 1, {}},
                 {act::create, 2, {}},
                 {act::bundle, 1, bundles[0]},
                 {act::bundle, 2, records_of(second_context)},
                 {act::retry, 1, {}},
                 {act::bundle, 1, bundles[1]},
                 {act::bundle, 1, bundles[2]},
                 {act::bundle, 1, records_of(deletes_in_use)},
                 {act::erase, 1, {}},
                 {act::create, 1, {}},
                 {act::bundle, 1, records_of(context_anew)},
                 {act::bundle, 2, records_of(second_context_later)},
                 {act::retry, 1, {}}};
    context_story in_first;
    for (const std::string& lines : first) in_first.add(lines);
    for (const char* lines : {deletes_in_use, context_anew}) in_first.add(lines);
    context_story in_second;
    in_second.add(second_context);
    told.end = take_apart_both(in_first, in_second);
    return told;
}

class FailureSweep : public Sweep, public WithParamInterface<sweep_case> {
protected:
    void SetUp() override { learn(GetParam(), of_two_contexts()); }
};

std::vector<sweep_case> told_here() {
    std::vector<sweep_case> all = every_sweep_case();
    std::erase_if(all, [](const sweep_case& each) { return !is_told_in_this_build(case_name(each)); });
    return all;
}

INSTANTIATE_TEST_SUITE_P(, FailureSweep, ValuesIn(told_here()), name_of);

TEST_P(FailureSweep, InTheStory) { sweep_the_story(); }

TEST_P(FailureSweep, InTheRestart) { sweep_the_restart(); }

}  // namespace
}  // namespace harness
