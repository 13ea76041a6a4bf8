// The lines that `tarvikctl send` reads.

#include "standin/ctl/update_lines.h"

#include <sstream>

#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Without a second argument to `parse_updates` the warnings are not collected, so a case that uses
// this helper sees the records or the exception and nothing else.
std::vector<record> read(const std::string& lines) {
    std::istringstream text(lines);
    return parse_updates(text);
}

TEST(UpdateLines, EveryWordReachesItsField) {
    // One hop expected in two places of the first case: the line gives `dvif` and `fabric-port`
    // once, and the pair must turn up both in `hops` and in `alt_hops`.
    const hop extender{.fabric_port = lag(3), .dvif = 9};
    // The first line gives its words in another order than the fields have, so the order of words
    // must not matter. Numbers are decimal even with a leading zero: `vlan 010` is 10, not octal
    // 8. A port name becomes an ifindex, as with eth2/48, which gives 0x01000230: module 2 in the
    // second-lowest byte and port 48, or 0x30, in the lowest. In the second line a `#` ends the
    // text even directly after a value, and tabs and carriage returns separate words like blanks.
    const std::pair<const char*, record> cases[] = {
        {"join download pim wait epoch 4 old-rid 3 alt-ports nve1 alt-rid 0x80000005 dvif 9 fabric-port lag3 "
         "ports eth1/1,lag7 rid 5 source 10.0.0.9 group 239.1.1.1 vlan 010",
         join({.vlan = 10,
               .group = 0xef010101,
               .source = 0x0a000009,
               .rid = 5,
               .ports = {0x01000101, 0x16000007},
               .hops = {extender},
               .alt_rid = 0x80000005,
               .alt_ports = {0x49000001},
               .alt_hops = {extender},
               .old_rid = 3,
               .epoch = 4,
               .waits = true,
               .pim = true,
               .download = true})},
        {"\n  # a comment\n\tjoin vlan 4095 mac 01:00:5E:0a:0b:0c rid 5 vxlan 100# another\r\n \r\n",
         join({.vlan = 4095, .mac = mac_address{1, 0, 0x5e, 10, 11, 12}, .rid = 5, .vxlan_vlan = 100})},
        {"leave vlan 10 group 239.1.1.1 rid 5 alt-rid 6 pim\r\n",
         leave({.vlan = 10, .group = 0xef010101, .rid = 5, .alt_rid = 6, .pim = true})},
        {"rid-update rid 5 dvif 9", rid_update(5, 9)},
        {"rid-delete rid 5 mac-groups", rid_delete(5, true)},
        {"router-ports ports eth2/48", router_ports({0x01000230})},
        // A raw ifindex is sent as it stands, also one that no name gives.
        {"router-ports ports 0x1000001,0x16000000", router_ports({0x01000001, 0x16000000})},
        {"disable", disable(0)},
        {"mac-disable vlan 20", mac_disable(20)},
        {"member-add lag lag7 port eth1/1", member_change(lag(7), eth(1, 1), true)},
        {"member-remove lag lag7 port eth1/1 layer3", member_change(lag(7), eth(1, 1), false, true)},
        {"svi-move vlan 10 from 1 to 2", svi_move(10, 1, 2)},
        {"region role 2", region_change(2)},
    };
    // A single matcher inside `ElementsAre` demands exactly one record, so the empty and comment
    // lines around the join must give none of their own.
    for (const auto& [line, wanted] : cases) {
        EXPECT_THAT(read(line), ElementsAre(FieldsAre(wanted.type, wanted.value))) << line;
    }
}

TEST(UpdateLines, BadLineIsNamedWithItsLineColumnAndFault) {
    // The prefix is 35 characters long with its last blank. A word appended to it therefore starts
    // at column 36, and the value after an appended `ports ` at column 42; the columns below
    // follow from that.
    const std::string route = "join vlan 10 group 239.1.1.1 rid 5 ";
    // With the loop this makes 20001 ports, well formed but too many for one record. That fault
    // belongs to the whole line and is expected at column 1. The last case cuts off the first 41
    // characters and adds `,x`: 6 + 20000 * 7 + 2 = 140008 bytes, which must fail as a list before
    // the ports are counted.
    std::string crowd = route + "ports eth1/1";
    for (int port = 0; port < 20000; ++port) crowd += ",eth1/1";
    // The limit of 32 applies to the bytes of the word, not to the characters printed for them: 32
    // bytes of 0xff take 128 characters here, and the remaining 8 of the 40 are cut.
    std::string escaped;
    for (int byte = 0; byte < 32; ++byte) escaped += R"(\xff)";

    const struct {
        // A `std::string` with its length, because one case holds a NUL; a plain C string would
        // end there and lose the rest of the line.
        std::string line;
        // Counted from 1. A bad port is placed at its own start within the list: `eth1/500` after
        // `eth1/1,` is at 42 + 7 = 49. A list that is malformed as a whole is placed at the start
        // of the value, 42. A missing word is placed one past the end of the line: 28 characters
        // give column 29.
        size_t column;
        // Compared as a beginning, so a case may stop early, as those ending in `is not` do, where
        // the rest of the message is the same as in a fuller case.
        std::string fault;
    } cases[] = {
        {"jion vlan 10 group 239.1.1.1 rid 5", 1, "'jion' is no update"},
        // The first word is judged first, even when the ones after it are no words of an update either.
        {"vlan 10 group 239.1.1.1 rid 5", 1, "'vlan' is no update"},
        {"\xff\xfe join vlan 10", 1, R"('\xff\xfe' is no update)"},
        {"  Join 10", 3, "'Join' is no update"},
        {"  join vlan 10 waits group 239.1.1.1 rid 5", 16, "'waits' is no known word"},
        {route + "ports eth1/1, eth1/2", 50, "'eth1/2' is no known word"},
        {route + "ports", 36, "'ports' lacks its value"},
        {route + "rid 6", 36, "'rid' is given twice"},
        {route + "vxlan 100", 36, "'vxlan' does not belong here"},
        {route + "mac 01:00:5e:01:02:03", 14, "'group' does not belong here"},
        // A port that no card can have is named in its list, with the range.
        {route + "ports eth1/1,eth1/500", 49,
         "ports 'eth1/1,eth1/500': 'eth1/500' names a port outside 1 to 255, in eth<module>/<port>"},
        {route + "ports eth1/0", 42, "ports 'eth1/0': 'eth1/0' names a port outside 1 to 255"},
        {route + "ports eth0/1", 42, "ports 'eth0/1': 'eth0/1' names a module outside 1 to 255"},
        {route + "ports eth256/1", 42, "ports 'eth256/1': 'eth256/1' names a module outside 1 to 255"},
        {route + "ports lag7,lag0", 47, "ports 'lag7,lag0': 'lag0' is outside lag1 to lag4096"},
        {route + "ports lag99999999999", 42, "ports 'lag99999999999': 'lag99999999999' is outside lag1 to lag4096"},
        {"member-add lag lag1 port eth1/0", 26, "port 'eth1/0': 'eth1/0' names a port outside"},
        {route + "ports eth1/1,,lag7", 42, "ports 'eth1/1,,lag7' is not"},
        {route + "ports eth1/1,", 42, "ports 'eth1/1,' is not"},
        {route + "ports ,eth1/1", 42, "ports ',eth1/1' is not"},
        {crowd, 1, "too many ports"},
        {"join vlan 10 group 239.1.1.1", 29, "'rid' is missing"},
        {"join vlan 10 group 239.1.1 rid 5", 20, "group '239.1.1' is not"},
        {"join vlan 10 mac 01:00:5e:01:02 rid 5", 18, "mac '01:00:5e:01:02' is not"},
        {"disable vlan 0", 14, "vlan '0' is not a number from 1 to 4095"},
        {"disable vlan 65536", 14, "vlan '65536' is not"},
        {"rid-delete rid -1", 16, "rid '-1' is not"},
        {"rid-delete rid 4294967301", 16, "rid '4294967301' is not"},
        {"rid-delete rid 5x", 16, "rid '5x' is not"},
        // What cannot be printed is shown as bytes, and a NUL ends nothing.
        {std::string("jo\0in\x1b[2J vlan 10", 17), 1, R"('jo\x00in\x1b[2J' is no update)"},
        {"join vlan 10 gr\\oup\x7f\xc3\xa9", 14, R"('gr\x5coup\x7f\xc3\xa9' is no known word)"},
        // A long word is shown in part, however long its line.
        {std::string(32, 'j'), 1, "'jjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjj' is no update"},
        {std::string(33, 'j'), 1, "'jjjjjjjjjjjjjjjjjjjjjjjjjjjjjjjj...' (33 bytes) is no update"},
        {route + std::string(40, '\xff'), 36, "'" + escaped + "...' (40 bytes) is no known word"},
        {route + "ports " + crowd.substr(route.size() + 6) + ",x", 42,
         "ports 'eth1/1,eth1/1,eth1/1,eth1/1,eth1...' (140008 bytes) is not a list of ports"},
    };
    for (const auto& each : cases) {
        // The comment, the empty line and the valid `disable` put in front make the tested line
        // the fourth, which shows that lines without a record are counted too. The colon closes
        // the number, so an expected column 4 cannot pass for 42.
        const std::string where = formatted("line 4, column %zu: ", each.column);
        EXPECT_THAT([&] { read("# first\n\ndisable\n" + each.line); },
                    ThrowsMessage<bad_line>(StartsWith(where + each.fault)))
            << printable(each.line);
    }
}

// Unlike the faults above, these addresses do not stop the parsing. The third line has a multicast
// group and a unicast source and must add no warning; it also shows that a leave may come without
// the `rid` that a join needs.
TEST(UpdateLines, AddressesOutsideTheirRangeAreSentWithAWarning) {
    std::istringstream text(
        "join vlan 10 group 10.1.1.1 rid 5\n"
        "join vlan 10 group 239.1.1.1 source 224.0.0.9 rid 5\n"
        "leave vlan 10 group 239.1.1.1 source 10.0.0.9\n");
    std::vector<std::string> warnings;
    const std::vector<record> sent = parse_updates(text, &warnings);
    // An assertion that ends the test, since the next line reads the first record.
    ASSERT_THAT(sent, SizeIs(3));
    // The address goes out as it was written, neither corrected nor dropped.
    EXPECT_EQ(sent[0].value, join({.vlan = 10, .group = ip("10.1.1.1"), .rid = 5}).value);
    EXPECT_THAT(warnings, ElementsAre("line 1, column 20: group 10.1.1.1 is outside 224.0.0.0/4",
                                      "line 2, column 37: source 224.0.0.9 is a multicast address"));
}

}  // namespace
}  // namespace harness
