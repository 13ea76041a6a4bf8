// Crossbar link events, from the host's socket to the card, the store and the answer.

#include <random>
#include <set>
#include <sstream>

#include "standin/common/chip.h"
#include "standin/host/opcodes.h"
#include "tarvik_base/walk_flag.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

constexpr uint32_t add = TARVIK_OPC_FABRIN_LINK_ADD;
constexpr uint32_t remove = OPC_CROSSBAR_REMOVE;
constexpr uint32_t partial = 1;

struct tlv {
    uint16_t type;
    byte_buffer value;
};

// A link to unit 1 of slot 22. The bytes are placed by hand, so that they check tarvik's layout.
tlv link(uint8_t unit, uint16_t number, uint32_t connectivity = 0, uint16_t type = FABRIN_TLV_LINK) {
    byte_buffer value(34);
    value[1] = unit;
    value[2] = 21;
    value[3] = 1;
    store(value, 5, number);
    value[8] = 1;
    store(value, 26, connectivity);
    return {type, value};
}

std::string shown(int unit, int number) { return formatted("unit %d link %d to slot 22 unit 1", unit, number); }

byte_buffer tlv_array(const std::vector<tlv>& tlvs) {
    size_t size = TLV_ARRAY_HEADER_SIZE;
    for (const tlv& each : tlvs) size += tlv_size_get(static_cast<uint16_t>(each.value.size()));
    byte_buffer array(size);
    for (const tlv& each : tlvs) tlv_array_add_tlv(array, each.type, each.value);
    return array;
}

template <class Fixture>
class WithLinks : public Fixture {
protected:
    int32_t answer_to(uint32_t opcode, const byte_buffer& payload) {
        const frame answer = this->peers().ask(TARVIK_SAP_SYSTEM, opcode, payload);
        EXPECT_THAT(answer.payload, SizeIs(4));
        return read_plain<int32_t>(answer.payload).value();
    }
    int32_t event(uint32_t opcode, const std::vector<tlv>& tlvs) { return answer_to(opcode, tlv_array(tlvs)); }

    // What the card has; it shows them with the statistics of a context.
    std::vector<std::string> links() {
        const std::string prefix = "crossbar ";
        std::vector<std::string> found;
        std::istringstream text(this->show(TARVIK_CMD_SHOW_STATISTICS));
        for (std::string line; std::getline(text, line);) {
            if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
        }
        return found;
    }
    stored_records stored_links() { return this->store().records(TARVIK_VELL_HG); }
    std::string history() { return this->show(uint32_t{TARVIK_CMD_XBAR_HISTORY} + TARVIK_HISTORY_SHOW); }
};

using CrossbarLinks = WithLinks<Spawned>;

TEST_F(CrossbarLinks, OpcodeTypeAndConnectivityDecideWhetherALinkIsUp) {
    boot("line", program::host);
    const struct {
        uint32_t opcode;
        uint16_t type;
        uint32_t connectivity;
        bool is_up;
    } cases[] = {
        {0x2fc21, FABRIN_TLV_LINK, 0, true},
        {remove, FABRIN_TLV_LINK, 0, false},
        {0x2fc22, FABRIN_TLV_LINK, 0, true},
        {0x2fc22, FABRIN_TLV_LINK, partial, false},
        {0x2fc23, FABRIN_TLV_LINK, 0, true},
        {0x2fc23, FABRIN_TLV_LINK_CONNECTIVITY, partial, false},
        {0x2fc24, FABRIN_TLV_LINK, 0, true},
        {remove, FABRIN_TLV_LINK_CONNECTIVITY, partial, false},
        {remove, FABRIN_TLV_LINK_CONNECTIVITY, 0, true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(&each - cases);
        // A slot, even an empty one, and a type that nobody knows are passed over.
        EXPECT_EQ(event(each.opcode, {{FABRIN_TLV_SLOT, {4}},
                                      {FABRIN_TLV_SLOT, {}},
                                      {99, link(3, 3).value},
                                      link(2, 9, each.connectivity, each.type)}),
                  0);
        EXPECT_EQ(links(), std::vector(each.is_up, shown(2, 9)));
        EXPECT_THAT(stored_links(), SizeIs(each.is_up));
    }
    EXPECT_EQ(take_log(), "");
}

TEST_F(CrossbarLinks, LinksFromBeforeAndAfterTheContextSurviveARestart) {
    start(program::host);
    EXPECT_EQ(event(add, {link(0, 0), link(7, 31), link(1, 1)}), 0);
    EXPECT_EQ(event(remove, {link(1, 1)}), 0);
    EXPECT_THAT(stored_links(), IsEmpty());

    peers().create_context(1);
    // The store has room for links that the table has none for.
    EXPECT_EQ(event(add, {link(2, 2), link(9, 40)}), 0);
    EXPECT_THAT(stored_links(), AllOf(SizeIs(4), Each(Pair(_, ElementsAre(21, 1, 1)))));
    restart();
    EXPECT_THAT(links(), ElementsAre(shown(0, 0), shown(2, 2), shown(7, 31), shown(9, 40)));
    EXPECT_EQ(take_log(), "");
}

// Context 1's file holds the links of all contexts, also of one that the sender's id names and that does not exist.
TEST_F(CrossbarLinks, LinkOfAContextThatDoesNotExistIsStoredWhileContextOneIs) {
    boot("line", program::host);
    peers().context = 3;
    EXPECT_EQ(event(add, {link(2, 2), link(3, 3)}), 0);
    EXPECT_EQ(event(remove, {link(3, 3)}), 0);
    EXPECT_THAT(stored_links(), SizeIs(1));
    restart();
    EXPECT_THAT(links(), ElementsAre(shown(2, 2)));
    EXPECT_EQ(take_log(), "");
}

TEST_F(CrossbarLinks, NextContextStoresTheLinksAsTheyAreNow) {
    start(program::host);
    event(add, {link(1, 1), link(2, 2)});
    peers().create_context(1);
    event(remove, {link(1, 1)});
    event(add, {link(3, 3)});

    peers().create_context(2);
    EXPECT_THAT(stored_links(), SizeIs(2));
    // The links' file goes with context 1, so its successor has only the table to fill it from.
    peers().delete_context(1);
    peers().create_context(1);
    restart();
    EXPECT_THAT(links(), ElementsAre(shown(2, 2), shown(3, 3)));
}

// A restart brings the table back too, with the links that fit it.
TEST_F(CrossbarLinks, LinksThatARestartBroughtBackAreStoredByTheNextContext) {
    start(program::host);
    peers().create_context(1);
    event(add, {link(1, 1), link(7, 31), link(9, 40), link(2, 33)});
    restart();
    peers().delete_context(1);
    peers().create_context(1);
    EXPECT_THAT(stored_links(), SizeIs(2));
    restart();
    EXPECT_THAT(links(), ElementsAre(shown(1, 1), shown(7, 31)));
}

// Random link events in batches, context 1 deleted and created again, and SIGKILL between them.
class CrossbarLinksAcrossKills : public WithLinks<Spawned>, public WithParamInterface<uint32_t> {
protected:
    using link_name = std::pair<uint8_t, uint16_t>;

    // Few links, so that adds and removes meet; the highest number that the table has among them.
    link_name any_link() {
        static constexpr uint8_t units[] = {0, 1, 7};
        static constexpr uint16_t numbers[] = {0, 1, 31};
        return {units[random() % 3], numbers[random() % 3]};
    }

    // One event with one to three links; a link goes down by a remove or by a partial connectivity.
    void any_event() {
        const bool is_add = random() % 2 == 0;
        const bool is_partial = !is_add && random() % 3 == 0;
        std::vector<tlv> tlvs;
        for (uint32_t count = 1 + random() % 3; count != 0; --count) {
            const link_name name = any_link();
            tlvs.push_back(link(name.first, name.second, is_partial ? partial : 0));
            if (is_add) {
                up.insert(name);
            } else {
                up.erase(name);
            }
        }
        ASSERT_EQ(event(is_partial ? 0x2fc22 : is_add ? add : remove, tlvs), 0);
    }

    void expect_links(const char* when) {
        SCOPED_TRACE(when);
        std::vector<std::string> expected;
        for (const auto& [unit, number] : up) expected.push_back(shown(unit, number));
        ASSERT_EQ(links(), expected);
        ASSERT_THAT(stored_links(), SizeIs(up.size()));
        ASSERT_EQ(take_log(), "");
    }

    std::mt19937 random{GetParam()};
    std::set<link_name> up;
};
INSTANTIATE_TEST_SUITE_P(, CrossbarLinksAcrossKills, Values(21U, 22U, 23U),
                         [](const auto& each) { return formatted("seed_%u", each.param); });

// After every restart the card has, and the store keeps, the links that are up, whatever contexts came and went.
TEST_P(CrossbarLinksAcrossKills, LinksThatAreUpComeBack) {
    boot("line", program::host);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(formatted("seed %u, round %d", GetParam(), round));
        for (int step = 0; step < 6; ++step) {
            if (random() % 5 == 0) {
                peers().delete_context(1);
                peers().create_context(1);
            } else {
                ASSERT_NO_FATAL_FAILURE(any_event());
                ASSERT_THAT(history(), HasSubstr("StopXbarNotif"));
            }
        }
        ASSERT_NO_FATAL_FAILURE(expect_links("before the kill"));
        restart();
        ASSERT_NO_FATAL_FAILURE(expect_links("after the restart"));
    }
}

TEST_F(CrossbarLinks, LinkOutsideTheTableIsRefusedWithoutAContext) {
    start(program::host);
    for (const tlv& outside : {link(8, 0), link(0, 32), link(0, 0x100), link(255, 0xffff)}) {
        for (const uint32_t opcode : {add, remove}) {
            EXPECT_EQ(event(opcode, {outside}), -1);
            EXPECT_THAT(take_log(), HasSubstr("tarvik_handle_fabrin_event : unit"));
        }
        EXPECT_EQ(event(add, {outside}), -1);
    }
    peers().create_context(1);
    EXPECT_THAT(links(), IsEmpty());
    EXPECT_THAT(stored_links(), IsEmpty());
}

TEST_F(CrossbarLinks, LinkBeyondTheStoredKeyTouchesNoOtherLinksRecord) {
    start(program::host);
    peers().create_context(1);
    EXPECT_EQ(event(add, {link(2, 44)}), 0);
    for (const uint32_t opcode : {add, remove}) {
        EXPECT_EQ(event(opcode, {link(2, 44 + 0x100)}), 0);
        EXPECT_THAT(take_log(), HasSubstr("tarvik_handle_fabrin_event : unit 2 hg link 300 does not fit a stored key"));
    }
    restart();
    EXPECT_THAT(links(), ElementsAre(shown(2, 44)));
}

TEST_F(CrossbarLinks, BadTlvEndsTheEvent) {
    boot("line", program::host);
    tlv short_link = link(1, 1);
    short_link.value.pop_back();
    byte_buffer cut_off = tlv_array({link(1, 1)});
    cut_off.pop_back();
    const std::pair<byte_buffer, const char*> cases[] = {
        {tlv_array({short_link, link(2, 2)}), "link TLV of 33 bytes is too short"},
        {tlv_array({{FABRIN_TLV_LINK_CONNECTIVITY, {}}}), "link TLV of 0 bytes is too short"},
        {cut_off, "failed to parse fabrin tlv"},
        {{0xff, 0xff, 0xff, 0xff}, "failed to parse fabrin tlv"},
        // Too short for the count: no array at all, not an empty one.
        {{}, "failed to parse fabrin tlv count: the payload has 0 bytes"},
        {{0, 0, 0}, "failed to parse fabrin tlv count: the payload has 3 bytes"},
    };
    for (const auto& [payload, complaint] : cases) {
        EXPECT_EQ(answer_to(add, payload), -1);
        EXPECT_THAT(take_log(), HasSubstr(complaint));
    }
    EXPECT_THAT(links(), IsEmpty());
    EXPECT_THAT(stored_links(), IsEmpty());
}

class CrossbarCard : public WithLinks<Embedded> {
protected:
    std::vector<std::string> calls_for_a_link() {
        return card_calls_of([&] { EXPECT_EQ(event(add, {link(1, 1)}), 0); });
    }
    // The stand-in leaves no mark for these.
    static void note_reprogramming() {
        tarvik_platform_info.init_higig_ipmc_info = [] { note_call("crossbar indices"); };
        tarvik_platform_info.pgm_rsvd_dest_index = [] {
            note_call("reserved index");
            return 1U;
        };
    }
};

TEST_F(CrossbarCard, EveryDiGetsItsFabricEgressOncePerEvent) {
    boot("line", program::host);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\njoin vlan 10 group 239.1.1.2 rid 6 ports eth1/2");
    note_reprogramming();
    const auto egress = [](uint32_t index) { return formatted("fabric egress of index 0x%x", index); };

    EXPECT_THAT(card_calls_of([&] {
                    EXPECT_EQ(event(add, {link(1, 1), link(2, 2)}), 0);
                }),
                ElementsAre("reserved index", egress(chip().routes.at({10, "239.1.1.1"}).index),
                            egress(chip().routes.at({10, "239.1.1.2"}).index), egress(router_port_index),
                            "walk the layer-3 oiflists, role 0, fabric egress 1", "crossbar indices"));
    EXPECT_FALSE(mcast_is_avl_walk_in_progress());
    EXPECT_THAT(history(), AllOf(HasSubstr("StartXbarNotif"), HasSubstr("StopXbarNotif")));

    // What counts is the sender's context.
    peers().context = 2;
    EXPECT_THAT(calls_for_a_link(), IsEmpty());
}

TEST_F(CrossbarCard, CorvetReprogramsNoDiAndGivesTheAnswerItself) {
    boot("corvet-line", program::host);
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    note_reprogramming();
    EXPECT_THAT(calls_for_a_link(), ElementsAre("crossbar indices"));

    tarvik_platform_info.end_fabric_link_event = [] { return 17; };
    EXPECT_EQ(event(add, {}), 17);
    peers().context = 2;
    EXPECT_EQ(event(add, {}), 17);
}

TEST_F(CrossbarCard, RefusedLinkEndsTheEventAndKeepsTheLinksBeforeIt) {
    boot("line", program::host);
    fail(fault::chip_request, 2);
    EXPECT_THAT(card_calls_of([&] { EXPECT_EQ(event(add, {link(1, 1), link(2, 4), link(3, 3)}), -1); }), IsEmpty());
    EXPECT_THAT(take_log(), HasSubstr("tarvik_handle_fabrin_event : link processing failed unit 2 hg link 4"));
    EXPECT_THAT(history(), AllOf(HasSubstr("StartXbarNotif"), Not(HasSubstr("StopXbarNotif"))));

    // Nor did the refused link get into the table, which a new context stores.
    peers().create_context(2);
    EXPECT_THAT(links(), ElementsAre(shown(1, 1)));
    EXPECT_THAT(stored_links(), SizeIs(1));
}

}  // namespace
}  // namespace harness
