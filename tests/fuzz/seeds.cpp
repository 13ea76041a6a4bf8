// Writes well-formed inputs for each fuzzer to start from, into a folder of its name under the one given.

#include <filesystem>
#include <fstream>

#include "platform/tlv.h"
#include "standin/ctl/peer.h"
#include "standin/services/machine.h"
#include "tarvik_base/xlink.h"
#include "tarvik_wire/commands.h"
#include "tests/fuzz/inputs.h"
#include "tests/support/embedded.h"
#include "tests/support/process.h"
#include "tests/support/scenario.h"
#include "tests/support/views.h"

using namespace harness;
using namespace standin;

namespace {

std::filesystem::path corpus;

// The count is shared by all the fuzzers, so a folder's numbers are unique but may have gaps.
void write_seed(const char* fuzzer, bytes input) {
    static unsigned count;
    std::filesystem::create_directories(corpus / fuzzer);
    std::ofstream(corpus / fuzzer / formatted("seed-%u", ++count), std::ios::binary)
        .write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
}

void write_bundles_and_frames() {
    std::vector<record> story;
    // The story grows from seed to seed: the second bundle holds the first two batches, so later
    // records come with those that precede them.
    for (const auto& records : every_record_type()) {
        story.insert(story.end(), records.begin(), records.end());
        write_seed("bundles", bundle(1, story));
    }
    for (const record& each : story) {
        write_seed("bundles", bundle(1, {&each, 1}));
        // Two frames back to back, an update and then a command. The fuzzer cuts the input at half
        // its length, wherever that falls.
        byte_buffer frames;
        append_frame(frames, {.opcode = TARVIK_OPC_BUNDLE_1, .context = 1}, bundle(1, {&each, 1}));
        append_frame(frames, {.opcode = TARVIK_OPC_CLI, .context = 1}, request_payload({TARVIK_CMD_SHOW_SNOOPING}));
        write_seed("frames", frames);
    }
}

void write_messages() {
    const tarvik_xlink_info_t link{.lunit = 1, .rslot = 21, .hglink = 3};
    // Room for the array header and exactly one TLV; a second link needs a larger buffer.
    byte_buffer links(TLV_ARRAY_HEADER_SIZE + tlv_size_get(sizeof link));
    tlv_array_add_tlv(links, FABRIN_TLV_LINK, bytes_of(link));
    const std::array<uint32_t, 10> many_to_one{1, 10, 0, 1, 0, 0xef010101};
    const std::array<uint8_t, TARVIK_UPGRADE_MSG_SIZE> upgrade{0, TARVIK_UPGRADE_START, 0, 1};

    // Every opcode gets all three payloads, whether they fit it or not: 13 opcodes make 39 seeds.
    // These kinds stay below 128, so the version bit is 0 in each.
    for (size_t kind = 0; kind < std::size(fuzzed_opcodes); ++kind) {
        for (const bytes payload : {bytes(links), bytes(bytes_of(many_to_one)), bytes(upgrade)}) {
            byte_buffer input;
            append_item(input, kind, payload);
            write_seed("messages", input);
        }
    }
}

void write_commands() {
    std::vector<uint32_t> ids{CMD_SHOW_OIFLISTS, CMD_SHOW_OIFLIST, CMD_SHOW_ALT_OIFLIST};
    constexpr uint32_t last_id = uint32_t{TARVIK_CMD_XBAR_HISTORY} + TARVIK_HISTORY_CONFIG;
    // The ids are walked by number, up to the crossbar history's configuration. A command outside
    // that range has to be listed above, as the first three are.
    for (uint32_t id = TARVIK_CMD_SHOW_SNOOPING; id <= last_id; ++id) ids.push_back(id);
    for (const uint32_t id : ids) {
        for (const auto& tags : {SNOOPING_TAGS, INTERNAL_TAGS, FORWARDING_TAGS}) {
            // One seed asks twice, bare and then filtered by VLAN 10 and group 0. The tags differ
            // between families of commands, so each id is tried with all three sets.
            byte_buffer input;
            append_item(input, 0, request_payload({id}));
            append_item(input, 0, request_payload({id, {attribute_of(tags.vlan, 10U), attribute_of(tags.group, 0U)}}));
            write_seed("commands", input);
        }
    }
}

void write_records() {
    const scratch_folder folder;
    // Declared after the folder, so the peer is gone before the folder is.
    peer peers(folder.path(), start_embedded(program::host));
    peers.create_context(1);
    for (const auto& records : every_record_type()) {
        peers.send(records);
        const store_view store(the_store());
        // The store is never emptied between batches, so each seed is a snapshot of all that the
        // batches so far have left.
        byte_buffer input;
        for (size_t kind = 0; kind < std::size(fuzzed_files); ++kind) {
            for (const auto& [key, value] : store.records(fuzzed_files[kind])) {
                append_item(input, kind, key);
                // The reader ignores a value's kind; only the key's kind picks the file. The value
                // must directly follow its key.
                append_item(input, 0, value);
            }
        }
        write_seed("records", input);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: fuzz-seeds FOLDER\n", stderr);
        return EXIT_FAILURE;
    }
    // Set before any writer runs, since write_seed builds its paths from it.
    corpus = argv[1];
    write_bundles_and_frames();
    write_messages();
    write_commands();
    write_records();
}
