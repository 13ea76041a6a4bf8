// The statistics, their clearing, and the card's globals.

#include <numeric>

#include "tarvik_base/operations.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_msg_handlers/install.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Checks what the show and clear commands do with the 45 counters of context 1, and what the show
// of globals prints. Tests write the live counter block directly or let joins and leaves move it,
// then compare the printed text or the block itself. The fixture boots first, because the block is
// reached through context 1. Numbering the counters by place makes a swapped row or a wrongly
// cleared counter visible.
class StatisticsShows : public Embedded {
protected:
    using counters = std::array<uint32_t, 45>;

    void SetUp() override { boot(); }

    // Returns a reference to the live block, so writes here show up in the next command. The
    // lookup result is dereferenced unchecked, so context 1 must exist.
    static tarvik_entry_stat_t& stats() { return *tarvik_dravo_find(1)->stats; }

    // Each counter gets its place in the block as its value.
    static void number_the_counters() {
        counters numbers;
        std::iota(numbers.begin(), numbers.end(), 1);
        // The bit cast compiles only while the block is exactly as large as 45 32-bit counters, so
        // adding a field means changing the array size and the expected places too.
        stats() = std::bit_cast<tarvik_entry_stat_t>(numbers);
    }
};

TEST_F(StatisticsShows, EveryRowShowsItsOwnCounter) {
    number_the_counters();
    // The largest value replaces the 1 in the first place, so a row printed as signed would show
    // -1.
    stats().hw_entries = UINT32_MAX;
    // Places 11, 12, 16, 20, 25 and 45 have no row, hence the gaps in the numbers.
    EXPECT_EQ(show(TARVIK_CMD_SHOW_STATISTICS), R"(
Entry Counts:-
--------------

Total HW entries                                   :4294967295
Total FLODO entries                                :2
Total (*, G) entries                               :3
Total (S, G) entries                               :4
Number of pending entries                          :5

Message Counts:-
----------------

Number of RONDEL messages rcvd                     :6
Number of RONDEL messages acked                    :7
Total number of entries rcvd                       :8
Number of entries with download flag ignored       :9
Number of unknown message type                     :10
Number of add message type rcvd                    :13
Number of delete message type rcvd                 :14
Number of RID update message type rcvd             :15
Number of snoop disable message type rcvd          :17
Number of SVI enable notification                  :18
Number of SVI disable notification                 :19
Number of Snoop Index notification                 :21

Error Counts:-
--------------

Number of bd mismatch                              :22
Number of hw install Errors                        :23
Number of VELL recovery Errors                     :24

vell recover Counts:-
--------------------

Number of vell nh recover                          :26
Number of vell di recover                          :27
Number of vell snoop recover                       :28
Number of vell pending snoop recover               :29
Number of vell macg recover                        :30
Number of vell pending macg recover                :31
Number of vell null g recover                      :32
Number of vell fabrin recover                      :33
Number of vell proxy nh id recover                 :34
Number of vell global recover                      :35
Number of vell nh recover error                    :36
Number of vell di recover error                    :37
Number of vell snoop recover error                 :38
Number of vell pending snoop recover error         :39
Number of vell macg recover error                  :40
Number of vell pending macg recover error          :41
Number of vell fabrin recover error                :42
Number of vell proxy nh id recover error           :43
Number of vell global recover error                :44
)");
}

TEST_F(StatisticsShows, ClearKeepsThePendingCountAndTheErrors) {
    counters kept{};
    // Places count from 1 and indices from 0, so place 5 goes to index 4. All other counters are
    // expected to be zero, including 25, which no row shows.
    for (const uint32_t place : {5, 11, 12, 16, 20, 22, 23, 24, 45}) kept[place - 1] = place;
    for (const bool is_config : {false, true}) {
        // Numbered anew in each round, since the previous clear left zeros that would hide a clear
        // that did nothing.
        number_the_counters();
        EXPECT_THAT(peers().run({.id = TARVIK_CMD_CLEAR_STATISTICS, .is_config = is_config}),
                    FieldsAre(true, "Cleared the message counts \n", IsEmpty()));
        EXPECT_EQ(std::bit_cast<counters>(stats()), kept);
    }
}

TEST_F(StatisticsShows, MissingContextIsAnEmptyOkAndLeavesTheOthersAlone) {
    number_the_counters();
    peers().context = 2;
    EXPECT_EQ(show(TARVIK_CMD_SHOW_STATISTICS), "");
    EXPECT_EQ(show(TARVIK_CMD_CLEAR_STATISTICS), "");
    // Still its place number, 1; a clear that reached context 1 would have left 0.
    EXPECT_EQ(stats().hw_entries, 1);
}

TEST_F(StatisticsShows, CardsPagesArePrintedAsTheyAre) {
    tarvik_platform_info.print_hg_ports = [](std::span<char> text, uint32_t page) {
        // The percent signs must come out literally, so a page may not serve as a format string.
        if (page == 0) std::snprintf(text.data(), text.size(), "%s", "100% up %s %-9s %n\n");
        // Fills the page to its last byte without a terminating null, so printing has to stop at
        // the span's size, 9216 bytes.
        if (page == 1) std::fill(text.begin(), text.end(), 'x');
        if (page == 2) std::snprintf(text.data(), text.size(), "last\n");
        return page != 3;
    };
    EXPECT_THAT(show(TARVIK_CMD_SHOW_STATISTICS),
                StartsWith("100% up %s %-9s %n\n" + std::string(9216, 'x') + "last\n\nEntry Counts:-\n"));
}

TEST_F(StatisticsShows, GlobalsNeedNoContext) {
    peers().context = 2;
    EXPECT_EQ(show(TARVIK_CMD_SHOW_GLOBALS),
              "\ntarvik globals: \n"
              "\tg_proxy_egr_id:\n\t\tasic 0: 100001\n\t\tasic 1: 100003\n"
              "\tg_proxy_encap_id:\n\t\tasic 0: 100002\n\t\tasic 1: 100004\n"
              "\tg_sdtag_vxlan_egr_id:\n\t\tnone\n"
              "\tg_sdtag_vxlan_encap_id:\n\t\tnone\n");
}

TEST_F(StatisticsShows, GaugesStopAtZeroAfterAClear) {
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1
            join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1 pim)");
    // No record brings a flooding route about.
    tarvik_insert_igmp_snoop_entry(1, {.bd = 30, .vlan = 30}, {.rid = 5, .dest_index = 0x2000001});
    const auto gauges = [&] {
        return std::vector{counter("Total HW"), counter("Total FLODO"), counter("Total (*, G)"),
                           counter("Total (S, G)")};
    };
    // The two joins without a source count as (*, G), the one with a source as (S, G) and the
    // inserted route as FLODO: 2 + 1 + 1 = 4.
    ASSERT_THAT(gauges(), ElementsAre(4, 1, 2, 1));

    // Zeroes the gauges while the four routes still exist, so each removal below meets a gauge at
    // 0, where an unsigned decrement would wrap to 4294967295.
    show(TARVIK_CMD_CLEAR_STATISTICS);
    send(R"(leave vlan 10 group 239.1.1.1 source 10.0.0.9
            leave vlan 10 group 239.1.1.1
            leave vlan 20 mac 01:00:5e:01:02:03 pim
            disable vlan 30)");
    // Proves that the routes really went; otherwise gauges still at zero from the clear would
    // prove nothing.
    ASSERT_THAT(chip().routes, IsEmpty());
    EXPECT_THAT(gauges(), Each(0));
}

}  // namespace
}  // namespace harness
