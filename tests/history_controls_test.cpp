// What the histories share: rings, paging, and the operator's controls.

#include <numeric>
#include <regex>

#include "tarvik_dest_index/di.h"
#include "tarvik_history/adders.h"
#include "tarvik_history/histories.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using numbers = std::vector<uint32_t>;

// Each is the first id of a history's commands; adding a TARVIK_HISTORY_ offset gives the show,
// the clear or another control.
constexpr uint32_t vlan = TARVIK_CMD_VLAN_HISTORY;
constexpr uint32_t oiflist = TARVIK_CMD_OIFLIST_HISTORY;
constexpr uint32_t crossbar = TARVIK_CMD_XBAR_HISTORY;

// Both ends are included, so range(5, 20) has 16 numbers. The last must not be below the first.
numbers range(uint32_t first, uint32_t last) {
    numbers all(last - first + 1);
    std::iota(all.begin(), all.end(), first);
    return all;
}

// The pattern's first group must capture a number, as value() throws on anything else.
numbers found(const std::string& text, const char* pattern) {
    const std::regex wanted(pattern);
    numbers all;
    for (std::sregex_iterator match(text.begin(), text.end(), wanted), end; match != end; ++match) {
        all.push_back(parse_number(match->str(1)).value());
    }
    return all;
}

numbers keys_in(const std::string& text) { return found(text, R"(Oiflist_index: (\d+))"); }

// The oiflist history stands for all three where they do not differ.
class HistoryControls : public Embedded {
protected:
    void SetUp() override { boot(); }

    // Records every marker under every key. One DI serves for all keys, since changing its
    // oiflist_index is enough to change the entry that a record goes to. The marker comes back in
    // the record's text, which lets a test tell which records survived.
    static void add(const numbers& keys, const numbers& markers = {0}) {
        const uint32_t port = eth(1, 1);
        const tarvik_di_ptr di = tarvik_di_alloc(1, tarvik_di_create_next_hop({.ports = {&port, 1}}).get());
        for (const uint32_t key : keys) {
            di->oiflist_index = key;
            for (const uint32_t marker : markers) TARVIK_L2_OIFLIST_BT_ADD_REC(di.get(), TARVIK_BT_OIFLIST_ADD, marker);
        }
    }

    numbers keys() { return keys_in(show(oiflist + TARVIK_HISTORY_SHOW)); }
    numbers markers(uint32_t key) {
        return found(show(oiflist + TARVIK_HISTORY_SHOW, {attribute_of(TAG_OIFLIST_HISTORY_INDEX, key)}),
                     R"(Add +(\d+))");
    }
    // The most entries, the present entries and the records per entry.
    numbers sizes(uint32_t history) { return found(show(history + TARVIK_HISTORY_CONFIG), R"(: (\d+))"); }
    // An empty cookie starts at the first entry; the cookie of one answer asks for the page after
    // it.
    answer page(const byte_buffer& cookie = {}) {
        return peers().run_page({.id = oiflist + TARVIK_HISTORY_SHOW, .cookie = cookie});
    }
    void set_entries(uint32_t count) {
        show(oiflist + TARVIK_HISTORY_ENTRIES, {attribute_of(TAG_OIFLIST_HISTORY_ENTRIES, count)});
    }
    void set_records(uint32_t count) {
        show(oiflist + TARVIK_HISTORY_RECORDS, {attribute_of(TAG_OIFLIST_HISTORY_RECORDS, count)});
    }
};

// Twenty entries fill two pages exactly. The second page still gives a cookie, and only the empty
// page after it comes without one, which ends the listing.
TEST_F(HistoryControls, ListingComesInPagesOfTen) {
    add(range(1, 20));
    const answer first = page();
    const answer second = page(first.cookie);
    const answer last = page(second.cookie);
    EXPECT_EQ(keys_in(first.text), range(1, 10));
    EXPECT_THAT(first.cookie, SizeIs(264));
    EXPECT_EQ(keys_in(second.text), range(11, 20));
    EXPECT_EQ(last.text, "\n");
    EXPECT_THAT(last.cookie, IsEmpty());
}

TEST_F(HistoryControls, CookieSurvivesItsEntryAndABadOneDoesNoHarm) {
    add(range(1, 15));
    const byte_buffer cookie = page().cookie;
    // Any size other than 264 counts as no cookie, so the listing starts again from the first
    // entry.
    for (const size_t size : {1, 263, 265}) {
        byte_buffer resized = cookie;
        resized.resize(size);
        EXPECT_EQ(keys_in(page(resized).text), range(1, 10)) << size;
    }
    // This one has the right size but lies beyond every key, so nothing is left to list.
    EXPECT_EQ(page(byte_buffer(264, 0xff)).text, "\n");

    // The cookie was given after key 10, and that entry is now gone. The listing still resumes
    // behind 10, so it skips 3 and finds 12.
    show(oiflist + TARVIK_HISTORY_CLEAR);
    add({3, 12});
    EXPECT_THAT(keys_in(page(cookie).text), ElementsAre(12));
}

TEST_F(HistoryControls, RingKeepsItsNewestRecordsThroughAResize) {
    add({1}, range(1, 20));
    add({2}, {1, 2});
    // An entry holds 16 records by default, so of twenty the first four are lost.
    EXPECT_EQ(markers(1), range(5, 20));

    // Shrinking drops the oldest, 1's records 5 to 17. Entry 2 has only two records, so its next
    // one fits without pushing any out.
    set_records(3);
    EXPECT_EQ(markers(1), range(18, 20));
    add({1, 2}, {21});
    EXPECT_EQ(markers(1), range(19, 21));
    EXPECT_THAT(markers(2), ElementsAre(1, 2, 21));

    // Growing keeps 19 to 21. The 61 records that follow fill the ring to exactly 64, and only the
    // one after them pushes out 19.
    set_records(64);
    add({1}, range(22, 82));
    EXPECT_EQ(markers(1), range(19, 82));
    add({1}, {83});
    EXPECT_EQ(markers(1), range(20, 83));
}

TEST_F(HistoryControls, FullHistoryGivesItsOldestEntryToTheNewKey) {
    add({9, 5, 7, 3}, {1, 2});
    // Age counts, not the key: 9 was added first, so it goes, though the listing is in order of
    // keys.
    set_entries(3);
    EXPECT_THAT(keys(), ElementsAre(3, 5, 7));

    // With no memory to be had, key 4 can only be recorded by taking over the oldest entry, that
    // of 5. The records of 5 must not show under 4.
    tarvik_l2_oiflist_global.allocate = [](size_t) -> void* { return nullptr; };
    add({4}, {3});
    EXPECT_THAT(keys(), ElementsAre(3, 4, 7));
    EXPECT_THAT(markers(4), ElementsAre(3));

    // With room for one entry, 8 displaces what was there and 2 then displaces 8.
    set_entries(1);
    add({8, 2});
    EXPECT_THAT(keys(), ElementsAre(2));
}

TEST_F(HistoryControls, SizeOutsideItsRangeIsRefusedAndChangesNothing) {
    const struct {
        uint32_t command;
        uint32_t tag;
        uint32_t most;
    } controls[] = {
        {vlan + TARVIK_HISTORY_ENTRIES, TAG_VLAN_HISTORY_ENTRIES, 65536},
        {vlan + TARVIK_HISTORY_RECORDS, TAG_VLAN_HISTORY_RECORDS, 64},
        {oiflist + TARVIK_HISTORY_ENTRIES, TAG_OIFLIST_HISTORY_ENTRIES, 65536},
        {oiflist + TARVIK_HISTORY_RECORDS, TAG_OIFLIST_HISTORY_RECORDS, 64},
    };
    for (const auto& control : controls) {
        // Zero, the first value above the limit and the largest possible one are all refused, and
        // the message names the range.
        for (const uint32_t size : {0U, control.most + 1, UINT32_MAX}) {
            EXPECT_THAT(peers().run({control.command, {attribute_of(control.tag, size)}}),
                        FieldsAre(false, EndsWith("1 to " + std::to_string(control.most)), _));
        }
        EXPECT_THAT(peers().run({control.command}), FieldsAre(false, "internal error: no num-entries", _));
    }
    // The defaults still stand after the refusals: entries allowed, entries present, records per
    // entry.
    EXPECT_THAT(sizes(vlan), ElementsAre(32768, 0, 16));
    EXPECT_THAT(sizes(oiflist), ElementsAre(4096, 0, 16));

    // The limit itself is accepted. The crossbar's two size controls are sent the same tags and
    // values, to show that they alter nothing.
    for (const auto& control : controls) {
        for (const uint32_t command :
             {control.command, crossbar + TARVIK_HISTORY_ENTRIES, crossbar + TARVIK_HISTORY_RECORDS}) {
            show(command, {attribute_of(control.tag, control.most)});
        }
    }
    EXPECT_THAT(sizes(vlan), ElementsAre(65536, 0, 64));
    EXPECT_THAT(sizes(oiflist), ElementsAre(65536, 0, 64));
    EXPECT_THAT(sizes(crossbar), ElementsAre(128, 0, 16)) << "its size is fixed";
}

TEST_F(HistoryControls, EachHistoryIsSwitchedAndClearedOnItsOwn) {
    uint32_t rid = 0;
    // Makes one change that each history should record, and returns those that are still empty.
    // The rid and the group move on with each call, so that the join is always a new route; the
    // crossbar's record is added directly.
    const auto empty_after_a_change = [&] {
        ++rid;
        send({join({.vlan = 10, .group = ip("239.1.1.0") + rid, .rid = rid})});
        TARVIK_XBAR_BT_ADD_REC(nullptr, TARVIK_BT_XBAR_QEL_MODE, TARVIK_BT_XBAR_SET_QEL_MODE);
        std::vector<uint32_t> empty;
        for (const uint32_t history : {vlan, oiflist, crossbar}) {
            if (sizes(history).at(1) == 0) empty.push_back(history);
        }
        return empty;
    };
    EXPECT_THAT(empty_after_a_change(), IsEmpty());
    for (const uint32_t history : {vlan, oiflist, crossbar}) {
        // Switched off before it is cleared, so that nothing can refill it in between. The next
        // change must then reach the other two alone.
        EXPECT_TRUE(peers().run({.id = history + TARVIK_HISTORY_ENABLE, .is_no_form = true}).is_ok);
        show(history + TARVIK_HISTORY_CLEAR);
        EXPECT_THAT(empty_after_a_change(), ElementsAre(history));
        EXPECT_THAT(show(history + TARVIK_HISTORY_CONFIG), StartsWith("Enable: No\n"));
        show(history + TARVIK_HISTORY_ENABLE);
        EXPECT_THAT(empty_after_a_change(), IsEmpty());
    }
    // The crossbar came last in the loop, so it has seen just one change since it was cleared,
    // hence one entry.
    EXPECT_EQ(show(crossbar + TARVIK_HISTORY_CONFIG),
              "Enable: Yes\nMax Number of Entries: 128\nCurrent Number of Entries: 1\n"
              "Max Number of Records per entry: 16\nNo filter defined\nNo sticky entries defined\n\n");
}

}  // namespace
}  // namespace harness
