// The input is a series of the operator's requests.

#include "tests/fuzz/inputs.h"
#include "tests/fuzz/rig.h"

void harness::fuzz(bytes input) {
    rig& tarvik = rig::loaded();
    while (!input.empty()) tarvik.peers.tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_CLI, take_item(input).content);
    tarvik.check();
}
