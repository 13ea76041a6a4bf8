// A VXLAN DI that the chip refused is programmed again when the retry timer expires.

#include "standin/card/card.h"
#include "tarvik_base/walk_flag.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_msg_handlers/timers.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Drives the retry of refused VXLAN DIs from start to end: a DI gets its mark from a refused join
// or by hand, then the clock is advanced until the retry timer expires. The fixture wraps the
// card's reprogramming hook, so that an attempt leaves a "retry N" note, is checked for the walk
// flag and a valid index, and can be refused on demand. The tests hold those notes against the
// chip's index count, the DI's mark and the log.
const std::string vxlan_join = "join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1,nve1 vxlan 20";

class VxlanRetry : public Embedded {
protected:
    void boot_noting_retries(const std::string& card = "line") {
        boot(card);
        // Static, because the lambda below captures nothing and still has to reach the saved hook.
        // It is set on the first call only.
        static const auto program = tarvik_platform_info.repgm_vxlan_dest_index;
        tarvik_platform_info.repgm_vxlan_dest_index = [](tarvik_di_t* di, uint32_t index, auto... rest) {
            EXPECT_TRUE(mcast_is_avl_walk_in_progress());
            EXPECT_NE(index, TARVIK_NO_DEST_INDEX);
            note_call("retry %u", di->oiflist_index);
            if (!refuses_retries) return program(di, index, rest...);
            // As the card does when the tunnel is still down.
            di->retry = 1;
            // Mark and timer go together: without the restart no further expiry would pick up the
            // mark.
            tarvik_vxlan_di_retry_timer_start();
            return chip_failure;
        };
    }
    static inline bool refuses_retries = false;
    // Lets one period of the timer pass.
    std::vector<std::string> next_retries() {
        return card_calls_of([&] {
            advance_clock(std::chrono::seconds(9));
            settle();
        });
    }
};

TEST_F(VxlanRetry, RefusedDiIsProgrammedWhenTheChipIsReady) {
    boot_noting_retries();
    send("join vlan 20 mac 01:00:5e:01:02:04 rid 6 ports nve1 vxlan 20");
    // The index is handed out and its programming refused; so is the first retry.
    fail(fault::chip_request, 2);
    send(vxlan_join);
    refuses_retries = true;
    EXPECT_THAT(next_retries(), ElementsAre("retry 5"));
    // The one index belongs to RID 6, so the refused DI gave its own back and needs a new one at
    // the next attempt.
    EXPECT_EQ(chip().indices_in_use, 1);
    refuses_retries = false;

    EXPECT_THAT(next_retries(), ElementsAre("retry 5"));
    EXPECT_EQ(chip().indices_in_use, 2);
    EXPECT_FALSE(mcast_is_avl_walk_in_progress());
    // The card gets its count back, but for the attempt just made.
    EXPECT_EQ(tarvik_di_index_db_find(5)->retry_count, 1);

    // The successful attempt cleared the mark, so even a running timer finds nothing to do.
    tarvik_vxlan_di_retry_timer_start();
    EXPECT_THAT(next_retries(), IsEmpty());
    send(vxlan_join);
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "eth1/1,nve1");
}

TEST_F(VxlanRetry, GivesUpAfterThreeAttemptsAndLeavesNoIndexForAJoinToUse) {
    boot_noting_retries();
    fail(fault::chip_request, 2);
    send(vxlan_join);
    take_log();
    refuses_retries = true;
    for (int attempt = 0; attempt < 3; ++attempt) EXPECT_THAT(next_retries(), ElementsAre("retry 5"));
    EXPECT_EQ(take_log(), "");

    // The fourth expiry makes no attempt: it logs that the count is over, and the timer stays off.
    EXPECT_THAT(next_retries(), IsEmpty());
    EXPECT_THAT(take_log(), HasSubstr("Reprogramming retry count is over oiflist_index:5"));
    EXPECT_FALSE(tarvik_vxlan_di_retry_timer_running());
    EXPECT_EQ(chip().indices_in_use, 0);

    // Retries are still being refused here, so the join succeeds without going through the wrapped
    // hook.
    send(vxlan_join);
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "eth1/1,nve1");
    EXPECT_THAT(chip().findings, IsEmpty());
}

TEST_F(VxlanRetry, IndexThatARetryProgrammedOutlivesARestart) {
    earlier_life([&] {
        boot_noting_retries();
        fail(fault::chip_request, 2);
        send(vxlan_join);
        EXPECT_THAT(next_retries(), ElementsAre("retry 5"));
        EXPECT_EQ(chip().indices_in_use, 1);
    });
    start();
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_EQ(tarvik_di_index_db_find(5)->dest_index, 0x2000001);
    send(vxlan_join);
    // A second RID needs an index after the restart. Had 0x2000001 not been restored as taken, it
    // could be handed out again and change the ports of the first route.
    send("join vlan 10 group 239.1.1.1 rid 6 ports eth1/2");
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "eth1/1,nve1");
    EXPECT_THAT(chip().findings, IsEmpty());
}

TEST_F(VxlanRetry, AttemptWithoutAnIndexIsMadeAgainAtTheNextExpiry) {
    boot_noting_retries();
    fail(fault::chip_request, 2);
    send(vxlan_join);
    // The index for the first attempt.
    fail(fault::chip_request);
    // The attempt ends before the hook is reached, hence no note, but the DI stays marked for the
    // next expiry.
    EXPECT_THAT(next_retries(), IsEmpty());
    EXPECT_THAT(next_retries(), ElementsAre("retry 5"));
    EXPECT_EQ(chip().indices_in_use, 1);
}

TEST_F(VxlanRetry, OnlyAVxlanDiWithTheMarkOneIsRetriedAndOnlyWhileTheTimerRuns) {
    boot_noting_retries();
    send(vxlan_join +
         "\njoin vlan 20 mac 01:00:5e:01:02:04 rid 6 ports nve1 vxlan 20"
         "\njoin vlan 10 group 239.1.1.1 rid 7 ports eth1/1");
    // DIs 5 and 6 are VXLAN ones with marks 1 and 2, while 7 has mark 1 but no VXLAN. Only 5 meets
    // both conditions.
    tarvik_di_index_db_find(5)->retry = 1;
    tarvik_di_index_db_find(6)->retry = 2;
    tarvik_di_index_db_find(7)->retry = 1;
    EXPECT_THAT(next_retries(), IsEmpty());

    tarvik_vxlan_di_retry_timer_start();
    tarvik_vxlan_di_retry_timer_stop();
    EXPECT_THAT(next_retries(), IsEmpty());

    tarvik_vxlan_di_retry_timer_start();
    EXPECT_THAT(next_retries(), ElementsAre("retry 5"));
}

TEST_F(VxlanRetry, FabricModuleOnlyCountsUntilItDropsTheMark) {
    boot_noting_retries("pelmo2");
    send(vxlan_join);
    tarvik_di_t& di = *tarvik_di_index_db_find(5);
    di.retry = 1;
    // The values are the mark after each of four expiries: three leave it at 1 and the fourth
    // clears it, with no call to the hook.
    for (const uint32_t mark_left : {1, 1, 1, 0}) {
        tarvik_vxlan_di_retry_timer_start();
        EXPECT_THAT(next_retries(), IsEmpty());
        EXPECT_EQ(di.retry, mark_left);
    }
}

}  // namespace
}  // namespace harness
