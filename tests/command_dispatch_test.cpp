// Which requests are taken, and that each gets exactly one answer, however it is made.

#include "standin/common/command_format.h"
#include "standin/common/run_folder.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// The prefix comes from answers_to, not from the program, so this constant compares only with what
// answers_to returns.
const std::string not_applicable = "refused: Command is not applicable.";

class CommandDispatch : public EitherProgram {
protected:
    // Everything that comes back for the payload, up to the answer to a request sent after it.
    std::vector<std::string> answers_to(const byte_buffer& payload) {
        // Each call has a connection of its own, so an answer left over from one payload can't be
        // counted for the next.
        connection line(socket_path(folder.path(), TARVIK_SAP_SYSTEM), {});
        line.send({.opcode = TARVIK_OPC_CLI, .id = 1, .context = 1}, payload);
        // This second request marks the end. Whatever arrives before its answer belongs to the
        // first, so a payload that gets no answer yields an empty list instead of a wait without
        // end. This relies on answers coming in the order of the requests.
        line.send({.opcode = TARVIK_OPC_CLI, .id = 2, .context = 1}, request_payload({TARVIK_CMD_SHOW_FUNCSTATS}));

        std::vector<std::string> answers;
        for (frame each = line.receive(); each.header.id != 2; each = line.receive()) {
            const bool is_ok = read_plain<answer_header>(each.payload).value().status == answer_status::ok;
            answers.push_back((is_ok ? "" : "refused: ") +
                              std::string(each.payload.begin() + sizeof(answer_header), each.payload.end()));
        }
        return answers;
    }
    std::vector<std::string> answers_to(const command& request) { return answers_to(request_payload(request)); }
};
FOR_BOTH_PROGRAMS(CommandDispatch);

// ElementsAre with a single matcher also checks the count: no answer or a second one fails as
// surely as a wrong text.
TEST_P(CommandDispatch, EveryIdIsAnsweredOnce) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // 1099 and 1135 lie just outside the range added below. 0x10000 + 1100 has 1100 in its low 16
    // bits, so an id cut to 16 bits would pass for a used one.
    const std::set<uint32_t> unused{0,    1099, 1101, 1105, 1106,           1107,
                                    1108, 1109, 1112, 1135, 0x10000 + 1100, UINT32_MAX};
    std::set<uint32_t> ids = unused;
    for (uint32_t id = 1100; id <= 1134; ++id) ids.insert(id);

    const std::vector<attribute> sizes{attribute_of(0x110e0032, 5), attribute_of(0x110e0034, 5),
                                       attribute_of(0x110e003d, 5), attribute_of(0x110e003f, 5)};
    const Matcher<std::string> ok = Not(StartsWith("refused"));
    const Matcher<std::string> refused = not_applicable;
    for (const uint32_t id : ids) {
        SCOPED_TRACE(id);
        EXPECT_THAT(answers_to(command{id, sizes}), ElementsAre(unused.contains(id) ? refused : ok));
        // With the third field set, 1113 alone is taken; the other ids are refused, used or not.
        EXPECT_THAT(answers_to(command{id, sizes, true}), ElementsAre(id == 1113 ? ok : refused));
    }
}

TEST_P(CommandDispatch, RefusalIsTheOnlyAnswerAndLeavesNothingForTheNext) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    // VLAN 10 has a route, but not for this group, so the lookup fails at the group.
    const command missing_group{TARVIK_CMD_SHOW_SNOOPING,
                                {attribute_of(SNOOPING_TAGS.vlan, 10), attribute_of(SNOOPING_TAGS.group, 1)}};
    EXPECT_THAT(answers_to(missing_group), ElementsAre("refused: bd_g_entry not found"));
    EXPECT_EQ(show(TARVIK_CMD_SHOW_FUNCSTATS), "");
}

TEST_P(CommandDispatch, RequestCutShortIsRefused) {
    const byte_buffer whole = request_payload({.id = TARVIK_CMD_SHOW_FORWARDING,
                                               .attributes = {attribute_of(FORWARDING_TAGS.vlan, 10)},
                                               .cookie = {1, 2, 3}});
    // A cut right after the header and the three cookie bytes leaves a whole request that has no
    // attributes. It is taken, and shows nothing because no route was joined.
    const size_t without_attribute = sizeof(request_header) + 3;
    // Size 0 is left out because an empty payload gets a reject frame instead of an answer, as
    // checked below.
    for (size_t size = 1; size < whole.size(); ++size) {
        EXPECT_THAT(answers_to(byte_buffer(whole.data(), whole.data() + size)),
                    ElementsAre(size == without_attribute ? "" : "refused: Malformed request"))
            << size;
    }
    // Without a payload there is no request to answer, and the sender is told so at once.
    connection line(socket_path(folder.path(), TARVIK_SAP_SYSTEM), {});
    line.send({.opcode = TARVIK_OPC_CLI, .id = 7, .context = 1}, {});
    EXPECT_THAT(line.receive().header, FieldsAre(0, TARVIK_OPC_CLI, 7, 1, _, frame_kind::reject));
}

TEST_P(CommandDispatch, AttributeOfTheWrongLengthIsRefused) {
    const std::pair<uint32_t, size_t> short_ones[] = {
        {FORWARDING_TAGS.vlan, 0}, {FORWARDING_TAGS.vlan, 3}, {FORWARDING_TAGS.group, 3},
        {FORWARDING_TAGS.mac, 5},  {TAG_OIFLIST_INDEX, 3},
    };
    for (const auto& [tag, size] : short_ones) {
        EXPECT_THAT(answers_to(command{TARVIK_CMD_SHOW_FORWARDING, {{tag, byte_buffer(size)}}}),
                    ElementsAre("refused: Malformed request"))
            << std::hex << tag;
    }

    // The header promises UINT32_MAX bytes and none follow. Adding that length to an offset in 32
    // bits would wrap to a small number, and the attribute would seem to fit.
    byte_buffer endless = request_payload({TARVIK_CMD_SHOW_FORWARDING});
    append(endless, bytes_of(attribute_header{FORWARDING_TAGS.vlan, UINT32_MAX}));
    EXPECT_THAT(answers_to(endless), ElementsAre("refused: Malformed request"));
}

TEST_P(CommandDispatch, AttributesOfOtherCommandsAreSkipped) {
    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    for (const uint32_t id : {TARVIK_CMD_SHOW_SNOOPING, TARVIK_CMD_SHOW_FORWARDING, TARVIK_CMD_SHOW_INTERNAL}) {
        // Were the history command's VLAN 11 taken as a filter, the route in VLAN 10 would drop
        // out and the two texts would differ.
        EXPECT_EQ(show(id, {{0}, {0x7f0e0004, {1}}, attribute_of(TAG_VLAN_HISTORY_VLAN, 11)}), show(id));
    }
}

}  // namespace
}  // namespace harness
