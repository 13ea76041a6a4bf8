// Checks of the database of the tarvik inside this process.
#pragma once

#include <string>

#include "standin/ctl/peer.h"

namespace harness {

struct census {
    size_t groups;  // joined themselves, MAC groups included
    size_t sources;
    size_t waiting;

    bool operator==(const census&) const = default;
};

// Counts a context's entries by walking its trees.
census count_entries(uint16_t context);

// One line for each count, in any context, that is out of step with its tree or queue.
std::string miscounts();

// Deletes every RID and every context, and makes context 1 anew.
void start_over(standin::peer& peers);

}  // namespace harness
