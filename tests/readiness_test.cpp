// A context's readiness: what moves it, when it is reported, and how it comes back after a restart.

#include "tarvik_msg_handlers/readiness.h"

#include "platform/dakor.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/contexts.h"
#include "tarvik_msg_handlers/timers.h"
#include "tarvik_vell/batch.h"
#include "tarvik_vell/iterators.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using std::chrono::seconds;

// Follows the readiness of contexts through downloads, upgrades, restarts and timer expiries, with
// the reports that peers() collects as evidence. A call of take_reports() also empties the
// collection, so tests call it once to drop the reports of their setup and again after the step
// they watch. The tests on Readiness run for both programs; those on the timer, on faults and on
// misshapen records use the Embedded fixture. is_report leaves the first field of the readiness
// open and compares the context, the state and the flags.
auto is_report(uint16_t context, tarvik_dravo_state state, uint16_t flags = 0x8000) {
    return FieldsAre(context, FieldsAre(_, state, flags));
}

using Readiness = EitherProgram;
FOR_BOTH_PROGRAMS(Readiness);

TEST_P(Readiness, DownloadMovesItForwardOnlyAndEachMoveIsReported) {
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, TARVIK_STATE_READY)));
    // Steps without moves_to must report nothing. From READY only phase 1 moves the context, to
    // LOADING, and from there only phase 2, to ACTIVE. Repeats change nothing, and phase 1 does
    // not lead back from ACTIVE.
    const struct {
        uint8_t phase;
        std::optional<tarvik_dravo_state> moves_to;
    } steps[] = {{2}, {0}, {3}, {1, TARVIK_STATE_LOADING}, {1}, {3}, {2, TARVIK_STATE_ACTIVE}, {2}, {1}};
    for (const auto& step : steps) {
        SCOPED_TRACE(&step - steps);
        peers().tell(TARVIK_SAP_UPDATE, TARVIK_OPC_RONDEL_DOWNLOAD, bytes_of(step.phase));
        if (step.moves_to) {
            EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, *step.moves_to)));
        } else {
            EXPECT_THAT(peers().take_reports(), IsEmpty());
        }
    }
}

TEST_P(Readiness, DistributorReachesItsOwnContextOnly) {
    peers().create_context(2);
    peers().take_reports();
    // The loop leaves the sender at 9, so the download below goes out in the name of a context
    // that does not exist. Only the message sent as context 2 may have caused a report.
    for (const uint16_t sender : {2, 9}) {
        peers().context = sender;
        peers().tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_RONDEL_UP, {});
    }
    // There is no context 9, and context 2 must not have stayed the current one.
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(2, TARVIK_STATE_READY)));
}

TEST_P(Readiness, EachContextResumesItsStoredState) {
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    peers().create_context(3);
    peers().context = 3;
    peers().upgrade(TARVIK_UPGRADE_START, 1);
    // The key is the context id with its low byte first, and the value is the state in four bytes:
    // 2 for LOADING, 6 for UPGRADING.
    EXPECT_THAT(store().records(TARVIK_VELL_DRAVO), ElementsAre(Pair(ElementsAre(1, 0), ElementsAre(2, 0, 0, 0)),
                                                                Pair(ElementsAre(3, 0), ElementsAre(6, 0, 0, 0))));

    restart();
    // The flags are not in the record, yet they differ after the restart: 0x8000 for the loading
    // context and 0 for the upgrading one.
    EXPECT_THAT(peers().readiness(), Optional(FieldsAre(1, TARVIK_STATE_LOADING, 0x8000)));
    peers().context = 3;
    EXPECT_THAT(peers().readiness(), Optional(FieldsAre(1, TARVIK_STATE_UPGRADING, 0)));
}

TEST(ReportAddress, CarriesTheContextIndexWhenItIsLocal) {
    // The index replaces bits 16 to 23 where the top byte is 0xfe or 0xff. In 0xffab1234 the old
    // ab gives way to index 0, which makes 0xff001234; an address that starts with 0xfd passes
    // unchanged.
    EXPECT_EQ(tarvik_quib_dravo_local_addr(0xfe000001, 2), 0xfe020001);
    EXPECT_EQ(tarvik_quib_dravo_local_addr(0xffab1234, 0), 0xff001234);
    EXPECT_EQ(tarvik_quib_dravo_local_addr(0xfdab1234, 2), 0xfdab1234);
}

class ReportTimer : public Embedded {
protected:
    // The real clock runs too, so the tests keep well clear of the moment itself.
    std::vector<report> reports_after(seconds time) {
        // Drops what came in earlier, so that the result holds only what the passing of this time
        // caused.
        peers().take_reports();
        advance_clock(time);
        settle();
        return peers().take_reports();
    }
};

TEST_F(ReportTimer, ReportsEveryFiveMinutes) {
    boot();
    // Each round adds up to 300 seconds. The second and third show that an expiry starts the next
    // full period.
    for (int round = 0; round < 3; ++round) {
        EXPECT_THAT(reports_after(seconds(240)), IsEmpty());
        EXPECT_THAT(reports_after(seconds(60)), ElementsAre(is_report(1, TARVIK_STATE_READY)));
    }
}

TEST_F(ReportTimer, TimersOfSeveralCreatesEndAsOneThatReportsInOrderOfId) {
    boot();
    // Created in falling order. Sorted by the bytes of the store key, 256 would come before 1, so
    // the expected order can only be the numeric one.
    for (const uint16_t id : {0xffff, 256, 2}) peers().create_context(id);
    reports_after(seconds(300));
    // One report per context in a period shows that the four creates did not leave several timers
    // running side by side.
    EXPECT_THAT(reports_after(seconds(300)),
                ElementsAre(FieldsAre(1, _), FieldsAre(2, _), FieldsAre(256, _), FieldsAre(0xffff, _)));
}

TEST_F(ReportTimer, KeepsRunningWithoutAContext) {
    boot();
    peers().delete_context(1);
    // An expiry that has nothing to report still has to start the timer again.
    EXPECT_THAT(reports_after(seconds(300)), IsEmpty());
    EXPECT_TRUE(active_timer_running(report_timer));
}

TEST_F(ReportTimer, RestartThatFailsAtExpiryIsLoggedAndEndsTheReports) {
    boot();
    take_log();
    // The reports of this expiry still go out. What fails is the start of the next period, and
    // without a further expiry nothing tries again.
    fail(fault::context_timer);
    EXPECT_THAT(reports_after(seconds(300)), ElementsAre(is_report(1, TARVIK_STATE_READY)));
    EXPECT_THAT(take_log(), HasSubstr("tarvik_report_timer_start: failed to start report timer"));
    EXPECT_THAT(reports_after(seconds(300)), IsEmpty());
}

TEST_F(ReportTimer, CreateWithoutATimerIsReadyAndTheNextCreateMakesIt) {
    start();
    fail(fault::context_timer);
    peers().create_context(1);
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, TARVIK_STATE_READY)));
    EXPECT_THAT(take_log(), AllOf(HasSubstr("tarvik_report_timer_init: failed to init report timer"),
                                  HasSubstr("tarvik_report_timer_start: failed to start report timer")));
    EXPECT_THAT(reports_after(seconds(300)), IsEmpty());

    // This create makes the timer that the first one could not, and its reports cover context 1 as
    // well.
    peers().create_context(2);
    EXPECT_THAT(reports_after(seconds(300)), ElementsAre(FieldsAre(1, _), FieldsAre(2, _)));
}

TEST_F(ReportTimer, StartThatFailsAtACreateLeavesTheTimerRunning) {
    boot();
    take_log();
    // Here the start fails while a period is already running. That period must survive and the
    // timer go on renewing itself, unlike after a failed start at expiry.
    fail(fault::context_timer);
    peers().create_context(2);
    EXPECT_THAT(take_log(), HasSubstr("tarvik_report_timer_start: failed to start report timer"));
    for (int round = 0; round < 2; ++round) {
        EXPECT_THAT(reports_after(seconds(300)), ElementsAre(FieldsAre(1, _), FieldsAre(2, _)));
    }
}

TEST_F(ReportTimer, CreatesAndDeletesMakeNoFurtherTimers) {
    boot();
    // Counted after the first create, so the later ones have to reuse its timers, even after the
    // last context has gone.
    const size_t made = timers_made();
    for (int round = 0; round < 3; ++round) {
        peers().create_context(2);
        peers().delete_context(2);
    }
    peers().delete_context(1);
    peers().create_context(1);
    EXPECT_EQ(timers_made(), made);
    EXPECT_THAT(reports_after(seconds(300)), ElementsAre(is_report(1, TARVIK_STATE_READY)));
}

TEST_F(ReportTimer, RetryTimerBesideItFiresOncePerStart) {
    start();
    // Before the first create there is no retry timer: a start returns false, and a stop has to
    // cope with that.
    EXPECT_FALSE(tarvik_vxlan_di_retry_timer_start());
    tarvik_vxlan_di_retry_timer_stop();

    peers().create_context(1);
    EXPECT_FALSE(tarvik_vxlan_di_retry_timer_running());
    EXPECT_TRUE(tarvik_vxlan_di_retry_timer_start());
    EXPECT_TRUE(tarvik_vxlan_di_retry_timer_running());
    // Nine seconds are enough for the retry timer to fire. It does not start itself again, and the
    // period of the report timer is not affected.
    EXPECT_THAT(reports_after(seconds(9)), IsEmpty());
    EXPECT_FALSE(tarvik_vxlan_di_retry_timer_running());

    tarvik_vxlan_di_retry_timer_start();
    tarvik_vxlan_di_retry_timer_stop();
    EXPECT_FALSE(tarvik_vxlan_di_retry_timer_running());
}

using ContextInfo = Embedded;

TEST_F(ContextInfo, SenderWithoutAContextMovesAndReportsNothing) {
    boot();
    peers().take_reports();
    mfib_disable_tracing = 0;
    take_log();
    peers().context = 9;
    peers().tell(TARVIK_SAP_UPDATE, TARVIK_OPC_RONDEL_UP, {});
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    EXPECT_THAT(peers().take_reports(), IsEmpty());
    EXPECT_THAT(take_log(), AllOf(HasSubstr("tarvik_ezo_rondel_up: Dravo entry NULL"),
                                  HasSubstr("tarvik_ezo_rondel_download: Dravo entry NULL")));
    // Context 1, the only one there is, must not be moved in place of the unknown sender.
    EXPECT_EQ(tarvik_dravo_find(1)->state, TARVIK_STATE_READY);
}

TEST_F(ContextInfo, StateThatCannotBeStoredIsStillReported) {
    boot();
    peers().take_reports();
    fail(fault::store_operation);
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(1, TARVIK_STATE_LOADING)));
    EXPECT_THAT(take_log(), HasSubstr("ERROR: tarvik_vell_store failed"));
}

TEST_F(ContextInfo, ListingStaysInsideItsListAndSaysWhatItLeftOut) {
    boot();
    // The store has 256 before 1.
    for (const uint16_t id : {256, 2}) peers().create_context(id);
    std::array<uint16_t, 3> list{};
    uint32_t count = 0;
    // Two of the three places are offered. By key bytes the store holds 256 as 0,1, then 1 as 1,0,
    // then 2 as 2,0, so 256 and 1 fit and 2 is left out. The two come back in numeric order, and
    // the third place keeps its 0.
    EXPECT_TRUE(tarvik_get_active_dravos(true, std::span(list).first(2), &count));
    EXPECT_EQ(count, 2);
    EXPECT_THAT(list, ElementsAre(1, 256, 0));
    EXPECT_THAT(take_log(), HasSubstr("no room for stored dravo 2 "));
}

// The walk of the context list, which a card layer may call as the listing does.
TEST_F(ContextInfo, WalkHandsOutEachContextWithItsStateAndSkipsMisfits) {
    boot();
    peers().create_context(3);
    peers().context = 3;
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    // A state takes four bytes, so a value of one byte does not fit. Key 2 puts the record between
    // contexts 1 and 3, where the walk has to step over it and go on.
    const byte_buffer key{2, 0};
    const byte_buffer value{1};
    const vell_datum_t misfit[] = {vell_datum(key), vell_datum(value)};
    tarvik_vell_store(TARVIK_VELL_DRAVO, 1, &misfit[0], &misfit[1]);
    take_log();

    std::vector<std::pair<uint16_t, uint32_t>> walked;
    uint16_t dravo_id = 0;
    tarvik_vell_dravo_info info{};
    // A result of 1 means that a context was handed out. The next call goes on from the id left in
    // dravo_id, so the loop must not change it.
    for (uint32_t found = tarvik_vell_get_first_dravo(&dravo_id, &info); found == 1;
         found = tarvik_vell_get_next_dravo(&dravo_id, &info)) {
        walked.emplace_back(dravo_id, info.state);
    }
    EXPECT_THAT(walked, ElementsAre(Pair(1, TARVIK_STATE_READY), Pair(3, TARVIK_STATE_LOADING)));
    EXPECT_THAT(take_log(), HasSubstr("tarvik_vell_get_next_dravo: skipping a stored record of impossible length: "
                                      "key 2, value 1 bytes"));
    EXPECT_EQ(tarvik_vell_get_first_dravo(nullptr, &info), 0);
    EXPECT_EQ(tarvik_vell_get_first_dravo(&dravo_id, nullptr), 0);
}

TEST_F(ContextInfo, RecordOfImpossibleLengthIsSkippedAndTheRestRestored) {
    earlier_life([&] {
        boot();
        peers().create_context(5);
        // Three misfits: a key one byte short, a value too short and a value too long. Context 5
        // sorts behind them all, so it comes back only if the restore carries on after each.
        const std::pair<byte_buffer, byte_buffer> misfits[] = {
            {{2}, {1, 0, 0, 0}}, {{3, 0}, {1}}, {{4, 0}, byte_buffer(100, 1)}};
        for (const auto& [key, value] : misfits) {
            const vell_datum_t datums[] = {vell_datum(key), vell_datum(value)};
            tarvik_vell_store(TARVIK_VELL_DRAVO, 1, &datums[0], &datums[1]);
        }
        settle();
    });
    start();
    EXPECT_EQ(tarvik_dravo_tree->size(), 2);
    EXPECT_NE(tarvik_dravo_find(5), nullptr);
    EXPECT_THAT(take_log(), HasSubstr("impossible length: key 2, value 100 bytes"));
}

TEST_F(ContextInfo, ContextWithoutMemoryLeavesNothingBehind) {
    boot();
    const size_t blocks = tracked_blocks();
    const store_view before = store();
    peers().take_reports();
    // Fails the first allocation of the create, then the second. After either, the context, the
    // blocks and the store must be as they were, so whatever was made before the failure is taken
    // back.
    for (const unsigned nth : {1, 2}) {
        fail(fault::allocation, nth);
        peers().create_context(2);
        EXPECT_THAT(take_log(), HasSubstr("dravo allocation failed for dravo_id 2"));
        EXPECT_EQ(tarvik_dravo_find(2), nullptr);
        EXPECT_EQ(tracked_blocks(), blocks);
        EXPECT_EQ(store(), before);
        // No readiness report: what tells the platform to send the create again.
        EXPECT_THAT(peers().take_reports(), IsEmpty());
    }
    peers().create_context(2);
    EXPECT_THAT(peers().take_reports(), ElementsAre(is_report(2, TARVIK_STATE_READY)));
}

}  // namespace
}  // namespace harness
