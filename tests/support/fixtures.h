// A switch for one test, driven through its sockets and watched through chip, store, answers and log.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "standin/controls.h"
#include "standin/ctl/peer.h"
#include "tarvik_wire/commands.h"
#include "tests/support/embedded.h"
#include "tests/support/process.h"
#include "tests/support/views.h"

namespace harness {

using namespace standin;
using namespace testing;

inline uint32_t ip(const std::string& text) { return parse_ipv4(text).value(); }
inline mac_address mac(const std::string& text) { return parse_mac(text).value(); }

class Switch : public Test {
protected:
    // The card of each start from now on.
    static void use_card(const std::string& card) { set_setting("TARVIK_CARD", card); }

    // Set `peers().context` to act in another context than 1.
    peer& peers() { return peers_.value(); }

    // Each is one bundle, and returns once that is acknowledged. The text is what `tarvikctl send` reads.
    void send(const std::string& lines);
    void send(const std::vector<record>& records) { peers().send(records); }

    // The text of an answer that has to be ok.
    std::string show(uint32_t command, std::vector<attribute> attributes = {});
    // A row of the statistics, by the start of its label.
    uint32_t counter(const std::string& label);
    uint32_t pending_count() { return counter("Number of pending entries"); }

    chip_view chip();
    store_view store();
    // What the trace file has gained since the last take: only ERROR lines, unless tracing is on.
    std::string take_log();

    virtual void with_tables(const std::function<void(database&)>& look) = 0;
    // The chip beside the store's allocator's set. Changes last when no tarvik is running.
    virtual void with_chip(const std::function<void(standin::chip&)>& look) = 0;
    void forget_log();

    scratch_folder folder;
    std::optional<peer> peers_;

private:
    size_t log_taken_ = 0;
};

// A shipped program in a process of its own.
class Spawned : public Switch {
protected:
    void start(program which = program::daemon);
    // The first start: with context 1.
    void boot(const std::string& card = "line", program which = program::daemon);
    // With SIGKILL.
    void kill();
    void restart();

    void with_tables(const std::function<void(database&)>& look) override;
    void with_chip(const std::function<void(standin::chip&)>& look) override;
    void TearDown() override;

    std::optional<process> tarvik;

private:
    program program_ = program::daemon;
};

// For what has to hold of the daemon and of the host alike, on a line card with context 1.
class EitherProgram : public Spawned, public WithParamInterface<program> {
protected:
    void SetUp() override { boot("line", GetParam()); }
};

#define FOR_BOTH_PROGRAMS(suite)                                              \
    INSTANTIATE_TEST_SUITE_P(, suite, Values(program::daemon, program::host), \
                             [](const auto& each) { return each.param == program::host ? "host" : "daemon"; })

// The same start-up and loop inside the test, which can then use standin/controls.h and look at the database.
class Embedded : public Switch {
protected:
    void start(program which = program::daemon);
    // The first start: with context 1.
    void boot(const std::string& card = "line", program which = program::daemon);
    // Runs the loop until it is idle, for work that no message brings: due timers, held answers, direct calls.
    void settle() { run_(); }

    // What happened before a restart. The story starts a tarvik of its own, which is gone when this returns.
    void earlier_life(const std::function<void()>& story);

    void with_tables(const std::function<void(database&)>& look) override;
    void with_chip(const std::function<void(standin::chip&)>& look) override;

private:
    pump run_;
};

}  // namespace harness
