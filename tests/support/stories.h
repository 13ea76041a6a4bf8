// Stories that nobody wrote: drawn from a seed, so that a failing one is told again by its number alone.
#pragma once

#include "tests/support/sweep.h"

namespace harness {

// A story of random acts over two contexts: bundles of update lines on few VLANs, groups, RIDs and ports, so that
// updates collide; port-channel member changes; on a fabric module, the MAC groups of layer-3 VLANs; on the host,
// crossbar link events; context 2 deleted and made again, and now and then context 1. Its end takes everything apart.
struct drawn_story {
    story told;
    const char* card;
    // The one failure of the story's life: a kind, how it repeats, and at which of its operations, as a share of
    // those that the story makes of that kind.
    sweep_case swept;
    double at;
};
drawn_story story_of_seed(uint32_t seed);

// The seeds that a test run tells: those of TARVIK_STORY_SEEDS ("N" or "FIRST-LAST") when it is set, else the fixed
// ones and those that soaks found failing.
std::vector<uint32_t> story_seeds();

}  // namespace harness
