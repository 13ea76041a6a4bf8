// The input is a series of the messages that are neither bundles nor commands.

#include "tests/fuzz/inputs.h"
#include "tests/fuzz/rig.h"

void harness::fuzz(bytes input) {
    rig& tarvik = rig::loaded();
    while (!input.empty()) {
        const item message = take_item(input);
        const uint32_t opcode = fuzzed_opcodes[(message.kind & 0x7f) % std::size(fuzzed_opcodes)];
        tarvik.peers.tell(TARVIK_SAP_UPDATE, opcode, message.content, message.kind >> 7);
    }
    tarvik.check();
}
