/*
 * Boots one host inside the fuzzer's process and lends it to input after input. The fuzzing engine
 * calls LLVMFuzzerTestOneInput, which passes the bytes to the fuzzer's own fuzz; that takes an
 * empty or a loaded rig, feeds it and ends with check. Whatever is found wrong ends in an abort.
 */
#include "tests/fuzz/rig.h"

#include "platform/dakor.h"
#include "standin/controls.h"
#include "standin/host/opcodes.h"
#include "tarvik_wire/commands.h"
#include "tests/support/audit.h"
#include "tests/support/embedded.h"
#include "tests/support/process.h"
#include "tests/support/scenario.h"

namespace harness {

namespace {

[[noreturn]] void give_up(const std::string& reason) {
    std::fputs(reason.c_str(), stderr);
    std::abort();
}

rig start() {
    const char* const chosen = std::getenv("TARVIK_CARD");
    const std::string card = chosen ? chosen : "line";
    // Static, because the rig goes on using the folder after this call returns.
    static const scratch_folder folder;
    set_setting("TARVIK_CARD", card);
    // Trace lines are formatted, since their arguments are code too, but not written.
    set_setting("TARVIK_TRACE", "1");
    flog_disable = 1;
    const standin::pump run = start_embedded(program::host);
    return {folder.path(), run, standin::peer(folder.path(), run)};
}

}  // namespace

rig& rig::empty() {
    static rig the_rig = start();
    start_over(the_rig.peers);
    // Counted once, after the first start_over. A leak therefore shows when the next input asks
    // for its rig, not in the input that caused it.
    static const size_t blocks_when_empty = standin::tracked_blocks();
    if (standin::tracked_blocks() != blocks_when_empty) give_up("the input before this one leaked tracked blocks\n");
    return the_rig;
}

rig& rig::loaded() {
    static const auto arrivals = every_record_type().front();
    rig& self = empty();
    self.peers.send(arrivals);
    return self;
}

void rig::check() {
    const std::string complaints = miscounts();
    if (!complaints.empty()) give_up(complaints);
    peers.context = 1;
    for (const uint32_t show : {TARVIK_CMD_SHOW_INTERNAL, TARVIK_CMD_SHOW_PENDING}) peers.run({show});
    peers.run({standin::CMD_SHOW_OIFLISTS});
}

}  // namespace harness

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    harness::fuzz({data, size});
    return 0;
}
