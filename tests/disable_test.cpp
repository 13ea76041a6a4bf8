// Snooping disables, and the clear that a context delete does.

#include "standin/common/chip.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_msg_handlers/install.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Every line ends in a newline, so the results can be strung together and a further command
// appended.
std::string joins(int vlan, const std::vector<const char*>& routes) {
    std::string lines;
    for (const char* const each : routes) lines += formatted("join vlan %d %s\n", vlan, each);
    return lines;
}

// Four are installed and one waits.
std::string ip_routes(int vlan) {
    return joins(vlan, {"group 239.1.1.1 rid 5 ports eth1/1", "group 239.1.1.1 source 10.0.0.1 rid 5",
                        "group 239.1.1.2 source 10.0.0.1 rid 5", "group 239.1.1.2 source 10.0.0.2 rid 5",
                        "group 239.1.1.3 rid 6 ports eth1/2 wait"});
}

// Two are installed and one waits.
std::string mac_groups(int vlan) {
    return joins(vlan, {"mac 01:00:5e:01:02:03 rid 7 ports eth1/3 pim", "mac 01:00:5e:01:02:04 rid 7 pim",
                        "mac 01:00:5e:01:02:05 rid 8 ports eth1/4 pim wait"});
}

// By VLAN, how many routes there are.
using route_counts = std::map<int, int>;

// Lets a test compare the three places that must agree on a route: the chip, the store's records
// and the database in memory.
class Disable : public Embedded {
protected:
    // A VLAN without routes has no entry in the map, so comparing the whole map also proves that
    // no other VLAN has any left.
    route_counts on_chip() {
        route_counts counts;
        for (const auto& [name, route] : chip().routes) ++counts[name.vlan];
        return counts;
    }

    // The VLAN is read as 16 bits from the raw key, at an offset that depends on the file. In the
    // files of waiting routes, four other bytes come before it.
    std::set<int> vlans_in(vell_type file, size_t bd_offset = 0) {
        std::set<int> vlans;
        for (const auto& [key, value] : store().records(file)) vlans.insert(load<uint16_t>(key, bd_offset));
        return vlans;
    }
    std::set<int> vlans_waiting_in(vell_type file) { return vlans_in(file, sizeof(uint32_t)); }

    static tarvik_vlan_entry_t* vlan(uint16_t id) { return tarvik_lookup_dravo_vlan_entry(1, id); }

    // The routes that the database holds in the VLAN, its flooding route too.
    static size_t routes_in_database(uint16_t id) {
        // Null stands for a VLAN that has been forgotten, which counts as no routes.
        const tarvik_vlan_entry_t* const entry = vlan(id);
        if (!entry) return 0;
        size_t count = (entry->hw_ptr ? 1 : 0) + entries_of(entry->group_tree).size();
        for (const tarvik_bd_g_entry_t* g : entries_of(entry->g_tree)) {
            count += (has_own_route(*g) ? 1 : 0) + entries_of(g->s_tree).size();
        }
        return count;
    }
};

TEST_F(Disable, ClearsItsOwnKindInOneVlanOrInAll) {
    boot();
    const std::string routes = ip_routes(10) + ip_routes(11) + mac_groups(20) + mac_groups(21);
    send(routes);
    const std::string listing = chip().listing;
    const store_view stored = store();

    // VLAN 99 was never joined, and disabling it must change nothing.
    send("disable vlan 10\nmac-disable vlan 20\ndisable vlan 99\nmac-disable vlan 99");
    EXPECT_EQ(on_chip(), (route_counts{{11, 4}, {21, 2}}));
    EXPECT_THAT(vlans_in(TARVIK_VELL_SNOOP), ElementsAre(11));
    EXPECT_THAT(vlans_in(TARVIK_VELL_STATIC_MAC), ElementsAre(21));
    EXPECT_THAT(vlans_waiting_in(TARVIK_VELL_PENDING), ElementsAre(11));
    EXPECT_THAT(vlans_waiting_in(TARVIK_VELL_PENDING_MAC), ElementsAre(21));
    // What still waits is the IP group of VLAN 11 and the MAC group of VLAN 21.
    EXPECT_EQ(pending_count(), 2);
    EXPECT_FALSE(vlan(10) || vlan(20));

    // The routes are joined again first, which restores VLANs 10 and 20 and repeats those still
    // present in 11 and 21. A disable without a VLAN then clears its kind in all of them.
    send(routes + "disable");
    EXPECT_EQ(on_chip(), (route_counts{{20, 2}, {21, 2}}));
    EXPECT_EQ(pending_count(), 2);

    send(routes + "mac-disable");
    EXPECT_EQ(on_chip(), (route_counts{{10, 4}, {11, 4}}));
    EXPECT_EQ(pending_count(), 2);

    send("disable");
    EXPECT_EQ(store().route_records(), 0);
    EXPECT_EQ(counter("Total HW entries"), 0);

    // After everything was cleared, the same joins must lead to the same listing as at the start,
    // so nothing left over may alter the outcome.
    send(routes);
    EXPECT_EQ(chip().listing, listing);
    EXPECT_EQ(store().route_records(), stored.route_records());
}

TEST_F(Disable, DropsWaitingRoutesWhateverTheVlanEntrySays) {
    boot();
    // VLAN 10 has no entry. In VLANs 11 and 12 a route waits in the other kind's lookup mode.
    send(R"(join vlan 10 group 239.1.1.3 rid 6 ports eth1/2 wait
            join vlan 10 mac 01:00:5e:01:02:05 rid 6 pim wait)");
    send("disable vlan 10");
    EXPECT_THAT(vlans_waiting_in(TARVIK_VELL_PENDING), IsEmpty());
    EXPECT_THAT(vlans_waiting_in(TARVIK_VELL_PENDING_MAC), ElementsAre(10));
    send("mac-disable");
    EXPECT_EQ(pending_count(), 0);

    // Here the entry exists but its mode belongs to the installed route, not to the one that
    // waits. The closing update of RID 6 would install any waiting route that the disables had
    // missed, giving a VLAN two routes instead of one.
    send(R"(join vlan 11 mac 01:00:5e:01:02:03 rid 5 ports eth1/1 pim
            join vlan 11 group 239.1.1.3 rid 6 wait
            join vlan 12 group 239.1.1.1 rid 5
            join vlan 12 mac 01:00:5e:01:02:05 rid 6 pim wait
            disable vlan 11
            mac-disable vlan 12
            rid-update rid 6)");
    EXPECT_EQ(on_chip(), (route_counts{{11, 1}, {12, 1}}));
    EXPECT_EQ(store().route_records(), 2);
}

TEST_F(Disable, ClearsRoutesThatTheChipHasNotAnswered) {
    boot();
    // Held before the first join, so the disables below meet routes whose outcome is still open.
    hold_answers(true);
    // The replay stores an (S,G) without waiting for its answer.
    send(ip_routes(10) + mac_groups(20) + "join vlan 10 group 239.1.1.4 source 10.0.0.1 rid 6 wait\nrid-update rid 6");
    send("disable\nmac-disable");
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);

    // The answers now arrive for routes that are already gone, and they must not write records for
    // them.
    hold_answers(false);
    settle();
    EXPECT_EQ(store().route_records(), 0);
}

TEST_F(Disable, VlanWithBothKindsChangesModeAndForgetsWhatWasCleared) {
    boot();
    send(ip_routes(10) + mac_groups(10) + "disable vlan 10");
    // 4 IP routes and 2 MAC groups make 6. The IP disable leaves the installed routes of a VLAN in
    // MAC mode alone.
    EXPECT_EQ(on_chip(), (route_counts{{10, 6}})) << "the MAC groups put the VLAN into MAC mode";

    send("mac-disable vlan 10");
    EXPECT_EQ(on_chip(), (route_counts{{10, 4}}));
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), HasSubstr("IP Groups"));
    // Joining the cleared groups again must put them back on the chip. Had the VLAN still
    // remembered them, the count could stay at 4.
    send(mac_groups(10));
    EXPECT_EQ(on_chip(), (route_counts{{10, 6}}));

    // No message leaves a VLAN with MAC groups in IP mode.
    vlan(10)->lookup_mode = TARVIK_LOOKUP_IP;
    send("disable vlan 10");
    EXPECT_EQ(on_chip(), (route_counts{{10, 2}}));
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), HasSubstr("MAC Groups"));
    send(ip_routes(10));
    EXPECT_EQ(on_chip(), (route_counts{{10, 6}}));
}

TEST_F(Disable, TakesTheFloodingRouteAlong) {
    boot();
    send(ip_routes(10) + mac_groups(20));
    for (const uint16_t id : {uint16_t{10}, uint16_t{20}}) {
        // The flooding route is inserted by a direct call, after the joins have created the VLAN's
        // entry and its RIDs.
        ASSERT_EQ(tarvik_insert_igmp_snoop_entry(1, {id, id}, {.rid = 5, .dest_index = 0x2000001}), 0);
    }
    ASSERT_EQ(counter("Total FLODO entries"), 2);

    send("disable vlan 10\nmac-disable vlan 20");
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
    EXPECT_EQ(counter("Total FLODO entries"), 0);
}

// A VLAN in MAC mode that only floods is no business of the IP disable, which must not forget it.
TEST_F(Disable, FloodingRouteOfTheOtherModeWaitsForItsOwnDisable) {
    boot();
    send(joins(20, {"mac 01:00:5e:01:02:03 rid 7 ports eth1/3 pim"}));
    ASSERT_EQ(tarvik_insert_igmp_snoop_entry(1, {20, 20}, {.rid = 7, .dest_index = 0x2000001}), 0);
    // The leave takes the one group away, so the single route counted next is the flooding route.
    send("leave vlan 20 mac 01:00:5e:01:02:03 rid 7 pim\ndisable vlan 20");
    EXPECT_EQ(on_chip(), (route_counts{{20, 1}}));
    // The entry must outlive the IP disable, since the MAC disable finds the flooding route
    // through it.
    EXPECT_NE(vlan(20), nullptr);

    send("mac-disable vlan 20");
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
    EXPECT_EQ(vlan(20), nullptr);
}

// Each route of the VLAN in turn, its flooding route too, is the one whose delete the chip refuses. The routes come
// back as before, and the next disable takes them all.
TEST_F(Disable, GoesOnPastAChipThatRefusesADeleteAndKeepsThatRouteForTheNextDisable) {
    boot();
    const struct {
        uint16_t vlan;
        std::string routes;
        std::string disable;
        // Counts the flooding route too: 4 + 1 for the IP routes and 2 + 1 for the MAC groups.
        int installed;
    } kinds[] = {{10, ip_routes(10), "disable vlan 10", 5}, {20, mac_groups(20), "mac-disable vlan 20", 3}};
    for (const auto& kind : kinds) {
        const auto join = [&] {
            send(kind.routes);
            ASSERT_EQ(tarvik_insert_igmp_snoop_entry(1, {kind.vlan, kind.vlan}, {.rid = 5, .dest_index = 0x2000001}),
                      0);
        };
        for (int nth = 1; nth <= kind.installed; ++nth) {
            SCOPED_TRACE(formatted("vlan %d, delete %d refused", kind.vlan, nth));
            join();
            const std::string listing = chip().listing;
            // Armed after the joins, so that nth counts the requests of the disable alone.
            fail(fault::chip_request, nth);
            send(kind.disable);
            // Proves that the disable really made an nth request. Without this, a round in which
            // nothing was refused could pass unnoticed.
            EXPECT_TRUE(stop_failing(fault::chip_request));
            EXPECT_THAT(take_log(), HasSubstr("_disable_msg: returned err 0x820003"));
            // The disable carries on after the refusal, so of five routes four are gone. Chip,
            // store and database must all still hold the refused one, or the next disable could
            // not find it.
            EXPECT_EQ(on_chip(), (route_counts{{kind.vlan, 1}}));
            EXPECT_EQ(store().route_records(), 1);
            EXPECT_EQ(routes_in_database(kind.vlan), 1);

            // Joined on top of the route left over, the routes must give the same listing as
            // before the refusal.
            join();
            EXPECT_EQ(chip().listing, listing);
            send(kind.disable);
            EXPECT_THAT(chip().routes, IsEmpty());
            EXPECT_EQ(store().route_records(), 0);
            EXPECT_EQ(vlan(kind.vlan), nullptr);
            EXPECT_EQ(counter("Total FLODO entries"), 0);
            EXPECT_EQ(counter("Total HW entries"), 0);
        }
    }
}

// The VLAN goes on in the lookup mode of the routes that it still forwards by; the refused one waits for its own
// kind's next disable.
TEST_F(Disable, RouteThatTheChipKeptInAVlanWithBothKindsGoesWithTheNextDisableOfItsKind) {
    boot();
    send(ip_routes(10) + mac_groups(10));
    fail(fault::chip_request);
    send("mac-disable vlan 10");
    // One of the two MAC groups is refused and stays beside the 4 IP routes. They decide the mode,
    // so the IP disable that follows can clear them.
    EXPECT_EQ(on_chip(), (route_counts{{10, 5}}));
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), HasSubstr("IP Groups"));

    send("disable vlan 10");
    EXPECT_EQ(on_chip(), (route_counts{{10, 1}}));
    EXPECT_THAT(show(TARVIK_CMD_SHOW_SNOOPING), HasSubstr("MAC Groups"));
    send("mac-disable vlan 10");
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
    EXPECT_EQ(vlan(10), nullptr);
}

// A card that keeps a group which is left, to flood on it, lets the group go with the VLAN's snooping or with its
// context. A second delete that the card refuses leaves a group that it keeps, for the next disable.
TEST_F(Disable, TakesGroupsThatTheCardKeepsOffTheChip) {
    boot();
    keep_groups_on_leave(true);
    // The second group is left again before the disable, but this card keeps it, so the disable
    // has two groups to take off.
    const std::string routes = joins(10, {"group 239.1.1.1 rid 5 ports eth1/1", "group 239.1.1.2 rid 5"}) +
                               "leave vlan 10 group 239.1.1.2 rid 5";
    for (const unsigned refused : {0U, 2U}) {
        SCOPED_TRACE(formatted("delete %u refused", refused));
        send(routes);
        if (refused != 0) fail(fault::chip_request, refused);
        send("disable vlan 10");
        if (refused != 0) {
            EXPECT_EQ(chip().routes.at({10, "239.1.1.1"}).index, standin::null_index);
            EXPECT_EQ(store().route_records(), 1);
            send("disable vlan 10");
        }
        EXPECT_THAT(chip().routes, IsEmpty());
        EXPECT_EQ(store().route_records(), 0);
        EXPECT_EQ(vlan(10), nullptr);
    }

    // Messages now go to context 2, and its delete has to take off the group that was left as well
    // as the one still joined.
    peers().context = 2;
    peers().create_context(2);
    send(routes);
    peers().delete_context(2);
    EXPECT_THAT(chip().routes, IsEmpty());
}

TEST_F(Disable, ClearsRestoredRoutesAndFreesTheirHolders) {
    const std::string routes = ip_routes(10) + mac_groups(20);
    earlier_life([&] {
        boot();
        send(routes);
    });
    start();
    // Counted after the restart, so it includes the holders that the restored routes brought
    // along.
    const size_t blocks = tracked_blocks();

    send("disable\nmac-disable");
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);

    // A live MAC group needs no holder of its own.
    send(routes);
    // The difference of 2 matches the two installed MAC groups of VLAN 20: restored, each had a
    // holder, and joined live they have none.
    EXPECT_EQ(tracked_blocks(), blocks - 2);
}

TEST_F(Disable, ContextDeleteClearsBothKindsOfThatContextOnly) {
    boot();
    const std::string routes =
        ip_routes(10) + mac_groups(10) + ip_routes(11) + "join vlan 12 group 239.1.1.3 rid 6 wait";
    send(routes);
    const std::string listing = chip().listing;
    const size_t records = store().route_records();
    const size_t blocks = tracked_blocks();

    peers().context = 2;
    // The last answered round shows that the unanswered one left nothing behind that disturbs a
    // new context.
    for (const bool is_unanswered : {false, true, false}) {
        SCOPED_TRACE(is_unanswered ? "unanswered" : "answered");
        peers().create_context(2);
        hold_answers(is_unanswered);
        send(routes);
        // Each context has 4 + 2 routes in VLAN 10 and 4 in VLAN 11, and two contexts make 20. The
        // waiting routes are not on the chip.
        EXPECT_THAT(chip().routes, SizeIs(20));

        peers().delete_context(2);
        // The held answers are let go after the context went, so they arrive for routes whose
        // context no longer exists.
        hold_answers(false);
        settle();
        EXPECT_EQ(chip().listing, listing);
        EXPECT_EQ(store().route_records(2), 0);
        EXPECT_EQ(store().route_records(1), records);
        // Counted before context 2 was first created, so the context's own memory has to be given
        // back as well as that of its routes.
        EXPECT_EQ(tracked_blocks(), blocks);
    }
}

}  // namespace
}  // namespace harness
