// The input is a bundle, and whatever it holds, it is echoed.

#include "tests/fuzz/rig.h"

void harness::fuzz(bytes input) {
    if (input.empty()) return;
    rig& tarvik = rig::empty();
    const standin::frame echo = tarvik.peers.ask(TARVIK_SAP_UPDATE, TARVIK_OPC_BUNDLE_1, input);
    if (echo.payload != standin::byte_buffer(input.begin(), input.end())) std::abort();
    tarvik.check();
}
