// What each of the three histories records, and how it is shown.

#include <arpa/inet.h>

#include <numeric>
#include <regex>

#include "tarvik_base/xlink.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_history/adders.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Boots the embedded program, makes it record by sending updates or calling the add macros
// directly, then reads the text of a show command back and matches it line by line. The fixture
// turns that text into comparable lines, so the expectations depend on neither column widths nor
// the clock. A shown entry comes as KEY, the key, RECORD and a heading, with its records from the
// fifth line on; this is why the tests count four lines before the first record.
constexpr const char* vlan_heading = "Time Type RID_index Alt_RID_index Dest_index Alt_dest_index Operation xid marker";

class HistoryRecords : public Embedded {
protected:
    // The lines that hold something, with single blanks and "T" for a time.
    std::vector<std::string> lines(uint32_t history, std::vector<attribute> key = {}) {
        std::string text = show(history + TARVIK_HISTORY_SHOW, std::move(key));
        // A time holds a blank itself, so it has to shrink to one word before the rows are split
        // into words.
        text = std::regex_replace(text, std::regex(R"(2\d{3}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})"), "T");
        std::vector<std::string> all;
        std::istringstream rows(text);
        for (std::string row; std::getline(rows, row);) {
            std::istringstream words(row);
            std::string line;
            for (std::string word; words >> word;) line += (line.empty() ? "" : " ") + word;
            if (!line.empty()) all.push_back(line);
        }
        return all;
    }

    std::vector<std::string> route_lines(const std::string& source) {
        return lines(TARVIK_CMD_VLAN_HISTORY, {attribute_of(TAG_VLAN_HISTORY_VLAN, 10U),
                                               attribute_of(TAG_VLAN_HISTORY_GROUP, htonl(ip("239.1.1.1"))),
                                               attribute_of(TAG_VLAN_HISTORY_SOURCE, htonl(ip(source)))});
    }
    std::vector<std::string> oiflist_lines(uint32_t index) {
        return lines(TARVIK_CMD_OIFLIST_HISTORY, {attribute_of(TAG_OIFLIST_HISTORY_INDEX, index)});
    }
    // The id is swapped on its way into the bundle so that the history prints the number the test
    // gave: 0xaa comes out as 0xaa.
    void send_as(uint32_t xid, const record& update) {
        peers().ask(TARVIK_SAP_UPDATE, TARVIK_OPC_BUNDLE_1, bundle(ntohl(xid), {&update, 1}));
    }
};

const route source_route{.vlan = 10, .group = 0xef010101, .source = 0x0a000009, .rid = 5, .ports = {eth(1, 1)}};

TEST_F(HistoryRecords, SourceAndItsParentEachHaveTheirStory) {
    boot();
    send_as(0xaa, join(source_route));
    send_as(0xbb, leave(source_route));
    EXPECT_THAT(route_lines("10.0.0.9"),
                ElementsAre("KEY", "Vlan: 10, Source: 10.0.0.9, Group: 239.1.1.1", "RECORD", vlan_heading,
                            StartsWith("T L2 RID Index 5 0x0 0x2000001 0x0 Create 0xaa "),
                            StartsWith("T L2 RID Index 5 0x0 0x2000001 0x0 Create Response "),
                            StartsWith("T L2 RID Index 5 0x0 0x2000001 0x0 Destroy 0xbb ")));
    // Nobody sent this parent: the join of the source made it and the leave took it away, so its
    // two records carry the same xids, 0xaa and 0xbb, but RID and index 0.
    EXPECT_THAT(route_lines("0.0.0.0"),
                ElementsAre("KEY", "Vlan: 10, Source: 0.0.0.0, Group: 239.1.1.1", "RECORD", vlan_heading,
                            "T L2 RID Index 0 0x0 0x0 0x0 Create Dummy G 0xaa 1513",
                            "T L2 RID Index 0 0x0 0x0 0x0 Destroy 0xbb 1752"));
    // A source that was never joined has no entry, so not even the headings appear.
    EXPECT_THAT(route_lines("10.0.0.8"), IsEmpty());
    EXPECT_EQ(show(TARVIK_CMD_VLAN_HISTORY + uint32_t{TARVIK_HISTORY_SHOW}, {attribute_of(TAG_VLAN_HISTORY_VLAN, 10U)}),
              "\n")
        << "a part of a key is no filter";
}

TEST_F(HistoryRecords, RestartStartsTheStoriesAnew) {
    earlier_life([&] {
        boot();
        send({join(source_route)});
    });
    start();
    // Exactly one record follows the four heading lines: the join from before the restart is gone,
    // and the recovery's own record has xid 0, since no request caused it.
    EXPECT_THAT(route_lines("0.0.0.0"), ElementsAre(_, _, _, _, EndsWith("Recover Create Dummy G 0 1509")));
    EXPECT_THAT(route_lines("10.0.0.9"), ElementsAre(_, _, _, _, HasSubstr("Recover Create 0 ")));
    EXPECT_THAT(oiflist_lines(5), Contains(HasSubstr("eth1/1 FALSE Recover Add")));
}

TEST_F(HistoryRecords, OiflistShowsUpTo15PortsAndItsFirstDvif) {
    boot();
    std::vector<uint32_t> many(20);
    // Consecutive interface numbers give eth1/1 to eth1/20, five more than a record shows.
    std::iota(many.begin(), many.end(), eth(1, 1));
    const std::vector<hop> extenders{{.fabric_port = lag(1), .dvif = 12}, {.fabric_port = lag(2), .dvif = 13}};
    send({join({.vlan = 10, .group = ip("239.1.1.1"), .rid = 5, .ports = many, .hops = extenders}),
          join({.vlan = 10, .group = ip("239.1.1.2"), .rid = 6})});

    const std::vector<std::string> shown = oiflist_lines(5);
    // The first port shares the record's line and each further one has its own, so 15 ports take
    // 15 lines after the four of the heading.
    ASSERT_THAT(shown, SizeIs(4 + 15));
    EXPECT_EQ(shown[1], "Oiflist_index: 5");
    EXPECT_EQ(shown[3], "Time Num of nhs Num of ports dest_index Oifs Satlink_ports(dvif) Operation marker");
    // The count of 22 is the 20 ports plus the two fabric ports of the extenders, although only 15
    // are listed. Of the dvifs 12 and 13, just the first is shown.
    EXPECT_THAT(shown[4], StartsWith("T 3 22 0x2000001 eth1/1 TRUE(dvif-12) Add "));
    EXPECT_EQ(shown.back(), "eth1/15");

    EXPECT_THAT(oiflist_lines(6), SizeIs(4)) << "a record without ports has no line";
    EXPECT_THAT(oiflist_lines(7), IsEmpty());
}

TEST_F(HistoryRecords, CorvetShowsTheMulticastIndexToo) {
    boot("corvet-line");
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth1/2");
    // Operation 6 has no name and prints as Unknown, while the marker 77 is shown as given.
    TARVIK_L2_OIFLIST_BT_ADD_REC(tarvik_di_index_db_find(5), 6, 77);
    EXPECT_THAT(oiflist_lines(5), ElementsAre(_, _, _, HasSubstr("dest_index mc_index Oifs"), HasSubstr("FALSE Add"),
                                              "eth1/2", "T 1 2 0x2000001 0x1 eth1/1 FALSE Unknown 77", "eth1/2"));
}

TEST_F(HistoryRecords, CrossbarHasAnEntryPerLinkAndPerKindOfEvent) {
    boot("line", program::host);
    const tarvik_xlink_info_t link{.lslot = 2, .lunit = 1, .rslot = 21, .runit = 3, .rslot_ready = 1, .hglink = 7};
    peers().ask(TARVIK_SAP_SYSTEM, TARVIK_OPC_FABRIN_LINK_ADD, bytes_of(0U));
    TARVIK_XBAR_BT_ADD_REC(&link, TARVIK_BT_XBAR_LINK, TARVIK_BT_XBAR_UP);
    TARVIK_XBAR_BT_ADD_REC(&link, TARVIK_BT_XBAR_QEL_MODE, TARVIK_BT_XBAR_SET_QEL_MODE);
    // Without a link a record is still accepted for a type other than TARVIK_BT_XBAR_LINK; type 5
    // gets an entry that the show command can't name. The link type is refused with -1 when the
    // link is null.
    TARVIK_XBAR_BT_ADD_REC(nullptr, 5, TARVIK_BT_XBAR_UP);
    EXPECT_EQ(TARVIK_XBAR_BT_ADD_REC(nullptr, TARVIK_BT_XBAR_LINK, TARVIK_BT_XBAR_DOWN), -1);

    const char* const heading = "Time Operation l_slot l_unit r_slot r_unit rslot_ready";
    // Entries don't come in the order they were added: the link's record was added before the
    // QEL_MODE one but is shown last. The QEL_MODE record has zeros in its columns even though a
    // link was passed with it, and hglink 7 appears only in the link's key.
    EXPECT_THAT(lines(TARVIK_CMD_XBAR_HISTORY),
                ElementsAre("KEY", "QEL_MODE events", "RECORD", heading, "T SetQelMode 0 0 0 0 0",  //
                            "KEY", "XBAR notification events", "RECORD", heading, "T StartXbarNotif 0 0 0 0 0",
                            "T StopXbarNotif 0 0 0 0 0",  //
                            "Unknown entry type.",        //
                            "KEY", "ii3/1/7", "RECORD", heading, "T Up 2 1 21 3 1"));
}

}  // namespace
}  // namespace harness
