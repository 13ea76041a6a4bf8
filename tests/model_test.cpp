// Random traffic against a plain map of what should be forwarded, with and without SIGKILL.

#include "standin/common/run_folder.h"
#include "tests/support/distributor.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

struct trial {
    const char* card;
    uint32_t seed;

    // The corvet family takes no MAC groups.
    distributor traffic() const { return {seed, std::string(card) != "corvet-line"}; }
};

std::string name_of(const TestParamInfo<trial>& each) {
    std::string name = formatted("%s_seed_%u", each.param.card, each.param.seed);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

template <class Rig>
class Trial : public Rig, public WithParamInterface<trial> {
protected:
    void SetUp() override { this->boot(GetParam().card); }

    void expect_model_state() {
        const census counts = model.expected_counts();
        ASSERT_THAT(forwarding_of(this->chip()), ContainerEq(model.expected()));
        ASSERT_EQ(this->counter("Total (*, G) entries"), counts.groups);
        ASSERT_EQ(this->counter("Total (S, G) entries"), counts.sources);
        ASSERT_EQ(this->counter("Total HW entries"), counts.groups + counts.sources);
        ASSERT_EQ(this->pending_count(), counts.waiting);
    }

    void expect_nothing_left_of(const store_view& at_first) {
        this->send(model.last_bundle());
        expect_model_state();
        EXPECT_EQ(this->chip().indices_in_use, 0);
        EXPECT_EQ(this->store().files, at_first.files);
    }

    distributor model = GetParam().traffic();
};

using Model = Trial<Embedded>;
INSTANTIATE_TEST_SUITE_P(, Model,
                         Values(trial{"line", 1}, trial{"line", 2}, trial{"k5z", 3}, trial{"brix", 4},
                                trial{"corvet-line", 5}),
                         name_of);

TEST_P(Model, ChipAndCountersFollowTheTraffic) {
    const store_view at_first = store();
    const size_t blocks_at_first = tracked_blocks();
    for (int round = 0; round < 1000; ++round) {
        SCOPED_TRACE(formatted("bundle %d", round));
        send(model.next_bundle(20));
        ASSERT_NO_FATAL_FAILURE(expect_model_state());
        ASSERT_EQ(count_entries(1), model.expected_counts());
        ASSERT_EQ(miscounts(), "");
    }
    expect_nothing_left_of(at_first);
    EXPECT_EQ(tracked_blocks(), blocks_at_first);
}

class Kill : public Trial<Spawned> {
protected:
    using clock = std::chrono::steady_clock;

    // Gives whether the bundle was acknowledged all the same.
    bool kill_while_sending(const std::vector<record>& records, clock::duration delay) {
        connection updates(socket_path(folder.path(), TARVIK_SAP_UPDATE), {});
        updates.send({.opcode = TARVIK_OPC_BUNDLE_1, .id = 1, .context = 1}, bundle(1, records));
        for (const auto moment = clock::now() + delay; clock::now() < moment;) continue;
        kill();
        try {
            while (updates.receive().header.kind != frame_kind::response) continue;
            return true;
        } catch (const peer_error&) {
            return false;
        }
    }
};
INSTANTIATE_TEST_SUITE_P(, Kill, Values(trial{"line", 6}, trial{"line", 7}, trial{"k5z", 8}, trial{"corvet-line", 9}),
                         name_of);

TEST_P(Kill, NothingAcknowledgedIsLost) {
    constexpr size_t most_records = 200;
    const store_view at_first = store();
    std::mt19937 random(GetParam().seed);
    for (int round = 0; round < 50; ++round) {
        SCOPED_TRACE(formatted("round %d", round));
        // How long one bundle takes tells when to strike at the next: before, in or after its handling.
        const std::vector<record> first = model.next_bundle(most_records);
        const auto sent = clock::now();
        send(first);
        const auto delay = (clock::now() - sent) * (random() % 150) / 100;

        const forwarding before = model.expected();
        const std::vector<record> second = model.next_bundle(most_records);
        const bool was_acknowledged = kill_while_sending(second, delay);
        const chip_view while_down = chip();
        ASSERT_THAT(forwarding_of(while_down), AnyOf(before, model.expected()));

        start();
        ASSERT_EQ(chip().listing, while_down.listing);
        if (!was_acknowledged) send(second);
        ASSERT_NO_FATAL_FAILURE(expect_model_state());
    }
    expect_nothing_left_of(at_first);
}

}  // namespace
}  // namespace harness
