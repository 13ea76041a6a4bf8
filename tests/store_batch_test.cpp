// The batch: its arena, when it commits by itself, and what a refused operation costs.

#include "tarvik_l2_db/contexts.h"
#include "tarvik_vell/batch.h"
#include "tests/support/audit.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// Only the card layer writes this file, so a test has it to itself.
constexpr vell_type file = TARVIK_VELL_MET;
constexpr uint32_t descriptors = 2 * sizeof(vell_datum_t);

class Batch : public Embedded {
protected:
    void SetUp() override { boot(); }

    static bool queue(uint32_t key, size_t size = 4, vell_type type = file) {
        return queue_record(type, 1, bytes_of(key), byte_buffer(size, 0xab));
    }
    static void leave_in_empty_arena(uint32_t room) { tarvik_vell_buf_allocate(TARVIK_VELL_BUF_LIMIT - room); }

    std::vector<uint32_t> stored_keys(vell_type type = file) {
        std::vector<uint32_t> keys;
        for (const auto& [key, value] : store().records(type)) keys.push_back(load<uint32_t>(key));
        return keys;
    }
};

TEST_F(Batch, ArenaHandsOutZeroedWordsToItsLastByteAndNeverCommits) {
    uint8_t* const first = tarvik_vell_buf_allocate(5);
    std::fill_n(first, 8, 0xff);
    EXPECT_EQ(tarvik_vell_buf_allocate(0), first + 8);
    EXPECT_EQ(tarvik_vell_buf_allocate(UINT32_MAX), nullptr);
    queue(1);

    const auto used = static_cast<uint32_t>(tarvik_vell_buf_allocate(0) - first);
    EXPECT_EQ(tarvik_vell_buf_allocate(1'024'001 - used), nullptr);
    EXPECT_NE(tarvik_vell_buf_allocate(1'024'000 - used), nullptr);
    EXPECT_EQ(tarvik_vell_buf_allocate(1), nullptr);
    EXPECT_THAT(stored_keys(), IsEmpty());

    tarvik_vell_buf_commit();
    EXPECT_THAT(stored_keys(), ElementsAre(1));
    EXPECT_EQ(tarvik_vell_buf_allocate(5), first);
    EXPECT_THAT(bytes(first, 8), Each(0));
}

TEST_F(Batch, CommitsWhenLessThan4096BytesRemain) {
    leave_in_empty_arena(4096 + descriptors + 8);
    queue(1, 4);
    EXPECT_THAT(stored_keys(), IsEmpty());
    tarvik_vell_buf_commit();

    leave_in_empty_arena(4096 + descriptors + 8);
    queue(2, 5);
    EXPECT_THAT(stored_keys(), ElementsAre(1, 2));

    leave_in_empty_arena(4096);
    queue_delete(file, 1, bytes_of(uint32_t{1}));
    EXPECT_THAT(stored_keys(), ElementsAre(2));
}

TEST_F(Batch, RecordIsKeptHoweverLittleRoomIsLeft) {
    constexpr uint32_t size = 6000;
    uint32_t records = 0;
    // On both sides of the exact fit, and at both alignments of the descriptors.
    for (uint32_t room = size - 8; room <= size + descriptors + 16; room += 4) {
        leave_in_empty_arena(room);
        EXPECT_TRUE(queue(++records, size)) << room;
        tarvik_vell_buf_commit();
    }
    EXPECT_THAT(store().records(file), AllOf(SizeIs(records), Each(Pair(_, byte_buffer(size, 0xab)))));
    EXPECT_EQ(take_log(), "");

    EXPECT_FALSE(queue(99, TARVIK_VELL_BUF_LIMIT));
    EXPECT_THAT(take_log(), HasSubstr("Failed to allocate memory of size 1024000"));
}

TEST_F(Batch, BundleOfLongPortListsOverflowsTheArenaAndLosesNoRecord) {
    route route{.vlan = 10, .group = ip("239.1.0.0")};
    for (uint32_t number = 1; number <= 3000; ++number) route.ports.push_back(lag(number));
    const size_t before = store().records(TARVIK_VELL_OIF).size();
    std::vector<record> joins;
    for (route.rid = 1; route.rid <= 300; ++route.rid, ++route.group) joins.push_back(join(route));
    send(joins);

    const stored_records hops = store().records(TARVIK_VELL_OIF);
    EXPECT_EQ(hops.size(), before + joins.size());
    EXPECT_GT(hops.rbegin()->second.size(), 2 * TARVIK_VELL_COMMIT_THRESHOLD);
}

// The store may run a list in its own order, but never reorders what is done to one key. A file with a limit, like
// the first, keeps its order whole (the full file's test shows why); the second has none.
TEST_F(Batch, OperationsOnAKeyRunInOrderAndAnAbsentKeyIsNoFailure) {
    for (const vell_type type : {file, TARVIK_VELL_SNOOP}) {
        SCOPED_TRACE(type);
        queue(3, 4, type);
        queue(1, 4, type);
        queue_delete(type, 1, bytes_of(uint32_t{1}));
        queue_delete(type, 1, bytes_of(uint32_t{2}));
        queue(2, 4, type);
        queue(2, 3, type);
        tarvik_vell_buf_commit();
        EXPECT_THAT(store().records(type),
                    ElementsAre(Pair(ElementsAre(2, 0, 0, 0), SizeIs(3)), Pair(ElementsAre(3, 0, 0, 0), SizeIs(4))));
        EXPECT_EQ(take_log(), "");
    }
}

TEST_F(Batch, ListHoldsAnArenaFullOfDeletes) {
    constexpr uint32_t records = 50'000;
    for (uint32_t key = 0; key < records; ++key) queue(key);
    tarvik_vell_buf_commit();
    EXPECT_EQ(stored_keys().size(), records);
    for (uint32_t key = 0; key < records; ++key) queue_delete(file, 1, bytes_of(key));
    tarvik_vell_buf_commit();
    EXPECT_EQ(stored_keys().size(), 0);
    EXPECT_EQ(take_log(), "");
}

TEST_F(Batch, OperationWithoutAFileIsNotQueued) {
    const vell_datum_t datum = vell_datum(bytes_of(descriptors));
    for (const auto& [type, context] : {std::pair<uint32_t, uint16_t>(48, 1), {56, 1}, {file, 2}}) {
        EXPECT_FALSE(tarvik_vell_buf_store(type, context, &datum, &datum));
        EXPECT_FALSE(tarvik_vell_buf_delete(type, context, &datum));
        EXPECT_THAT(take_log(), AllOf(HasSubstr("tarvik_vell_buf_store get service failed"),
                                      HasSubstr("tarvik_vell_buf_delete service is invalid")));
    }
}

TEST_F(Batch, FileThatIsGoneTakesNoOtherOperationDown) {
    queue(1);
    queue(2, 4, TARVIK_VELL_VXLAN_ENCAP);
    queue(3);
    tarvik_vell_destroy(1, TARVIK_VELL_VXLAN_ENCAP);
    tarvik_vell_buf_commit();
    EXPECT_THAT(stored_keys(), ElementsAre(1, 3));
    EXPECT_THAT(stored_keys(TARVIK_VELL_VXLAN_ENCAP), IsEmpty());
    EXPECT_THAT(take_log(), HasSubstr("vell2_ops_exec failed with 0x"));
}

// The store may reach the two files in either order; the status follows the list. A refused list would run again
// at the next commit, so each case has a process of its own.
TEST_F(Batch, StatusIsThatOfTheLastRefusalInTheList) {
    const byte_buffer too_long(257, 1);
    for (const bool is_gone_last : {true, false}) {
        SCOPED_TRACE(is_gone_last);
        EXPECT_EQ(in_child_process([&] {
                      if (is_gone_last) queue_record(file, 1, too_long, {});
                      queue(2, 4, TARVIK_VELL_VXLAN_ENCAP);
                      if (!is_gone_last) queue_record(file, 1, too_long, {});
                      tarvik_vell_destroy(1, TARVIK_VELL_VXLAN_ENCAP);
                      tarvik_vell_buf_commit();
                      const std::string log = take_log();
                      return log.find(is_gone_last ? "failed with 0x40480001" : "failed with 0x40480005") !=
                             std::string::npos;
                  }),
                  1);
    }
}

TEST_F(Batch, FullFileRefusesGrowthUntilSomethingGoes) {
    // Twenty of these, with their keys, are the limit exactly.
    constexpr size_t size = (10 << 20) / 20 - 4;
    for (uint32_t key = 1; key <= 20; ++key) queue(key, size);
    queue(20, size);
    tarvik_vell_buf_commit();
    EXPECT_EQ(take_log(), "");

    // Opened anew, as after a restart, it knows how full it is.
    ASSERT_TRUE(tarvik_vell_open_file(file, 1));
    queue(21);
    queue_delete(file, 1, bytes_of(uint32_t{1}));
    queue(22, size);
    tarvik_vell_buf_commit();
    EXPECT_THAT(stored_keys(), AllOf(SizeIs(20), Contains(22), Not(Contains(21))));
    EXPECT_THAT(take_log(), HasSubstr("vell2_ops_exec failed with 0x"));
}

// A full file refuses for good: the stores that it refused twice are set aside and the list counts as done. Anything
// else left undone might still go in at a later try, so it ends the process as before.
TEST_F(Batch, OnlyWhatAFullFileRefusesTwiceIsSetAside) {
    constexpr size_t size = (10 << 20) / 20 - 4;
    for (uint32_t key = 1; key <= 20; ++key) queue(key, size);
    tarvik_vell_buf_commit();
    for (const bool is_other_refused : {false, true}) {
        SCOPED_TRACE(is_other_refused);
        EXPECT_EQ(in_child_process([&] {
                      if (is_other_refused) queue_record(TARVIK_VELL_SNOOP, 1, byte_buffer(257, 1), {});
                      queue(2, 4, TARVIK_VELL_SNOOP);
                      queue(21);
                      // Replaced in place, so it fits.
                      queue(20, size);
                      tarvik_vell_buf_commit();
                      tarvik_vell_buf_settle();
                      const std::vector<vell_unstorable_t> set_aside = tarvik_vell_take_unstorable();
                      const bool is_set_aside = set_aside.size() == 1 && set_aside[0].type == file &&
                                                set_aside[0].key == buffer_of(uint32_t{21});
                      tarvik_vell_buf_settle();
                      const bool is_done = stored_keys(TARVIK_VELL_SNOOP) == std::vector<uint32_t>{2} &&
                                           stored_keys().size() == 20 && tarvik_vell_take_unstorable().empty();
                      return is_set_aside && is_done ? 0 : 2;
                  }),
                  is_other_refused ? EXIT_FAILURE : 0);
    }
}

// A refused list is kept with its arena and runs again at the next commit, with what was queued since.
TEST_F(Batch, RefusedListRunsAgainAtTheNextCommit) {
    queue(1);
    queue(2);
    fail(fault::store_operation);
    tarvik_vell_buf_commit();
    EXPECT_THAT(stored_keys(), SizeIs(1));
    EXPECT_THAT(take_log(), HasSubstr("vell2_ops_exec failed with 0x40480005"));

    queue(3);
    tarvik_vell_buf_settle();
    EXPECT_THAT(stored_keys(), ElementsAre(1, 2, 3));
    tarvik_vell_buf_settle();
    EXPECT_EQ(take_log(), "");
}

// What the store refuses twice ends the process, before anything can claim that it is stored.
TEST_F(Batch, WhatTheStoreRefusesTwiceEndsTheProcess) {
    const vell_datum_t datum = vell_datum(bytes_of(descriptors));
    const std::pair<const char*, std::function<void()>> writes[] = {
        {"batched",
         [] {
             queue(1);
             tarvik_vell_buf_commit();
             tarvik_vell_buf_settle();
         }},
        {"stored at once", [&] { tarvik_vell_store(TARVIK_VELL_DRAVO, 1, &datum, &datum); }},
        {"deleted at once", [&] { tarvik_vell_delete(TARVIK_VELL_DRAVO, 1, &datum); }},
    };
    for (const auto& [name, write] : writes) {
        const std::function<void()>& story = write;
        SCOPED_TRACE(name);
        EXPECT_EQ(in_child_process([&] {
                      fail(fault::store_operation, 1, 2);
                      story();
                      return 0;
                  }),
                  EXIT_FAILURE);
    }
}

using Transaction = Embedded;

TEST_F(Transaction, ListThatRanInsideAMessageIsDurableOnlyWithIt) {
    const uint32_t kept = 1;
    const uint32_t lost = 2;
    earlier_life([&] {
        boot();
        queue_record(file, 1, bytes_of(kept), {});
        settle();
        queue_record(file, 1, bytes_of(lost), {});
        tarvik_vell_buf_commit();
        EXPECT_THAT(store().records(file), SizeIs(2));
    });
    EXPECT_THAT(store().records(file), ElementsAre(Key(ElementsAre(kept, 0, 0, 0))));
}

// Whichever single store operation of a story is refused, the bundle is acknowledged only once the store holds all
// of it: store and chip end as without the refusal, and a restart finds a sound chip.
class RefusingStore : public Embedded {
protected:
    // The exit status of a life: whether the failure came.
    int life_failing_at(unsigned nth) {
        return in_child_process([&] {
            set_setting("TARVIK_RESTART", "stateless");
            boot();
            fail(fault::store_operation, nth);
            send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
                    join vlan 10 group 239.1.1.2 rid 6 ports eth1/2
                    join vlan 10 group 239.1.1.3 rid 6 ports eth1/2)");
            send(R"(leave vlan 10 group 239.1.1.2 rid 6
                    leave vlan 10 group 239.1.1.3 rid 6
                    rid-delete rid 6)");
            peers().create_context(2);
            return stop_failing(fault::store_operation) ? 1 : 0;
        });
    }
};

TEST_F(RefusingStore, NoOperationIsLostOrAcknowledgedUnstored) {
    ASSERT_EQ(life_failing_at(UINT_MAX), 0);
    const store_view sound_store = store();
    const std::string sound_chip = chip().listing;

    for (unsigned nth = 1;; ++nth) {
        SCOPED_TRACE(formatted("operation %u is refused", nth));
        const int failed = life_failing_at(nth);
        ASSERT_THAT(failed, AnyOf(0, 1));
        if (failed == 0) break;
        EXPECT_EQ(store(), sound_store);
        EXPECT_EQ(chip().listing, sound_chip);
        EXPECT_EQ(in_child_process([&] {
                      set_setting("TARVIK_RESTART", "stateful");
                      start();
                      const bool is_sound = chip().findings.empty() && tarvik_dravo_find(2) &&
                                            count_entries(1) == census{1, 0, 0} && miscounts().empty();
                      return is_sound ? 0 : 1;
                  }),
                  0);
    }
}

// A file at its limit refuses a new record for good. As when the chip refuses a route, what the store cannot hold
// leaves chip, database and store, with its DI and index when nothing else holds them, and the bundle is acknowledged;
// the file takes the same join once something goes.
class FullStore : public WritableStore {
protected:
    static constexpr const char* first_join = "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1";
    static constexpr const char* second_join = "join vlan 10 group 239.1.1.2 rid 6 ports eth1/2";

    // A record of one hop and one port takes more than the room that is left.
    void fill_next_hops() {
        size_t used = 0;
        for (const auto& [key, value] : store().records(TARVIK_VELL_OIF)) used += key.size() + value.size();
        const byte_buffer filler_key(20, 0xff);
        put(TARVIK_VELL_OIF, filler_key, byte_buffer((10 << 20) - used - filler_key.size() - 30, 0));
    }

    bool stores_hops_of(uint32_t oiflist_index) {
        for (const auto& [key, value] : store().records(TARVIK_VELL_OIF)) {
            if (load<tarvik_vell_nh_key>(key).di.oiflist_index == oiflist_index) return true;
        }
        return false;
    }
};

TEST_F(FullStore, WhatTheStoreCannotHoldLeavesChipAndDatabase) {
    earlier_life([&] {
        boot();
        send(first_join);
    });
    fill_next_hops();
    const store_view before = store();
    const std::string chip_before = chip().listing;

    earlier_life([&] {
        start();
        send(second_join);
        EXPECT_THAT(take_log(),
                    ContainsRegex("tarvik_oif_dravo_1 is full and cannot hold oiflist 6: it leaves chip and "
                                  "database, with dest index 0x2[0-9a-f]{6} and the routes on it: 1\n"));
        EXPECT_EQ(store(), before);
        EXPECT_EQ(chip().listing, chip_before);
        EXPECT_THAT(chip().findings, IsEmpty());
        EXPECT_EQ(count_entries(1), (census{1, 0, 0}));
        EXPECT_THAT(miscounts(), IsEmpty());
    });

    start();
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_EQ(chip().listing, chip_before);
    EXPECT_EQ(count_entries(1), (census{1, 0, 0}));
    EXPECT_THAT(take_log(), Not(HasSubstr("failed")));

    send(R"(leave vlan 10 group 239.1.1.1 rid 5
            rid-delete rid 5)");
    send(second_join);
    EXPECT_THAT(take_log(), AllOf(Not(HasSubstr("is full")), Not(HasSubstr("failed"))));
    EXPECT_TRUE(stores_hops_of(6));
    EXPECT_EQ(count_entries(1), (census{1, 0, 0}));
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_THAT(chip().listing, HasSubstr("239.1.1.2"));
}

}  // namespace
}  // namespace harness
