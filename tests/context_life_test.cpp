// Contexts from create to delete, and the readiness that they report.

#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_l2_db/contexts.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using ContextLife = EitherProgram;
FOR_BOTH_PROGRAMS(ContextLife);

// Matches one report: the context it came for, then slot, state and the constant last field. Slot
// 1 holds unless a test sets TARVIK_SLOT.
auto is_report(uint16_t context, tarvik_dravo_state state, uint8_t slot = 1) {
    return FieldsAre(context, FieldsAre(slot, state, 0x8000));
}

TEST_P(ContextLife, DownloadMovesReadinessOnlyForwards) {
    // Taking the reports also empties the list, so each later check sees just what was sent since
    // the one before.
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, TARVIK_STATE_READY)));

    // None of these may cause a report: an end without a commencement, phase 3, a message without
    // a payload, and a create for a context that exists.
    peers().download(RONDEL_DOWNLOAD_END);
    peers().download(rondel_download_phase_t{3});
    peers().tell(TARVIK_SAP_UPDATE, TARVIK_OPC_RONDEL_DOWNLOAD, {});
    peers().create_context(1);
    EXPECT_THAT(peers().take_reports(), IsEmpty());

    // The second commencement finds the context loading already, so one report comes out of two
    // messages.
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, TARVIK_STATE_LOADING)));

    restart();
    // The state is read back after the restart. Had it fallen back to ready, the end that follows
    // would be ignored, as it was above.
    EXPECT_THAT(peers().readiness(), Optional(FieldsAre(1, TARVIK_STATE_LOADING, 0x8000)));
    peers().download(RONDEL_DOWNLOAD_END);
    // A commencement after the end must not lead back to loading, so active is the one report.
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, TARVIK_STATE_ACTIVE)));
}

TEST_P(ContextLife, HalfAContextIdCreatesAndDeletesNothing) {
    const store_view before = store();
    peers().tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_DRAVO_CREATE, byte_buffer{2});
    peers().tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_DRAVO_CREATE, {});
    // The lone byte is 1 on purpose: read as a whole id, it would name the context that exists,
    // and the checks below would find it gone.
    peers().tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_DRAVO_DELETE, byte_buffer{1});
    peers().tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_DRAVO_DELETE, {});
    EXPECT_TRUE(peers().context_exists());
    EXPECT_TRUE(store() == before);
    EXPECT_THAT(take_log(), AllOf(HasSubstr("tarvik_ezo_dravo_create: payload of 1 bytes is too short"),
                                  HasSubstr("tarvik_ezo_dravo_delete: payload of 1 bytes is too short")));
}

TEST_P(ContextLife, DeletedContextTakesOnlyItsOwnRoutesAndStaysGone) {
    const std::string routes = R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
                                  join vlan 10 group 239.1.1.2 source 10.0.0.9 rid 5
                                  join vlan 20 group 239.1.1.3 rid 6 wait)";
    send(routes);
    const store_view before = store();
    const std::string chip_before = chip().listing;

    // Context 2 gets the same routes as context 1, so a delete that went by route name alone would
    // take context 1's as well.
    peers().create_context(2);
    peers().context = 2;
    send(routes);
    EXPECT_EQ(chip().to({10, "239.1.1.1", "*", 2}), "eth1/1");
    EXPECT_EQ(store().route_records(2), before.route_records(1));
    // The lists of context 2 leave no record under its own id, though its routes do. Those records
    // are in context 1's file, also for lists that other contexts use.
    EXPECT_THAT(store().records(TARVIK_VELL_DI, 2), IsEmpty());

    // Empties the log, so that the check after the delete sees nothing from before it.
    take_log();
    peers().delete_context(2);
    // A delete that was still queued for a destroyed file would be logged.
    EXPECT_EQ(take_log(), "");
    EXPECT_EQ(chip().listing, chip_before);
    EXPECT_TRUE(store() == before);

    // The restart rebuilds from the store. Context 2 would come back here if its delete had left
    // anything that names it.
    restart();
    EXPECT_EQ(counter("Total HW entries"), 2);
    peers().context = 2;
    EXPECT_FALSE(peers().context_exists());
}

using ContextsInside = Embedded;

TEST_F(ContextsInside, SecondContextKeepsTheRouterPortsAlsoAcrossARestart) {
    // Reads the global list anew at each call, so the same check serves before and after the
    // restart. It needs a context to exist, since it follows the pointers without a test.
    const auto held_ports = [] {
        const auto ports = global_routerg->nh_list->phy_ports.span();
        return std::vector(ports.begin(), ports.end());
    };
    earlier_life([&] {
        boot();
        send("router-ports ports eth1/48");
        peers().create_context(2);
        // Making a second context must neither empty nor replace the list that both share.
        EXPECT_THAT(held_ports(), ElementsAre(eth(1, 48)));
    });
    start();
    EXPECT_THAT(held_ports(), ElementsAre(eth(1, 48)));
    EXPECT_EQ(chip().router_ports, "eth1/48");

    // With both contexts gone the router ports are forgotten, so context 1 made anew starts with
    // none.
    peers().delete_context(2);
    peers().delete_context(1);
    peers().create_context(1);
    EXPECT_EQ(chip().router_ports, "-");
}

TEST_F(ContextsInside, ContextOneMadeAnewStoresTheDisThatOthersUse) {
    earlier_life([&] {
        boot();
        peers().create_context(2);
        peers().context = 2;
        send("router-ports ports eth1/48\n join vlan 10 group 239.1.1.1 rid 6 ports eth1/1");
        peers().context = 1;
        // Context 2 still has a route and the router ports when the file that holds their DI
        // records goes.
        peers().delete_context(1);
        take_log();
        peers().context = 2;
        send("join vlan 10 group 239.1.1.2 rid 7 ports eth1/2");
        // Its files are gone, so nothing keeps the new DI until context 1 is back.
        EXPECT_THAT(take_log(), HasSubstr("tarvik_vell_buf_store get service failed"));
        peers().context = 1;
        // The create has to write every DI in use, not just its own: the one from before the
        // delete and the one whose store just failed. Otherwise the start below would lack them.
        peers().create_context(1);
    });
    start();
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_THAT(global_routerg->nh_list->phy_ports.span(), ElementsAre(eth(1, 48)));

    // A new list after the restart needs an index. If those of context 2 had not come back as
    // taken, it could get one of them, and the two routes below would lead to eth1/3.
    send("join vlan 20 group 239.1.1.3 rid 9 ports eth1/3");
    EXPECT_EQ(chip().to({10, "239.1.1.1", "*", 2}), "eth1/1");
    EXPECT_EQ(chip().to({10, "239.1.1.2", "*", 2}), "eth1/2");
    EXPECT_THAT(chip().findings, IsEmpty());
}

// A context delete whose route deletes the chip refuses, asked twice, leaves those routes to be asked again when the
// context is made again or deleted again: also after a restart, and their indices go to no other list meanwhile.
struct kept_through_delete {
    // The refused delete happens in an earlier life, so the store alone can tell the next one
    // which routes are left.
    bool restarts;
    bool comes_back;  // made again with the chip sound, rather than made while it refuses and deleted once sound
};

class KeptThroughDelete : public Embedded, public WithParamInterface<kept_through_delete> {};
INSTANTIATE_TEST_SUITE_P(, KeptThroughDelete,
                         Values(kept_through_delete{false, true}, kept_through_delete{true, true},
                                kept_through_delete{false, false}, kept_through_delete{true, false}),
                         [](const auto& each) {
                             return std::string(each.param.comes_back ? "made_again" : "deleted_again") +
                                    (each.param.restarts ? "_across_a_restart" : "_in_one_life");
                         });

// Records of several key types share this service, so each key has to be loaded and its type
// compared; the comparison adds 0 or 1.
size_t left_route_records(const store_view& stored) {
    size_t count = 0;
    for (const auto& [key, value] : stored.records(TARVIK_VELL_DI)) {
        count += load<tarvik_vell_di_key>(key).key_type == TARVIK_VELL_KEY_LEFT_ROUTE;
    }
    return count;
}

TEST_P(KeptThroughDelete, RoutesThatTheChipKeptGoOnceItLetsThem) {
    const auto story = [&] {
        boot();
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
        peers().create_context(2);
        peers().context = 2;
        send(R"(join vlan 10 group 239.1.1.2 rid 25 ports eth1/2
                join vlan 10 group 239.1.1.2 source 10.0.0.9 rid 25
                join vlan 20 mac 01:00:5e:01:01:01 rid 26 ports eth1/3 pim)");
        take_log();

        // Every chip request fails from the first one on, so asking a second time doesn't help
        // either.
        fail(fault::chip_request, 1, from_then_on);
        peers().delete_context(2);
        EXPECT_THAT(take_log(), AllOf(HasSubstr("the chip keeps (10, 10.0.0.9, 239.1.1.2) of dravo 2, which goes: it "
                                                "is asked again when the dravo is created or deleted"),
                                      HasSubstr("the chip keeps (10, 239.1.1.2) of dravo 2"),
                                      HasSubstr("the chip keeps (20, 01:00:5e:01:01:01 ) of dravo 2")));
        // One route of context 1 and the three that the chip would not let go.
        EXPECT_EQ(chip().routes.size(), 4U);
        if (!GetParam().comes_back) {
            // Making the context asks the chip again, which still refuses: the count stays at 4
            // and the records must stay too.
            peers().create_context(2);
            EXPECT_EQ(chip().routes.size(), 4U);
        }
        stop_failing(fault::chip_request);
        EXPECT_EQ(left_route_records(store()), 3U);
        // Nothing else gets the indices that they are on.
        peers().context = 1;
        // The join takes an index and the delete frees it. Had the kept routes' indices been given
        // back, this list could land on one of them.
        send("join vlan 30 group 239.1.1.3 rid 7 ports eth1/7\n rid-delete rid 7");
        EXPECT_THAT(chip().findings, IsEmpty());
    };
    if (GetParam().restarts) {
        earlier_life(story);
        start();
    } else {
        story();
    }

    // The story ends with context 1 selected, so context 2 has to be named again.
    peers().context = 2;
    // Here the create itself clears the three routes, before the delete. In the other case context
    // 2 exists already, and the delete below has to do it.
    if (GetParam().comes_back) {
        peers().create_context(2);
        EXPECT_EQ(chip().routes.size(), 1U);
    }
    peers().delete_context(2);
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.1"})));
    EXPECT_EQ(left_route_records(store()), 0U);
    // The last context takes every index with it.
    peers().context = 1;
    peers().delete_context(1);
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_THAT(chip().allocated, IsEmpty());
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_THAT(chip().findings, IsEmpty());
}

// The parameter is the context that is deleted last. Both orders matter because context 1's file
// holds the DIs of both.
class LastContext : public Embedded, public WithParamInterface<uint16_t> {};
INSTANTIATE_TEST_SUITE_P(, LastContext, Values(1, 2),
                         [](const auto& each) { return "context_" + std::to_string(each.param); });

TEST_P(LastContext, TakesEveryDiWithItAlsoFromARestart) {
    earlier_life([&] {
        boot();
        peers().create_context(2);
        for (const uint16_t context : {1, 2}) {
            peers().context = context;
            send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1 alt-rid 0x80000005 alt-ports eth1/2
                    join vlan 10 group 239.1.1.2 rid 6 ports eth1/3
                    join vlan 20 group 239.1.1.3 rid 7 ports eth1/4 wait)");
        }
        const uint16_t last = GetParam();
        peers().delete_context(last == 1 ? 2 : 1);
        // Both contexts joined the same lists, so deleting one frees no index while the other
        // still uses them.
        EXPECT_EQ(chip().indices_in_use, 3);
        peers().delete_context(last);
        EXPECT_EQ(tarvik_get_di_db_entry_count(), 0);
        EXPECT_EQ(chip().indices_in_use, 0);
        EXPECT_THAT(chip().findings, IsEmpty());
    });
    // Nothing may come back from the store: a DI record left behind would take an index again
    // here.
    start();
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_EQ(tarvik_get_di_db_entry_count(), 0);
}

TEST_F(ContextsInside, EveryContextIsReportedEveryFiveMinutes) {
    // Set before boot, and different from the default in is_report, so that a slot that was not
    // read would show.
    set_setting("TARVIK_SLOT", "7");
    boot();
    peers().take_reports();
    advance_clock(std::chrono::seconds(200));
    EXPECT_THAT(peers().take_reports(), IsEmpty());
    // 200 and 100 seconds make the first 300; the next report takes another full 300.
    for (const int seconds : {100, 300}) {
        advance_clock(std::chrono::seconds(seconds));
        EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, TARVIK_STATE_READY, 7)));
    }

    peers().create_context(3);
    peers().take_reports();
    advance_clock(std::chrono::seconds(300));
    // Contains leaves the order of the two contexts open.
    EXPECT_THAT(peers().take_reports(),
                AllOf(Contains(is_report(1, TARVIK_STATE_READY, 7)), Contains(is_report(3, TARVIK_STATE_READY, 7))));
}

TEST_F(ContextsInside, DeleteGivesBackAllMemoryAndOutlivesLateAnswers) {
    boot();
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // The baseline is taken with context 1 and its route in place, so only what context 2 adds has
    // to be given back.
    const size_t blocks = tracked_blocks();

    peers().create_context(2);
    peers().context = 2;
    // The requests of context 2 are still without an answer when it is deleted. The answers then
    // arrive for a context whose memory is gone.
    hold_answers(true);
    send("join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5\n join vlan 20 group 239.1.1.2 rid 5 wait");
    peers().delete_context(2);
    // A pointer still set here would lead the late answers to freed memory.
    EXPECT_EQ(current_dravo_context, nullptr);
    hold_answers(false);
    settle();

    EXPECT_EQ(tracked_blocks(), blocks);
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.1"})));
    EXPECT_EQ(store().route_records(2), 0);
}

TEST_F(ContextsInside, SharedPortThatFailedIsTheOnlyOneAddedAtARestart) {
    const auto shared_ports = [] {
        return std::vector{tarvik_vifx_port_get(0x3f96), tarvik_vifx_port_get(0x3f97), tarvik_vifx_port_get(0x3f98)};
    };
    earlier_life([&] {
        // Starts without a context, so that the failure can be set before the create that programs
        // the ports.
        start();
        // The router ports, the null index and the layer-2 port come before it.
        fail(fault::chip_request, 4);
        peers().create_context(1);
        EXPECT_THAT(take_log(), HasSubstr("DVP programming for L3 mcast failed 0x3f97"));
        EXPECT_THAT(shared_ports(), ElementsAre(true, false, true));
    });
    // Tracing makes the successes appear in the log, which is how the test tells which ports were
    // added.
    set_setting("TARVIK_TRACE", "1");
    start();
    EXPECT_THAT(shared_ports(), Each(true));
    // No layer-2 message means that 0x3f96, which was already in place, was not programmed a
    // second time.
    EXPECT_THAT(take_log(), AllOf(HasSubstr("L3 Mcast succeeded"), Not(HasSubstr("L2 Mcast succeeded"))));
}

}  // namespace
}  // namespace harness
