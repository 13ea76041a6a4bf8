// A VLAN's lookup once its last MAC group has gone. A restart rebuilds the VLAN from its IP routes alone, so the live
// VLAN is looked up by IP again too: its IP routes are shown, and the IP snooping disable takes them off the chip,
// whether or not a restart came between.

#include "tarvik_l2_db/vlans.h"
#include "tarvik_wire/commands.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

constexpr const char* story = R"(join vlan 10 mac 01:00:5e:01:02:03 rid 7 ports eth1/5 pim
                                 join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
                                 rid-delete rid 7)";

class LookupMode : public Embedded, public WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(, LookupMode, Bool(),
                         [](const auto& each) { return each.param ? "after_a_restart" : "live"; });

TEST_P(LookupMode, VlanWhoseLastMacGroupWentIsLookedUpByIpAgain) {
    if (GetParam()) {
        earlier_life([&] {
            boot();
            send(story);
        });
        start();
    } else {
        boot();
        send(story);
    }
    ASSERT_EQ(chip().to({10, "01:00:5e:01:02:03"}), "no route");
    const tarvik_vlan_entry_t* const vlan = tarvik_lookup_dravo_vlan_entry(1, 10);
    ASSERT_NE(vlan, nullptr);
    EXPECT_EQ(vlan->lookup_mode, TARVIK_LOOKUP_IP);
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), HasSubstr("239.1.1.1"));

    send("disable vlan 10");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "no route");
    EXPECT_THAT(chip().findings, IsEmpty());
}

}  // namespace
}  // namespace harness
