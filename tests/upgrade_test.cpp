// Line-card upgrade messages: the state they bring, their echo, and the versions in the trace.

#include "standin/common/run_folder.h"
#include "standin/host/opcodes.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Of slot 1, from version 258 to 259.
const byte_buffer start_message{0, 1, 0, 1, 0, 0, 1, 2, 0, 0, 1, 3};

// Takes a copy, so the shared `start_message` stays whole. Growing fills up with zero bytes,
// shrinking drops the last ones.
byte_buffer resized(byte_buffer message, size_t size) {
    message.resize(size);
    return message;
}

// Matches exactly one report with one entry; a second report, even an equal one, fails the match.
auto reports_state(tarvik_dravo_state state, uint16_t flags, uint16_t context = 1) {
    return ElementsAre(FieldsAre(context, FieldsAre(1, state, flags)));
}

class UpgradeMessage : public EitherProgram {
protected:
    void SetUp() override {
        EitherProgram::SetUp();
        // Takes out what the start has reported, so that the reports a test sees come from its own
        // messages.
        peers().take_reports();
    }
    byte_buffer echo_of(const byte_buffer& message, uint8_t version = 1) {
        return peers().ask(TARVIK_SAP_UPDATE, TARVIK_OPC_UPGRADE, message, version).payload;
    }
    // A peer passes over answers that it does not wait for, so this listens on a connection of its own.
    bool is_answered(const byte_buffer& message, uint8_t version, uint16_t context = 1) {
        // The second request is one that does get an answer. If its id comes back first, the
        // upgrade message was passed over. This relies on answers coming in the order of the
        // requests, and it spares waiting for a timeout.
        connection distributor(socket_path(folder.path(), TARVIK_SAP_UPDATE), {});
        distributor.send({.opcode = TARVIK_OPC_UPGRADE, .id = 1, .context = context, .version = version}, message);
        distributor.send({.opcode = TARVIK_OPC_CLI, .id = 2}, request_payload({TARVIK_CMD_SHOW_FUNCSTATS}));
        return distributor.receive().header.id != 2;
    }
};
FOR_BOTH_PROGRAMS(UpgradeMessage);

TEST_P(UpgradeMessage, SendersContextUpgradesAcrossARestart) {
    peers().create_context(2);
    peers().take_reports();
    peers().context = 2;
    EXPECT_EQ(echo_of(start_message), start_message);
    EXPECT_THAT(peers().take_reports(), reports_state(TARVIK_STATE_UPGRADING, 0, 2));
    // The repeated message is echoed again, but the state does not change and so nothing is
    // reported.
    EXPECT_EQ(echo_of(start_message), start_message);
    EXPECT_THAT(peers().take_reports(), IsEmpty());

    set_setting("TARVIK_RESTART", "upgrade");
    restart();
    // Asked before the context is set to 2 again. The context that did not get the message comes
    // back ready, while context 2 is still upgrading.
    EXPECT_EQ(peers().readiness().value().state, TARVIK_STATE_READY);
    peers().context = 2;
    EXPECT_EQ(peers().readiness().value().state, TARVIK_STATE_UPGRADING);
    peers().upgrade(TARVIK_UPGRADE_DONE, 1);
    EXPECT_THAT(peers().take_reports(), reports_state(TARVIK_STATE_ACTIVE, TARVIK_REPORT_READY, 2));
}

TEST_P(UpgradeMessage, OtherSlotsAndTypesAreOnlyEchoed) {
    // Slot 257 is this one in its low byte only.
    for (const byte_buffer& head : {byte_buffer{0, 1, 0, 2}, {0, 2, 0, 2}, {0, 1, 1, 1}, {0, 3, 0, 1}, {1, 1, 0, 1}}) {
        // Filled up to 12 bytes, since a version 1 message that is shorter gets no echo at all.
        EXPECT_EQ(echo_of(resized(head, 12)), resized(head, 12));
    }
    EXPECT_THAT(peers().take_reports(), IsEmpty());
    // Passing over such a message is no error and leaves no line in the log.
    EXPECT_EQ(take_log(), "");
}

TEST_P(UpgradeMessage, EchoHasTwelveBytesWhateverCame) {
    EXPECT_EQ(echo_of(resized(start_message, 20)), start_message);
    // Removes the report of the start message, which would otherwise stand before the one expected
    // below.
    peers().take_reports();
    // With version 0 four bytes are enough: type 2 for slot 1 ends the upgrade, and the echo is
    // filled up with zeros.
    EXPECT_EQ(echo_of({0, 2, 0, 1}, 0), resized({0, 2, 0, 1}, 12));
    EXPECT_THAT(peers().take_reports(), reports_state(TARVIK_STATE_ACTIVE, TARVIK_REPORT_READY));
}

TEST_P(UpgradeMessage, ShortOrContextlessOneIsNeitherAppliedNorAnswered) {
    // Each size is below the least for its version: 12 bytes for version 1 and 4 for version 0.
    // Four bytes are thus too short here, though the test above has them accepted with version 0.
    for (const auto& [size, version] : {std::pair<size_t, uint8_t>{11, 1}, {4, 1}, {3, 0}}) {
        EXPECT_FALSE(is_answered(resized(start_message, size), version));
        EXPECT_THAT(take_log(), HasSubstr(formatted("payload of %zu bytes is too short", size)));
    }
    EXPECT_FALSE(is_answered({}, 0));
    EXPECT_FALSE(is_answered(start_message, 1, 9));
    // Had one of the start messages been applied, the state would be upgrading.
    EXPECT_EQ(peers().readiness().value().state, TARVIK_STATE_READY);
}

using UpgradeVersions = Spawned;

TEST_F(UpgradeVersions, ComeFromTheMessageOrElseFromTheProcessManager) {
    set_setting("TARVIK_TRACE", "1");
    boot("line", program::host);
    // Empties the log first, so that the text found belongs to this one message. The bytes sent
    // are the same each time; the version in the header decides whether their 258 and 259 are
    // used.
    const auto trace_of_start = [&](uint8_t version) {
        take_log();
        peers().ask(TARVIK_SAP_UPDATE, TARVIK_OPC_UPGRADE, start_message, version);
        return take_log();
    };
    EXPECT_THAT(trace_of_start(0), HasSubstr("Upgrade from 0 to 0"));

    // Two texts with a NUL between them and none at the end. The trace shows their digits without
    // the dots, so 1.2 becomes 12.
    peers().tell(TARVIK_SAP_SYSTEM, OPC_UPGRADE_IMAGES, byte_buffer{'1', '.', '2', 0, '1', '.', '3'});
    EXPECT_THAT(take_log(), HasSubstr("done with status 0"));
    EXPECT_THAT(trace_of_start(0), HasSubstr("Upgrade from 12 to 13"));
    // The message's own versions win, even once the process manager has given others.
    EXPECT_THAT(trace_of_start(1), HasSubstr("Upgrade from 258 to 259"));
}

}  // namespace
}  // namespace harness
