// From a dequeued event to its handler: the opcode table, results, standby, and what is freed afterwards.

#include "platform/mtrack.h"
#include "tarvik_frame/loop.h"
#include "tarvik_frame/queues.h"
#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using OpcodeTable = EitherProgram;
FOR_BOTH_PROGRAMS(OpcodeTable);

TEST_P(OpcodeTable, UnknownOpcodeIsRejectedOnBothQueues) {
    for (const uint32_t sap : {TARVIK_SAP_SYSTEM, TARVIK_SAP_UPDATE}) {
        for (const uint32_t opcode : {0U, 0x12c01U, 0xffffffffU}) {
            // The reject repeats the opcode of the message, so the sender can tell what was
            // refused.
            EXPECT_THAT(peers().ask(sap, opcode, byte_buffer{1, 2}).header,
                        FieldsAre(0, opcode, _, _, _, frame_kind::reject));
        }
    }
}

TEST_P(OpcodeTable, LoopGoesOnAfterMessagesThatGetNoAnswer) {
    connection client(folder.path() + "/sap-198.sock", {});
    // Four have no handler; the handlers of the others refuse a message without payload, and only a context create
    // gets a reject for it.
    for (const uint32_t opcode : {0x5fa, 0xb9, 0x550, 0x551, 0x1e8, 0x12808, 0x12806, 0x1283e, 0x1280e}) {
        client.send({.opcode = opcode, .context = 1}, {});
    }
    // An unknown opcode does get a reject, so it serves as a marker. Because its reject is the
    // first frame to arrive, none of the messages before it was answered.
    client.send({.opcode = 0x4242}, {});
    EXPECT_EQ(client.receive().header.opcode, 0x4242);
    EXPECT_EQ(peers().readiness().value().state, TARVIK_STATE_READY);
}

// A context create that cannot be read creates nothing, and the platform would wait for a word about it.
TEST_P(OpcodeTable, ContextCreateThatCannotBeReadIsRejected) {
    connection client(folder.path() + "/sap-198.sock", {});
    uint32_t id = 0;
    // A context number takes two bytes, so both the empty payload and the single byte are too
    // short.
    for (const byte_buffer& payload : {byte_buffer{}, byte_buffer{7}}) {
        // A new id for each request ties the reject to the request it answers.
        client.send({.opcode = TARVIK_OPC_DRAVO_CREATE, .id = ++id, .context = 1}, payload);
        EXPECT_THAT(client.receive().header, FieldsAre(0, TARVIK_OPC_DRAVO_CREATE, id, 1, _, frame_kind::reject));
    }
    EXPECT_EQ(peers().readiness().value().state, TARVIK_STATE_READY);
}

TEST_P(OpcodeTable, FiveOpcodesCarryBundles) {
    uint32_t group = ip("239.1.1.0");
    for (const uint32_t opcode : {0x1280e, 0x12804, 0x12835, 0x1283a, 0x1280f}) {
        const std::vector records{join({.vlan = 10, .group = ++group, .rid = 5, .ports = {eth(1, 1)}})};
        peers().ask(TARVIK_SAP_UPDATE, opcode, bundle(1, records));
        EXPECT_EQ(chip().to({10, ipv4_text(group)}), "eth1/1") << opcode;
    }
}

class EventLoop : public Embedded {
protected:
    void SetUp() override {
        boot();
        for (const auto kind : {TARVIK_LOG_INFO, TARVIK_LOG_STANDBY}) {
            // The tests below read lines of these two kinds from the history, so their recording
            // is switched on first.
            dakor_hist_set_event_subtype(TARVIK_EVENT_ID, kind, true);
        }
    }

    // The event only points to the payload and does not copy it, so the bytes must live as long as
    // the event is used.
    static ezo_event_t event_of(uint32_t category, uint32_t opcode, bytes payload = {}) {
        return {.category = category,
                .queue = tarvik_q_quib_sys,
                .msg = {.opcode = opcode,
                        .dravo_id = 1,
                        .payload = payload.data(),
                        .payload_size = static_cast<uint32_t>(payload.size())}};
    }

    // The list pointer starts out non-null on purpose. It must be null after every call, which
    // shows that tarvik_demux() sets it itself, also when it handles nothing. The event is passed
    // by value, so a test can use the same one again.
    static uint32_t demux(ezo_event_t event) {
        ezo_event_list_t stale{};
        ezo_event_list_t* follow_ups = &stale;
        const uint32_t result = tarvik_demux(&event, &follow_ups);
        EXPECT_EQ(follow_ups, nullptr);
        return result;
    }

    // Needs a history with at least one line, as back() of an empty one is undefined.
    static std::string last_line() { return event_history().back(); }
};

TEST_F(EventLoop, HistoryTellsOfEachMessageAndOfAStrangeOne) {
    // The opcode is decimal here, as the history prints it, and differs from the 0x4242 of other
    // tests.
    peers().ask(TARVIK_SAP_SYSTEM, 4242, {});
    EXPECT_THAT(event_history(), Contains(ContainsRegex(R"(dequeued quib msg \([0-9]+\), OTHER)")));
    EXPECT_THAT(event_history(), Contains(EndsWith("(Warning) unexpected quib msg (opcode - 4242)\n")));
}

TEST_F(EventLoop, ResultDependsOnHandlerKindAndCategory) {
    const byte_buffer good_bundle = bundle(1, std::vector{disable(10)});
    // A bundle that was handled gives 1, while handlers of other messages give 0 on success, as
    // the create in the next test does.
    EXPECT_EQ(demux(event_of(EZO_EVENT_CAT_QUIB, TARVIK_OPC_BUNDLE_1, good_bundle)), 1);
    ezo_event_t without_payload = event_of(EZO_EVENT_CAT_QUIB, TARVIK_OPC_RONDEL_DOWNLOAD);
    EXPECT_EQ(demux(without_payload), 16);
    // Same message, still without payload, but with another kind the result is 0 instead of the 16
    // of a failure.
    without_payload.kind = 1;
    EXPECT_EQ(demux(without_payload), 0);

    for (const uint32_t category : {4, 11}) EXPECT_EQ(demux({.category = category}), 0);
    // Categories 5 and 6 are missing from both lists because they carry standby events, which have
    // their own test below.
    for (const uint32_t category : {0, 2, 3, 7, 8, 9, 10, 12}) EXPECT_EQ(demux({.category = category}), 16);
}

TEST_F(EventLoop, StandbyProcessHandlesNothing) {
    const uint16_t context = 2;
    const ezo_event_t create = event_of(EZO_EVENT_CAT_QUIB, TARVIK_OPC_DRAVO_CREATE, bytes_of(context));
    ezo_global.state = 2;
    // The result is 0 in both states, so just the lookup of the context tells whether the create
    // was carried out.
    EXPECT_EQ(demux(create), 0);
    EXPECT_EQ(tarvik_dravo_find(context), nullptr);

    ezo_global.state = 1;
    EXPECT_EQ(demux(create), 0);
    EXPECT_NE(tarvik_dravo_find(context), nullptr);
}

TEST_F(EventLoop, StandbyEventsAreOnlyLogged) {
    const uint16_t context = 1;
    // A delete of the live context makes a telling message: if it were handled instead of logged,
    // the check at the end would no longer find the context.
    const ezo_event_t plain = event_of(EZO_EVENT_CAT_STDBY_QUIB, TARVIK_OPC_DRAVO_DELETE, bytes_of(context));
    EXPECT_EQ(demux(plain), 0);
    EXPECT_THAT(last_line(), EndsWith("No handler for DRAVO_DELETE of event cat 5\n"));

    // In this category the message does not come in the event itself but in a buffer, after one
    // leading byte.
    byte_buffer buffer{0};
    append(buffer, bytes_of(plain.msg));
    EXPECT_EQ(demux({.category = EZO_EVENT_CAT_STDBY_BUFFER, .data = buffer.data()}), 0);
    EXPECT_THAT(last_line(), EndsWith("No handler for DRAVO_DELETE of event cat 6\n"));

    EXPECT_EQ(demux(event_of(EZO_EVENT_CAT_STDBY_QUIB, 0x4242)), 0);
    EXPECT_THAT(last_line(), EndsWith("(Warning) unexpected msg OTHER\n"));
    EXPECT_TRUE(peers().context_exists());
}

TEST_F(EventLoop, OnlyATransportQueueWithAMessageCanBeRead) {
    ezo_event_t event{};
    const ezo_queue_t timers{.id = TARVIK_QUEUE_TIMERS};
    const ezo_queue_t system{.handle = tarvik_q_quib_sys, .id = TARVIK_QUEUE_SYSTEM};
    EXPECT_EQ(tarvik_get_data_from_queue(nullptr, &event), 15);
    EXPECT_EQ(tarvik_get_data_from_queue(&system, nullptr), 15);
    // This queue has no transport handle. The empty system queue below fails with the same 16, so
    // the log line is what tells the two cases apart.
    EXPECT_EQ(tarvik_get_data_from_queue(&timers, &event), 16);
    EXPECT_THAT(last_line(), HasSubstr("invalid queue"));
    EXPECT_EQ(tarvik_get_data_from_queue(&system, &event), 16);
    EXPECT_THAT(last_line(), EndsWith(" in quib recv\n"));
}

TEST_F(EventLoop, FollowUpsAreFreedWithATimersPayload) {
    const size_t blocks = tracked_blocks();
    // Lives on the stack. Freeing it as a payload would be an error, so the other categories must
    // leave their data alone.
    int not_owned = 0;
    ezo_event_list_t* list = nullptr;
    for (const uint32_t category : {1, 4, 6, 7}) {
        void* const data = category == EZO_EVENT_CAT_TIMER ? mtrack_alloc(0, 0, 8) : &not_owned;
        // Nodes come from the tracked allocator too, so the block count covers them as well as the
        // payload. Each one goes in front, and the list runs 7, 6, 4, 1.
        list = new (mtrack_alloc(0, 0, sizeof *list)) ezo_event_list_t{list, {.category = category, .data = data}};
    }
    tarvik_free_demux_list(list);
    EXPECT_EQ(tracked_blocks(), blocks);
    EXPECT_THAT(last_line(), EndsWith("Not handling event category 7\n"));
}

TEST_F(EventLoop, HandlerThatAHostCallsChecksItsEvent) {
    ezo_event_list_t* follow_ups = nullptr;
    ezo_event_t up = event_of(EZO_EVENT_CAT_QUIB, TARVIK_OPC_RONDEL_UP);
    ezo_event_t other_opcode = event_of(EZO_EVENT_CAT_QUIB, TARVIK_OPC_CLI);
    ezo_event_t no_message = event_of(EZO_EVENT_CAT_TIMER, TARVIK_OPC_RONDEL_UP);
    // Drops the reports made so far, so that the one counted at the end comes from this test.
    peers().take_reports();
    EXPECT_EQ(tarvik_ezo_rondel_up(nullptr, &follow_ups), 15);
    EXPECT_EQ(tarvik_ezo_rondel_up(&up, nullptr), 15);
    EXPECT_EQ(tarvik_ezo_rondel_up(&other_opcode, &follow_ups), 15);
    // The opcode is right but the category is not that of a message. Called without
    // tarvik_demux(), the handler has to check both itself.
    EXPECT_EQ(tarvik_ezo_rondel_up(&no_message, &follow_ups), 15);
    EXPECT_EQ(tarvik_ezo_rondel_up(&up, &follow_ups), 0);
    // One report for five calls: the four that were refused sent none.
    EXPECT_THAT(peers().take_reports(), SizeIs(1));
}

}  // namespace
}  // namespace harness
