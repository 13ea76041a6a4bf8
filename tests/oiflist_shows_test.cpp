// The displays of the outgoing-interface lists, which only a host offers.

#include "standin/host/opcodes.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

class OiflistShows : public Embedded {
protected:
    void join_rids(uint32_t first, uint32_t last) {
        for (uint32_t rid = first; rid <= last; ++rid)
            send({join({.vlan = 10, .group = ip("239.1.1.0") + rid, .rid = rid, .ports = {eth(1, 1)}})});
    }

    answer ask(uint32_t id, uint32_t rid) { return peers().run({id, {attribute_of(TAG_OIFLIST_INDEX, rid)}}); }
    answer page_after(const byte_buffer& cookie) {
        return peers().run_page({.id = CMD_SHOW_OIFLISTS, .cookie = cookie});
    }
};

std::vector<uint32_t> rids_in(const std::string& text) {
    const std::string label = "\n  Outgoing Interface List Index: ";
    std::vector<uint32_t> rids;
    for (size_t at = 0; (at = text.find(label, at)) != std::string::npos;) {
        at += label.size();
        rids.push_back(static_cast<uint32_t>(std::stoul(text.substr(at), nullptr, 16)));
    }
    return rids;
}

TEST_F(OiflistShows, HopsAreListedInOrderAndAnEmptyOneIsLeftOut) {
    boot("line", program::host);
    send({join({.vlan = 10,
                .group = ip("239.1.1.1"),
                .rid = 26,
                .hops = {{.ports = {lag(7), eth(1, 2)}}, {}, {.fabric_port = lag(3), .dvif = 9}},
                .alt_rid = 0x80000000 + 26,
                .alt_ports = {eth(1, 4)}})});
    EXPECT_EQ(ask(CMD_SHOW_OIFLIST, 26).text,
              "\n  Outgoing Interface List Index: 0x1a\n"
              "  Number of Outgoing Interfaces: 2\n    eth1/2 \n    lag7 \n"
              "  Number of Outgoing Interfaces: 1\n    lag3  (Dvif: 9)\n"
              "    Hardware Outgoing Interface List Index: 0x2000001\n");
    EXPECT_EQ(ask(CMD_SHOW_ALT_OIFLIST, 26).text,
              "\n  Outgoing Interface List Index: 0x8000001a\n"
              "  Number of Outgoing Interfaces: 1\n    eth1/4 \n"
              "    Hardware Outgoing Interface List Index: 0x2000002\n");

    EXPECT_THAT(ask(CMD_SHOW_OIFLIST, 27), FieldsAre(false, "Oiflist not found \n", IsEmpty()));
    EXPECT_THAT(ask(CMD_SHOW_ALT_OIFLIST, 27), FieldsAre(true, "", IsEmpty()));
    EXPECT_FALSE(peers().run({CMD_SHOW_OIFLIST}).is_ok);
}

TEST_F(OiflistShows, CorvetCardAddsTheMulticastIndex) {
    boot("corvet-line", program::host);
    join_rids(5, 6);
    EXPECT_THAT(ask(CMD_SHOW_OIFLIST, 6).text,
                EndsWith("    Hardware Outgoing Interface List Index: 0x2000002(mc_idx: 0x2)\n"));
}

TEST_F(OiflistShows, VxlanListDropsTheTunnelAndThenThePeerLinks) {
    boot("line", program::host);
    inventory().peer_links = {lag(1), lag(2)};
    send("join vlan 20 mac 01:00:5e:01:02:03 rid 26 ports nve1,lag1,lag2 fabric-port lag2 dvif 9 vxlan 100");
    const std::string extender = "  Number of Outgoing Interfaces: 1\n    lag2  (Dvif: 9)\n";
    EXPECT_EQ(ask(CMD_SHOW_OIFLIST, 26).text,
              "\nOutgoing Interface List Index: 26 VXLAN VLAN: 100\n"
              "  Number of Outgoing Interfaces: 3\n    lag1 \n    lag2 \n    nve1 \n" +
                  extender +
                  "    Hardware Outgoing Interface List Index: 0xc001fff (Access)\n\n"
                  "  Number of Outgoing Interfaces: 2\n    lag1 \n    lag2 \n" +
                  extender +
                  "    Hardware Outgoing Interface List Index: 0xc001ffe (Net-Remap)\n\n"
                  "  Number of Outgoing Interfaces: 0\n" +
                  extender + "    Hardware Outgoing Interface List Index: 0xc001ffd (PLINK)\n");
}

TEST_F(OiflistShows, ListingComesInPagesOfEleven) {
    boot("line", program::host);
    EXPECT_THAT(page_after({}), FieldsAre(false, "No Oiflists found \n", IsEmpty()));
    join_rids(1, 10);
    EXPECT_THAT(page_after({}).cookie, IsEmpty());

    join_rids(11, 11);
    EXPECT_THAT(page_after(page_after({}).cookie), FieldsAre(false, "No Oiflists found \n", IsEmpty()));
    EXPECT_THAT(rids_in(show(CMD_SHOW_OIFLISTS)), SizeIs(11));

    join_rids(12, 25);
    answer page{};
    for (const size_t size : {11, 11, 3}) {
        page = page_after(page.cookie);
        EXPECT_THAT(page.text, StartsWith("Total Number of L2 Oiflists : 25\n"));
        EXPECT_THAT(rids_in(page.text), SizeIs(size));
    }
    EXPECT_THAT(page.cookie, IsEmpty());
    EXPECT_THAT(rids_in(page.text), ElementsAre(23, 24, 25));
    EXPECT_THAT(rids_in(show(CMD_SHOW_OIFLISTS)), SizeIs(25));
    EXPECT_EQ(page_after({11, 0, 0}).text, page_after({}).text);
}

TEST_F(OiflistShows, ListingThatLosesItsPlaceIsNotPassedOffAsWhole) {
    boot("line", program::host);
    join_rids(1, 25);
    bool is_first_page = true;
    peer reader(folder.path(), [&] {
        settle();
        if (std::exchange(is_first_page, false)) send("rid-delete rid 11");
    });
    EXPECT_THAT(reader.run({CMD_SHOW_OIFLISTS}), FieldsAre(false, HasSubstr("try again"), IsEmpty()));
}

}  // namespace
}  // namespace harness
