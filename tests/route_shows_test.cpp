// The snooping and forwarding displays and the lists of waiting routes. Scripts read them, so the texts are exact.

#include "tarvik_ui/route_shows.h"

#include <arpa/inet.h>

#include "tarvik_l2_db/vlans.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Checks the text that three displays and a list of waiting routes answer, byte for byte. Request
// ids and attribute tags are written out here, and `query` turns a filter into a command with the
// tags of the display asked. Most tests load the shared `routes` into a freshly booted program,
// then hand `expect` a table of filters and answers. Those answers are joined from the title,
// heading and row strings below, so one change of spacing there reaches several tests.
constexpr uint32_t snooping = 1100;
constexpr uint32_t pending = 1102;
constexpr uint32_t forwarding = 1104;
constexpr uint32_t internal = 1111;

// The tags are written out, so that a slip in the program's own table shows.
struct filter_tags {
    // Filled by position in `tags_of`. The snooping line gives four values, which leaves its `mac`
    // at 0, so a snooping filter must not name a MAC.
    uint32_t context, vlan, group, source, mac;
};
// `pending` has no line here, so `at` throws for it. Its requests are built without `query` and
// cannot be rows for `expect`.
const std::map<uint32_t, filter_tags> tags_of{
    {snooping, {0x110e0003, 0x110e0004, 0x1e0e0005, 0x1e0e0006}},
    {forwarding, {0x110e0068, 0x110e0064, 0x1e0e0065, 0x1e0e0066, 0x0f0e0067}},
    {internal, {0x110e005c, 0x110e0056, 0x1e0e0057, 0x1e0e0058, 0x0f0e005a}},
};
const attribute counts_flag{0x010e0001};
const attribute pending_flag{0x010e0002};
const attribute pending_macs_flag{0x010e0055};

// Rows fill this by position or by name, and named fields have to keep the order of declaration. A
// zero or a null pointer means that the attribute is not sent.
struct filter {
    uint32_t vlan;
    const char* group;
    const char* source;
    const char* mac;
    uint32_t context;
};

command query(uint32_t id, const filter& only) {
    const filter_tags& tags = tags_of.at(id);
    std::vector<attribute> attributes;
    if (only.vlan) attributes.push_back(attribute_of(tags.vlan, only.vlan));
    if (only.group) attributes.push_back(attribute_of(tags.group, htonl(ip(only.group))));
    if (only.source) attributes.push_back(attribute_of(tags.source, htonl(ip(only.source))));
    if (only.mac) attributes.push_back(attribute_of(tags.mac, mac(only.mac)));
    if (only.context) attributes.push_back(attribute_of(tags.context, only.context));
    return {id, attributes};
}

// Out of order, and with a group that only its source brings about.
constexpr const char* routes = R"(
    join vlan 20 mac 01:00:5e:01:02:04 rid 9 ports eth1/4 vxlan 100 epoch 4
    join vlan 20 mac 01:00:5e:01:02:03 rid 8 ports eth1/4 pim epoch 5
    join vlan 10 group 239.1.2.3 source 10.0.1.1 rid 7 ports eth1/3 epoch 1
    join vlan 10 group 239.1.2.3 source 10.0.0.9 rid 7 ports eth1/3 epoch 2
    join vlan 10 group 239.1.2.3 rid 6 ports eth1/2 epoch 3
    join vlan 10 group 225.9.9.9 source 10.0.0.9 rid 6 ports eth1/2)";

// These strings are built from top to bottom when the program loads. Each may use only strings
// defined above it.
const std::string ip_title = "\nIP Groups\n-------------\n";
const std::string mac_title = "\nMAC Groups\n-------------\n";
const std::string mac_head = mac_title + "\nVlan  DMAC             Epoch   RID   HwIndex\n";
// The column spacing is that of a request which names a VLAN. Without a VLAN the IP headings are
// spaced wider, and the tests concerned spell them out.
const std::string snooping_head =
    "\nDRAVO: 1" + ip_title + "\nVlan   Group           Source           Epoch   RID   HwIndex     Ref#    GS Entry#\n";
const std::string forwarding_head = ip_title + "\nVlan   Group           Source           Epoch   RID   HwIndex\n";
const std::string internal_head = ip_title + "\nVlan   Group           Source           Epoch   RID      HwIndex\n";
const std::string internal_mac_head = mac_title + "\nVlan  DMAC             Epoch   RID        HwIndex\n";

// The parent has no index of its own and shows the VLAN's flooding index, which is the VLAN's number.
const std::string parent_row = "10    225.9.9.9                             0       0     0xa         \n";
const std::string counted_parent_row =
    "10    225.9.9.9                             0       0     0xa      1       1       \n";
// Routes with the same RID and ports share an index. The numbers follow the order in which
// `routes` first names the RIDs: 9, 8, 7 and 6 get 0x2000001 to 0x2000004. Moving a line there
// changes these rows.
const std::string child_row = "10    225.9.9.9          10.0.0.9           0       6     0x2000004 \n";
const std::string group_row = "10    239.1.2.3                             3       6     0x2000004   \n";
const std::string counted_group_row =
    "10    239.1.2.3                             3       6     0x2000004 3       2       \n";
const std::string source_row = "10    239.1.2.3          10.0.0.9           2       7     0x2000003 \n";
const std::string source_rows = source_row + "10    239.1.2.3          10.0.1.1           1       7     0x2000003 \n";
// Ascends by group and then by source, the reverse of the order in which `routes` joins them.
const std::string ip_rows = parent_row + child_row + group_row + source_rows;
const std::string counted_ip_rows = counted_parent_row + child_row + counted_group_row + source_rows;
const std::string vxlan_row = "20    01:00:5e:01:02:04 4       9     0x2000001 \n";
const std::string mac_rows = "20    01:00:5e:01:02:03 5       8     0x2000002 \n" + vxlan_row;
// The VXLAN route of VLAN 20 again, under 20 + 4096 = 4116. Only the forwarding display lists it.
const std::string peer_link_row = "4116  01:00:5e:01:02:04 4       9     0xc001ffd \n";
// The index is the VLAN's number, 0x14 = 20. This row appears only when its MAC is asked for,
// never in a whole table.
const std::string flooding_row = "20    01:00:5e:00:00:00 0       0     0x14     \n";

class RouteShows : public Embedded {
protected:
    struct row {
        uint32_t id;
        filter only;
        std::string answer;
    };

    void SetUp() override { boot(); }

    // The prefix puts the status into the compared text, so a refusal with the right words cannot
    // pass for a success.
    std::string answer_to(const command& request) {
        const answer result = peers().run(request);
        return (result.is_ok ? "" : "refused: ") + result.text;
    }

    void expect(const std::vector<row>& rows) {
        // `each` has to stay a reference: the row number in a failure message is its distance from
        // the start of the vector.
        for (const row& each : rows) {
            EXPECT_EQ(answer_to(query(each.id, each.only)), each.answer) << "row " << &each - rows.data();
        }
    }
};

TEST_F(RouteShows, WholeTablesAscend) {
    send(routes);
    expect({
        {snooping,
         {},
         "\nDRAVO: 1" + ip_title +
             "\nVlan   Group             Source            Epoch    RID    HwIndex     Ref#    GS Entry#\n" +
             counted_ip_rows + mac_head + mac_rows},
        {forwarding,
         {},
         ip_title + "\nVlan   Group             Source            Epoch    RID    HwIndex\n" + ip_rows + mac_head +
             mac_rows + peer_link_row},
        {internal,
         {},
         ip_title + "\nVlan   Group             Source          Epoch    RID    HwIndex\n" + ip_rows + mac_head +
             mac_rows},
    });
}

TEST_F(RouteShows, FiltersNarrowAVlanOfIpGroups) {
    send(routes);
    expect({
        {snooping, {10}, snooping_head + counted_ip_rows},
        {snooping, {10, "239.1.2.3"}, snooping_head + counted_group_row + source_rows},
        {snooping, {10, "239.1.2.3", "0.0.0.0"}, snooping_head + counted_group_row + source_rows},
        {snooping, {10, "239.1.2.3", "10.0.0.9"}, snooping_head + source_row},
        {snooping, {10, "239.9.9.9"}, "refused: bd_g_entry not found"},
        {snooping, {10, "239.1.2.3", "10.9.9.9"}, "refused: Entry not found"},
        {snooping, {11}, "refused: No information exists yet for the Vlan/BD in the tarvik database"},

        {forwarding, {0x10000 + 10}, forwarding_head + ip_rows},
        {forwarding, {10, "239.1.2.3", nullptr, "01:00:5e:01:02:03"}, forwarding_head + group_row + source_rows},
        {forwarding, {10, "239.1.2.3", "10.0.0.9"}, forwarding_head + source_row},
        {forwarding, {10, "239.1.2.3", "10.9.9.9"}, "refused: bd_gs_entry not found"},
        {forwarding, {.vlan = 10, .mac = "01:00:5e:01:02:03"}, "refused: Snooping lookups in group IP mode\n"},

        {internal, {.vlan = 10, .mac = "01:00:5e:01:02:03"}, internal_head + ip_rows},
        {internal, {10, "225.9.9.9"}, internal_head + parent_row + child_row},
        {internal, {10, "239.1.2.3", "10.0.0.9"}, internal_head + source_row},
        {internal, {10, "239.1.2.3", "10.9.9.9"}, "refused: Entry not found"},
    });
}

// Here the group is what gets ignored, by all three displays. Forwarding refuses a source without
// a MAC, but with both the MAC decides. Naming the MAC also drops the peer link row, which a
// request for the whole VLAN includes.
TEST_F(RouteShows, FiltersNarrowAVlanOfMacGroups) {
    send(routes);
    expect({
        {snooping, {20, "239.1.2.3"}, "\nDRAVO: 1" + mac_head + mac_rows},

        {forwarding, {20, "239.1.2.3"}, mac_head + mac_rows + peer_link_row},
        {forwarding, {.vlan = 20, .source = "10.0.0.9", .mac = "01:00:5e:01:02:04"}, mac_head + vxlan_row},
        {forwarding, {.vlan = 20, .mac = "01:00:5e:00:00:00"}, mac_head + flooding_row},
        {forwarding, {.vlan = 20, .mac = "01:00:5e:09:09:09"}, "refused: bd_mac_entry not found"},
        {forwarding, {.vlan = 20, .source = "10.0.0.9"}, "refused: Snooping lookups in group MAC mode"},

        {internal, {20, "239.1.2.3", "10.0.0.9"}, internal_mac_head + mac_rows},
        {internal, {.vlan = 20, .mac = "01:00:5e:01:02:04"}, internal_mac_head + vxlan_row},
        {internal, {.vlan = 20, .mac = "01:00:5e:00:00:00"}, internal_mac_head + flooding_row},
    });
}

TEST_F(RouteShows, PeerLinkRowGoesWithItsOiflist) {
    send(
        "join vlan 20 mac 01:00:5e:01:02:04 rid 9 ports eth1/4 vxlan 100 epoch 4\n"
        "rid-delete rid 9 mac-groups");
    // RID 9 was the only one in VLAN 20, so both rows go and the answer is the one for a VLAN that
    // was never known.
    expect({{forwarding, {20}, "refused: No information exists yet for the Vlan/BD in the tarvik database"}});
}

TEST_F(RouteShows, EachDisplayHasItsOwnWordsForNothing) {
    inventory().vxlan_vlans = {100, 200};
    expect({
        {snooping, {}, ""},
        {forwarding, {}, "VXLAN VLAN 100\nVXLAN VLAN 200\n"},
        {forwarding, {200}, "VXLAN VLAN 200\n"},
        {internal, {}, "refused: Vlan doesn't exist"},
    });
    EXPECT_EQ(answer_to({pending}), "Pending entries doesn't exist \n");
    EXPECT_EQ(answer_to({internal, {pending_macs_flag}}), "refused: Pending MAC entries doesnt exist");

    // From here the database has existed and been emptied, which has other words than never having
    // held a route. Forwarding no longer falls back to the VXLAN VLANs.
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\ndisable");
    expect({
        {snooping, {}, "\nDRAVO: 1Entry not found"},
        {forwarding, {}, "refused: Entry not found"},
        {internal, {}, "refused: \nNo Entry found\n"},
    });
}

TEST_F(RouteShows, VlansThatNeverHadAGroup) {
    // Made directly, because a join would bring a group with it.
    tarvik_find_or_alloc_dravo_vlan_entry(1, 10, 10, TARVIK_LOOKUP_IP, TARVIK_IP_FLODO_GROUP);
    tarvik_find_or_alloc_dravo_vlan_entry(1, 20, 20, TARVIK_LOOKUP_MAC, TARVIK_MAC_FLODO_GROUP);
    const std::string none = "\nNo Entry Found\n";
    // Drops what the setup logged, so that the empty log expected below speaks for the shows
    // alone.
    take_log();
    expect({
        {snooping, {10}, snooping_head},
        {forwarding, {}, ip_title + none + mac_title + none},
        {forwarding, {20}, ""},
        {internal,
         {},
         ip_title + "\nVlan   Group             Source          Epoch    RID    HwIndex\n" + none + mac_head + none},
        {internal, {10}, internal_head},
    });
    EXPECT_EQ(take_log(), "");

    // These two do write to the log, so they are kept out of the table above and checked one by
    // one.
    for (const row& each : {row{forwarding, {10}, forwarding_head}, row{internal, {20}, internal_mac_head}}) {
        expect({each});
        EXPECT_THAT(take_log(), HasSubstr("G tree Null\n"));
    }
}

TEST_F(RouteShows, ContextAttributeOverridesTheRequests) {
    send(routes);
    for (const uint32_t id : {snooping, forwarding, internal}) {
        // Set anew in each round, since the one before leaves it at 2.
        peers().context = 1;
        const std::string table = show(id);
        expect({{id, {.context = 2}, "refused: Dravo doesn't exist"}});
        peers().context = 2;
        expect({{id, {}, "refused: Dravo doesn't exist"}, {id, {.context = 1}, table}});
    }
}

// Both lists print zeros for a field that the route lacks. The order is neither that of the joins
// nor of the VLANs: RID 11 comes first, and under RID 12 the route without a source precedes the
// one with it.
TEST_F(RouteShows, WaitingRoutesOfBothKindsAreInBothLists) {
    send(R"(join vlan 30 group 239.1.2.3 source 10.0.0.9 rid 12 ports eth1/1 wait
            join vlan 31 mac 01:00:5e:01:02:03 rid 11 ports eth1/1 pim wait
            join vlan 32 group 239.1.2.4 rid 12 ports eth1/1 wait)");
    const std::string waiting =
        "\nVlan   Group           Source           RID\n"
        "31    0.0.0.0            0.0.0.0            11    \n"
        "32    239.1.2.4          0.0.0.0            12    \n"
        "30    239.1.2.3          10.0.0.9           12    \n";
    EXPECT_EQ(show(pending), waiting);
    EXPECT_EQ(show(snooping, {pending_flag}), waiting);
    // The VLAN given does not narrow a pending list: all three routes are still there.
    EXPECT_EQ(show(internal, {attribute_of(tags_of.at(internal).vlan, 30), pending_macs_flag}),
              "\nVlan   MAC                      RID\n"
              "31    01:00:5e:01:02:03 11    \n"
              "32    00:00:00:00:00:00 12    \n"
              "30    00:00:00:00:00:00 12    \n");

    peers().context = 2;
    EXPECT_EQ(show(pending), "Pending entries doesn't exist \n");
}

TEST_F(RouteShows, HardwareCountsComeBeforeThePendingList) {
    send(routes + std::string("\njoin vlan 10 group 239.1.1.1 rid 6 ports eth1/2"
                              "\njoin vlan 10 group 239.1.1.2 rid 20 ports eth1/2 wait"));
    EXPECT_EQ(show(snooping, {pending_flag, counts_flag}),
              "Total Number of entries used in hw: 7\n"
              "Number of FLODO entries programmed in hw: 0\n"
              "Number of (*, G) entries programmed in hw: 4\n"
              "Number of (S, G) entries programmed in hw: 3\n"
              "Number of entries pending to be updated in hw: 1\n");
}

TEST_F(RouteShows, CookieCarriesASelectionAndNothingElse) {
    send(routes);
    for (const uint32_t id : {snooping, forwarding, internal}) {
        const std::string whole = show(id);
        for (size_t size = 1; size <= 2 * sizeof(show_t); ++size) {
            // The one size that is read as a selection. A cookie of another length is ignored, and
            // the whole table comes back.
            if (size == sizeof(tarvik_show_selection_t)) continue;
            EXPECT_EQ(answer_to({.id = id, .cookie = byte_buffer(size, 0x41)}), whole) << size;
        }

        command resumed{id};
        // Context 0x4141 does not exist, yet the answer is the plain one for VLAN 20: only the
        // VLAN is taken from the cookie.
        append(resumed.cookie, bytes_of(tarvik_show_selection_t{.vlan_given = 1, .dravo_id = 0x4141, .vlan = 20}));
        EXPECT_EQ(answer_to(resumed), answer_to(query(id, {20})));
    }
}

TEST_F(RouteShows, RequestHoldsMemoryOnlyWhileItRuns) {
    send(routes);
    // Counted after the joins, whose routes keep memory of their own. A successful, a filtered and
    // a failed request for each display must then bring the count back to this.
    const size_t blocks = tracked_blocks();
    for (const uint32_t id : {snooping, forwarding, internal}) {
        show(id);
        answer_to(query(id, {11}));
        fail(fault::allocation);
        EXPECT_EQ(answer_to({id}), "refused: Malloc Failed");
    }
    EXPECT_EQ(tracked_blocks(), blocks);
}

}  // namespace
}  // namespace harness
