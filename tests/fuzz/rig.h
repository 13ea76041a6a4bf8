// The tarvik that a fuzzer feeds: tarvik-host inside the fuzzer's process, on the card that TARVIK_CARD names.
#pragma once

#include "standin/ctl/peer.h"

namespace harness {

struct rig {
    // With context 1 and nothing in it.
    static rig& empty();
    // With routes of every kind.
    static rig& loaded();

    // Aborts when a count is out of step with its tree. The shows then visit whatever the input has built.
    void check();

    std::string folder;
    standin::pump run;
    standin::peer peers;
};

// Each fuzzer defines it.
void fuzz(bytes input);

}  // namespace harness
