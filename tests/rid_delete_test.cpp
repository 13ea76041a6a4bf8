// RID deletes that the chip does not go along with, and routes that name a deleted RID as their alternate.

#include <sstream>

#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/rids.h"
#include "tarvik_msg_handlers/install.h"
#include "tarvik_vell/layouts.h"
#include "tests/support/fixtures.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

class RidDeletes : public Embedded {
protected:
    // Once the distributor has taken everything apart.
    void expect_nothing_left() {
        const chip_view now = chip();
        EXPECT_THAT(now.routes, IsEmpty());
        EXPECT_EQ(now.indices_in_use, 0);
        EXPECT_THAT(now.findings, IsEmpty());
        EXPECT_EQ(store().route_records(), 0);
        for (const vell_type type : {TARVIK_VELL_DI, TARVIK_VELL_OIF, TARVIK_VELL_PENDING}) {
            EXPECT_THAT(store().records(type), IsEmpty()) << "file " << type;
        }
        EXPECT_EQ(tarvik_get_di_db_entry_count(), 0);
    }
};

struct kept_route {
    const char* kind;
    route_name name;
    const char* join;
};
void PrintTo(const kept_route& route, std::ostream* out) { *out << route.kind; }

class RouteThatTheChipKeeps : public RidDeletes, public WithParamInterface<kept_route> {};
INSTANTIATE_TEST_SUITE_P(
    , RouteThatTheChipKeeps,
    Values(kept_route{"group", {10, "239.1.1.1"}, "join vlan 10 group 239.1.1.1"},
           kept_route{"source", {10, "239.1.1.1", "10.0.0.9"}, "join vlan 10 group 239.1.1.1 source 10.0.0.9"},
           kept_route{"mac_group", {20, "01:00:5e:01:02:03"}, "join vlan 20 mac 01:00:5e:01:02:03 pim"}),
    [](const auto& each) { return each.param.kind; });

// Had its lists gone, the next list would get their index, and the route would forward to that list's ports.
TEST_P(RouteThatTheChipKeeps, KeepsItsListsUntilTheRidDeleteIsRepeated) {
    const route_name& route = GetParam().name;
    earlier_life([&] {
        boot();
        send(std::string(GetParam().join) + " rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3");
        fail(fault::chip_request);
        send("rid-delete rid 5");
        EXPECT_TRUE(stop_failing(fault::chip_request));
        EXPECT_THAT(take_log(), HasSubstr("Routes on oiflist 5 are still on the chip; its dest indices stay."));
        EXPECT_EQ(chip().indices_in_use, 2);

        send("join vlan 30 group 239.1.1.9 rid 6 ports eth1/2");
        const chip_view now = chip();
        EXPECT_EQ(now.to(route), "eth1/1");
        EXPECT_EQ(now.to({30, "239.1.1.9"}), "eth1/2");
        EXPECT_THAT(now.findings, IsEmpty());
    });

    start();
    EXPECT_EQ(chip().to(route), "eth1/1");
    EXPECT_THAT(chip().findings, IsEmpty());

    send("rid-delete rid 5");
    EXPECT_EQ(chip().to(route), "no route");
    send("leave vlan 30 group 239.1.1.9 rid 6\n rid-delete rid 6");
    expect_nothing_left();
}

// The kept lists are no longer the RID's: a join that reuses the number makes a new one, and the old route goes on
// forwarding to its own ports on its own index, also after a restart, until a RID delete takes it off.
TEST_F(RidDeletes, NumberOfAListThatTheChipKeepsMakesANewListForTheNextJoin) {
    const route_name old_route{10, "239.1.1.1"};
    const route_name new_route{11, "239.1.1.9"};
    earlier_life([&] {
        boot();
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3");
        fail(fault::chip_request);
        send("rid-delete rid 5");
        EXPECT_TRUE(stop_failing(fault::chip_request));
        EXPECT_EQ(tarvik_di_index_db_find(5), nullptr);

        send("join vlan 11 group 239.1.1.9 rid 5 ports eth1/9");
        EXPECT_EQ(chip().to(new_route), "eth1/9");
        EXPECT_EQ(chip().routes.at(new_route).index, 0x2000003);
        EXPECT_EQ(chip().to(old_route), "eth1/1");
        EXPECT_THAT(chip().findings, IsEmpty());
    });

    start();
    EXPECT_THAT(take_log(), Not(HasSubstr("OIFLIST")));
    EXPECT_EQ(chip().to(old_route), "eth1/1");
    EXPECT_EQ(chip().to(new_route), "eth1/9");
    EXPECT_THAT(chip().findings, IsEmpty());
    send("join vlan 12 group 239.1.1.7 rid 7 ports eth1/7");
    EXPECT_EQ(chip().routes.at({12, "239.1.1.7"}).index, 0x2000004);

    send("leave vlan 11 group 239.1.1.9 rid 5\n rid-delete rid 5");
    EXPECT_EQ(chip().to(old_route), "no route");
    EXPECT_EQ(chip().to({12, "239.1.1.7"}), "eth1/7");
    send("leave vlan 12 group 239.1.1.7 rid 7\n rid-delete rid 7");
    expect_nothing_left();
}

struct flooding_road {
    const char* name;
    bool is_refused;  // the flooding route's first delete
};
void PrintTo(const flooding_road& road, std::ostream* out) { *out << road.name; }

class FloodingRouteOfTheDeletedRid : public RidDeletes, public WithParamInterface<flooding_road> {
protected:
    // As the card layer installs one, or as a RID update replays one that waited.
    void install_flooding_route() {
        const tarvik_route_key_t key{.bd = 10, .vlan = 10};
        if (std::string(GetParam().name).starts_with("installed")) {
            ASSERT_EQ(tarvik_insert_igmp_snoop_entry(1, key, {.rid = 5, .dest_index = 0x2000001}), 0);
            return;
        }
        ASSERT_EQ(tarvik_rid_insert_bd_gs_entry(1, key.bd, key.vlan, 0, 0, {.rid = 5}), 0);
        send("rid-update rid 5");
    }
};
INSTANTIATE_TEST_SUITE_P(, FloodingRouteOfTheDeletedRid,
                         Values(flooding_road{"installed", false}, flooding_road{"installed_and_refused", true},
                                flooding_road{"replayed", false}, flooding_road{"replayed_and_refused", true}),
                         [](const auto& each) { return each.param.name; });

// It names the RID's index, which the next list gets once the RID is gone: the VLAN would flood to that list's ports.
TEST_P(FloodingRouteOfTheDeletedRid, GoesWithTheRidOrKeepsItsIndex) {
    const route_name flooding{10, "0.0.0.0"};
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    install_flooding_route();
    ASSERT_EQ(chip().to(flooding), "eth1/1");
    send("leave vlan 10 group 239.1.1.1 rid 5");

    if (GetParam().is_refused) fail(fault::chip_request);
    send("rid-delete rid 5");
    send("join vlan 11 group 239.1.1.9 rid 6 ports eth1/9");
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_EQ(chip().to(flooding), GetParam().is_refused ? "eth1/1" : "no route");
    EXPECT_EQ(chip().to({11, "239.1.1.9"}), "eth1/9");
    if (GetParam().is_refused) {
        EXPECT_EQ(store().route_records(), 2);
        send("rid-delete rid 5");
        EXPECT_EQ(chip().to(flooding), "no route");
    }
    EXPECT_EQ(counter("Total FLODO entries"), 0);

    send("leave vlan 11 group 239.1.1.9 rid 6\n rid-delete rid 6\n disable");
    expect_nothing_left();
}

// The chip refuses to move a flooding route to another list and goes on flooding on the old one: the VLAN goes on
// naming that route, so that a disable takes it off and the old list's index goes back with its RID.
TEST_F(RidDeletes, FloodingRouteThatTheChipRefusesToMoveStaysKnownOnItsList) {
    const route_name flooding{10, "0.0.0.0"};
    boot();
    send("join vlan 11 group 239.1.1.1 rid 5 ports eth1/1\n join vlan 11 group 239.1.1.2 rid 6 ports eth1/2");
    const tarvik_route_key_t key{.bd = 10, .vlan = 10};
    const auto index_of = [](uint32_t rid) { return tarvik_di_index_db_find(rid)->dest_index; };
    ASSERT_EQ(tarvik_insert_igmp_snoop_entry(1, key, {.rid = 5, .dest_index = index_of(5)}), 0);
    ASSERT_EQ(chip().to(flooding), "eth1/1");

    fail(fault::chip_request);
    EXPECT_NE(tarvik_insert_igmp_snoop_entry(1, key, {.rid = 6, .dest_index = index_of(6)}), 0);
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_EQ(chip().to(flooding), "eth1/1");
    EXPECT_EQ(counter("Total FLODO entries"), 1);

    send("disable vlan 10");
    EXPECT_EQ(chip().to(flooding), "no route");
    send(
        "leave vlan 11 group 239.1.1.1 rid 5\n leave vlan 11 group 239.1.1.2 rid 6\n rid-delete rid 5\n rid-delete rid 6");
    expect_nothing_left();
}

struct refused_release {
    const char* road;
    // Ends with the release of index 0x2000001 refused. "fail N COUNT" fails chip requests from the Nth on.
    const char* story;
};
void PrintTo(const refused_release& release, std::ostream* out) { *out << release.road; }

class IndexThatTheCardKeeps : public RidDeletes, public WithParamInterface<refused_release> {};
INSTANTIATE_TEST_SUITE_P(, IndexThatTheCardKeeps,
                         Values(refused_release{"of_a_retired_list",
                                                "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n"
                                                "leave vlan 10 group 239.1.1.1 rid 5\n"
                                                "fail 1 1\n"
                                                "rid-delete rid 5"},
                                // The index is asked for, then refused its programming.
                                refused_release{"whose_programming_was_refused",
                                                "fail 2 2\n"
                                                "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1"}),
                         [](const auto& each) { return each.param.road; });

// It is still allocated and programmed, so no other list may get it, also after a restart.
TEST_P(IndexThatTheCardKeeps, StaysReservedUntilALaterReleaseIsTaken) {
    earlier_life([&] {
        boot();
        std::istringstream lines(GetParam().story);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            std::string first;
            unsigned nth = 0, count = 0;
            if (words >> first >> nth >> count && first == "fail") {
                fail(fault::chip_request, nth, count);
            } else {
                send(line);
            }
        }
        EXPECT_THAT(take_log(), HasSubstr("Failed to delete di 5 hw index 33554433 from hardware."));
        stop_failing(fault::chip_request);
        EXPECT_EQ(tarvik_di_index_db_find(5) ? tarvik_di_index_db_find(5)->dest_index : TARVIK_NO_DEST_INDEX,
                  TARVIK_NO_DEST_INDEX);

        send("join vlan 10 group 239.1.1.2 rid 6 ports eth1/2");
        EXPECT_EQ(chip().routes.at({10, "239.1.1.2"}).index, 0x2000002);
    });

    start();
    EXPECT_THAT(chip().findings, IsEmpty());
    send("join vlan 10 group 239.1.1.3 rid 7 ports eth1/3");
    EXPECT_EQ(chip().routes.at({10, "239.1.1.3"}).index, 0x2000003);

    // Any RID delete offers it again; this one is refused once more.
    fail(fault::chip_request, 2);
    send("leave vlan 10 group 239.1.1.3 rid 7\n rid-delete rid 7");
    EXPECT_TRUE(store()
                    .records(TARVIK_VELL_DI)
                    .contains(buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_UNRELEASED_INDEX, 0x2000001})));
    send("leave vlan 10 group 239.1.1.2 rid 6\n rid-delete rid 6");
    expect_nothing_left();
}

TEST_F(RidDeletes, ContextDeleteOffersARefusedIndexAgain) {
    boot();
    peers().create_context(2);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\n leave vlan 10 group 239.1.1.1 rid 5");
    fail(fault::chip_request);
    send("rid-delete rid 5");
    ASSERT_EQ(chip().indices_in_use, 1);

    peers().delete_context(2);
    expect_nothing_left();
}

struct alternate_road {
    const char* name;
    const char* story;
};
void PrintTo(const alternate_road& road, std::ostream* out) { *out << road.name; }

class RouteOnTheDeletedAlternate : public RidDeletes, public WithParamInterface<alternate_road> {};
INSTANTIATE_TEST_SUITE_P(, RouteOnTheDeletedAlternate,
                         Values(alternate_road{"installed",
                                               "join vlan 10 group 239.1.1.2 source 10.0.0.8 rid 7 ports eth1/5 "
                                               "alt-rid 0x80000005\n"
                                               "rid-delete rid 5"},
                                alternate_road{"waiting",
                                               "join vlan 10 group 239.1.1.2 source 10.0.0.8 rid 7 ports eth1/5 "
                                               "alt-rid 0x80000005 wait\n"
                                               "rid-delete rid 5\n"
                                               "rid-update rid 7"}),
                         [](const auto& each) { return each.param.name; });

// The route's own list lives, so it keeps its RID, DI and index and loses only its alternate, whichever came first.
TEST_P(RouteOnTheDeletedAlternate, KeepsItsOwnListAndLosesOnlyTheAlternate) {
    const route_name route{10, "239.1.1.2", "10.0.0.8"};
    earlier_life([&] {
        boot();
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3");
        send("leave vlan 10 group 239.1.1.1 rid 5 alt-rid 0x80000005");
        send(GetParam().story);
        ASSERT_EQ(chip().to(route), "eth1/5");
        const tarvik_bd_gs_entry_t& entry = *tarvik_lookup_bd_gs_entry(1, 10, ip("239.1.1.2"), ip("10.0.0.8"));
        EXPECT_EQ(entry.rid, 7);
        EXPECT_EQ(entry.di.get(), tarvik_di_index_db_find(7));
        EXPECT_EQ(entry.dest_index, tarvik_di_index_db_find(7)->dest_index);
        EXPECT_EQ(entry.alt_rid, 0);
        EXPECT_EQ(entry.alt_di.get(), nullptr);
        EXPECT_EQ(entry.alt_dest_index, TARVIK_NO_DEST_INDEX);
    });

    start();
    forget_log();
    const auto records = store().records(TARVIK_VELL_SNOOP);
    const auto stored = records.at(buffer_of(tarvik_vell_snoop_key{10, ip("239.1.1.2"), ip("10.0.0.8")}));
    const auto data = load<tarvik_vell_snoop_data>(stored);
    EXPECT_EQ(data.rid, 7);
    EXPECT_EQ(data.alt_rid, 0);
    EXPECT_EQ(data.alt_dest_index, TARVIK_NO_DEST_INDEX);
    EXPECT_EQ(tarvik_lookup_bd_gs_entry(1, 10, ip("239.1.1.2"), ip("10.0.0.8"))->alt_di.get(), nullptr);

    send("leave vlan 10 group 239.1.1.2 source 10.0.0.8 rid 7\n rid-delete rid 7");
    EXPECT_EQ(take_log(), "");
    expect_nothing_left();
}

// The card sends the primary index's traffic to the alternate's index, which the next list would get: the primary is
// remapped to itself first, and the alternate's index stays while the card refuses that.
TEST_F(RidDeletes, AlternateThatGoesAloneTakesTheRemapBackFirst) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3");
    fail(fault::chip_request);
    send("rid-delete rid 0x80000005");
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_THAT(take_log(), HasSubstr("The primary of oiflist 0x80000005 still names it; its dest index stays."));
    EXPECT_EQ(chip().indices_in_use, 2);
    EXPECT_NE(tarvik_di_index_db_find(0x80000005), nullptr);

    take_platform_calls();
    send("rid-delete rid 0x80000005");
    EXPECT_THAT(take_platform_calls(), Contains("remap index 0x2000001 to 0x2000001"));
    EXPECT_EQ(chip().indices_in_use, 1);
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");

    send("leave vlan 10 group 239.1.1.1 rid 5\n rid-delete rid 5");
    expect_nothing_left();
}

// So is it when the alternate was kept for a route of its own that the chip held on to, once that route has gone.
TEST_F(RidDeletes, KeptAlternateTakesTheRemapBackBeforeItsIndexGoes) {
    boot();
    send(
        "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3\n"
        "join vlan 10 group 239.1.1.2 rid 0x80000005 ports eth1/3");
    fail(fault::chip_request);
    send("rid-delete rid 0x80000005");
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_EQ(tarvik_di_index_db_find(0x80000005), nullptr);
    EXPECT_EQ(chip().to({10, "239.1.1.2"}), "eth1/3");

    send("leave vlan 10 group 239.1.1.2 rid 0x80000005");
    take_platform_calls();
    send("rid-delete rid 9");
    EXPECT_THAT(take_platform_calls(), Contains("remap index 0x2000001 to 0x2000001"));
    EXPECT_EQ(chip().indices_in_use, 1);
    send("leave vlan 10 group 239.1.1.1 rid 5\n rid-delete rid 5");
    expect_nothing_left();
}

// A route that waits with the deleted RID as its alternate, in another context, goes on waiting without it.
TEST_F(RidDeletes, WaitingRouteForgetsTheDeletedAlternateInEveryContext) {
    boot();
    peers().create_context(2);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/3 wait");
    peers().context = 2;
    send("join vlan 30 group 239.1.1.4 rid 7 ports eth1/5 alt-rid 0x80000005 wait");
    peers().context = 1;

    send("rid-delete rid 5");
    EXPECT_EQ(tarvik_lookup_dravo_rid_entry(2, 7)->alt_rid, 0);
    const auto records = store().records(TARVIK_VELL_PENDING, 2);
    ASSERT_THAT(records, SizeIs(1));
    EXPECT_EQ(load<tarvik_vell_pending_data>(records.begin()->second).alt_rid, 0);
}

}  // namespace
}  // namespace harness
