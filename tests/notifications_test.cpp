// Notifications of the port services and the policy manager, which tarvik passes on to the card.

#include "tarvik_msg_handlers/notifications.h"

#include "standin/host/opcodes.h"
#include "tarvik_msg_handlers/handlers.h"
#include "tests/support/card_calls.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

byte_buffer words(std::initializer_list<uint32_t> values) {
    byte_buffer payload;
    for (const uint32_t value : values) append(payload, bytes_of(value));
    return payload;
}

// The groups are 239.1.1.1 and up.
byte_buffer many_to_one(uint32_t enable, uint32_t vlan, uint32_t groups_counted, uint32_t groups_held) {
    byte_buffer payload = words({enable, vlan, ~0U, groups_counted, ~0U});
    for (uint32_t i = 0; i < groups_held; ++i) append(payload, words({ip("239.1.1.1") + i, ~0U, ~0U, ~0U, ~0U}));
    return payload;
}

byte_buffer without_last_byte(byte_buffer payload) {
    payload.pop_back();
    return payload;
}

// The host drops a handler's result, so this takes its place.
uint32_t result_of(uint32_t (*handler)(ezo_event_t*), const byte_buffer& payload) {
    ezo_event_t event{.category = EZO_EVENT_CAT_QUIB,
                      .msg = {.payload = payload.data(), .payload_size = static_cast<uint32_t>(payload.size())}};
    return handler(&event);
}

uint32_t many_to_one_handler(ezo_event_t* event) { return tarvik_ezo_many_to_one_enhance_update(event, nullptr); }

class Notification : public Embedded {
protected:
    std::vector<std::string> notify(uint32_t opcode, const byte_buffer& payload) {
        return card_calls_of([&] { peers().tell(TARVIK_SAP_UPDATE, opcode, payload); });
    }
    std::vector<std::string> notify_many_to_one(uint32_t enable, uint32_t vlan, uint32_t groups) {
        return notify(TARVIK_OPC_MANY_TO_ONE_ENHANCE, many_to_one(enable, vlan, groups, groups));
    }
    void set_dr(uint32_t vlan, uint32_t we_are_dr) { notify(OPC_DR_UPDATE, words({vlan, we_are_dr})); }
};

TEST_F(Notification, DrUpdatesKeepTheBitmapThatTheHostReads) {
    boot("line", program::host);
    for (const uint32_t vlan : {0, 100, 100, 101, 4095}) set_dr(vlan, 0x100);
    for (const uint32_t vlan : {101, 102}) set_dr(vlan, 0);

    std::array<uint8_t, 512> expected{};
    expected[0] = 0x80;
    expected[12] = 0x08;
    expected[511] = 0x01;
    EXPECT_EQ(g_snoop_vlan_dr_list.bits, expected);
    EXPECT_EQ(take_log(), "");
}

TEST_F(Notification, ManyToOneCarriesTheVlansDrBitUntilADisableWipesThemAll) {
    boot("brix", program::host);
    set_dr(100, 1);
    set_dr(200, 1);
    // A group that the card refuses does not stop the next.
    fail(fault::chip_request);
    EXPECT_THAT(notify_many_to_one(5, 100, 2),
                ElementsAre("many-to-one vlan 100 group 239.1.1.1 dr 1", "many-to-one vlan 100 group 239.1.1.2 dr 1"));
    EXPECT_THAT(notify_many_to_one(1, 101, 1), ElementsAre("many-to-one vlan 101 group 239.1.1.1 dr 0"));
    EXPECT_EQ(g_snoop_enable_many_to_one_enhance, 1);

    EXPECT_THAT(notify_many_to_one(0, 100, 1), ElementsAre("many-to-one vlan 100 group 239.1.1.1 dr 0"));
    EXPECT_EQ(g_snoop_enable_many_to_one_enhance, 0);
    EXPECT_THAT(notify_many_to_one(1, 200, 1), ElementsAre("many-to-one vlan 200 group 239.1.1.1 dr 0"));
    EXPECT_EQ(take_log(), "");
}

TEST_F(Notification, ManyToOneIsForBrixCardsOnly) {
    boot("line", program::host);
    set_dr(100, 1);
    EXPECT_THAT(notify_many_to_one(0, 100, 1), IsEmpty());
    EXPECT_THAT(notify_many_to_one(1, 100, 1), IsEmpty());
    EXPECT_TRUE(tarvik_vlan_bitmap_test(&g_snoop_vlan_dr_list, 100));
    EXPECT_EQ(g_snoop_enable_many_to_one_enhance, 0);
}

TEST_F(Notification, BadDrOrManyToOneMessageChangesNothing) {
    boot("brix", program::host);
    set_dr(100, 1);
    notify_many_to_one(1, 100, 0);
    const auto bits = g_snoop_vlan_dr_list.bits;

    // 0x0ccccccd groups of 20 bytes would be 4 bytes in 32-bit arithmetic.
    const std::pair<uint32_t (*)(ezo_event_t*), byte_buffer> cases[] = {
        {tarvik_ezo_olvan_snoop_dr_update, {}},
        {tarvik_ezo_olvan_snoop_dr_update, without_last_byte(words({100, 0}))},
        {tarvik_ezo_olvan_snoop_dr_update, words({4096, 1})},
        {tarvik_ezo_olvan_snoop_dr_update, words({0x10000 + 100, 0})},
        {tarvik_ezo_olvan_snoop_dr_update, words({~0U, 1})},
        {many_to_one_handler, {}},
        {many_to_one_handler, without_last_byte(many_to_one(0, 100, 0, 0))},
        {many_to_one_handler, many_to_one(0, 4096, 1, 1)},
        {many_to_one_handler, many_to_one(0, 0x10000 + 100, 1, 1)},
        {many_to_one_handler, without_last_byte(many_to_one(0, 100, 2, 2))},
        {many_to_one_handler, many_to_one(0, 100, 0x0ccccccd, 1)},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(&each - cases);
        EXPECT_THAT(card_calls_of([&] { EXPECT_EQ(result_of(each.first, each.second), -1U); }), IsEmpty());
        EXPECT_THAT(take_log(), HasSubstr(each.second.empty() ? "msg is NULL!" : "too short or out of range"));
        EXPECT_EQ(g_snoop_vlan_dr_list.bits, bits);
        EXPECT_EQ(g_snoop_enable_many_to_one_enhance, 1);
    }
}

TEST_F(Notification, DsgAndSnoopingInformationGoToACardThatWantsThem) {
    boot("line", program::host);
    EXPECT_THAT(notify(OPC_DSG_INFO, {1, 2, 3}), ElementsAre("DSG information of 3 bytes"));
    EXPECT_THAT(notify(OPC_SNOOPING_INFO, {1, 2}), ElementsAre("snooping information of 2 bytes"));

    tarvik_platform_info.process_dsg_info = nullptr;
    tarvik_platform_info.process_igmp_snp_info = [](bytes) { return 1U; };
    for (const auto handler : {tarvik_quenta_process_dsg_info, tarvik_olvan_process_igmp_snp_info}) {
        EXPECT_EQ(result_of(handler, {1}), 0);
        EXPECT_EQ(take_log(), "");
        EXPECT_EQ(result_of(handler, {}), 0x10);
        EXPECT_THAT(take_log(), HasSubstr("Error- Null payload"));
    }
}

TEST_F(Notification, TapAggregationReachesTheCardWhenItIsOn) {
    boot("line", program::host);
    EXPECT_THAT(notify(OPC_TAP_AGGREGATION, {1}), ElementsAre("tap aggregation"));
    EXPECT_THAT(notify(OPC_TAP_AGGREGATION, {0}), IsEmpty());

    tarvik_platform_info.process_tap_agg_config = [] { return 9U; };
    EXPECT_EQ(result_of(tarvik_polmgr_process_tap_agg_config, {1}), 9);
    EXPECT_EQ(result_of(tarvik_polmgr_process_tap_agg_config, {0}), 0);
    EXPECT_EQ(result_of(tarvik_polmgr_process_tap_agg_config, {}), EINVAL);
    EXPECT_EQ(tarvik_polmgr_process_tap_agg_config(nullptr), -1U);
}

TEST_F(Notification, DaemonTakesManyToOneAndRejectsWhatOnlyAHostHandsIn) {
    boot("brix");
    EXPECT_THAT(notify_many_to_one(1, 100, 1), ElementsAre("many-to-one vlan 100 group 239.1.1.1 dr 0"));
    for (const uint32_t opcode : {OPC_CROSSBAR_REMOVE, OPC_DR_UPDATE, OPC_SNOOPING_INFO, OPC_DSG_INFO,
                                  OPC_TAP_AGGREGATION, OPC_UPGRADE_IMAGES}) {
        EXPECT_EQ(peers().ask(TARVIK_SAP_SYSTEM, opcode, words({100, 1})).header.kind, frame_kind::reject);
    }
}

TEST_F(Notification, HostRejectsTheOpcodesBesideItsOwn) {
    boot("line", program::host);
    for (const uint32_t opcode : {0x2fc20, 0x2fc26, 0x2fd00, 0x2fd06}) {
        EXPECT_EQ(peers().ask(TARVIK_SAP_SYSTEM, opcode, words({0})).header.kind, frame_kind::reject);
    }
}

}  // namespace
}  // namespace harness
