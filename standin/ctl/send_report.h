// What became of the updates of a send. An acknowledgement says only that tarvik handled a bundle, so this is told
// from what it logged meanwhile and from what the chip holds afterwards.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "standin/ctl/update_lines.h"

namespace standin {

class held_folder;

namespace ctl {

// Where the trace file stood before a send.
struct trace_mark {
    uint64_t inode = 0;
    uint64_t size = 0;
};
trace_mark mark_trace(const held_folder& folder);
// Each entry that the trace file gained since the mark, its lines joined, also across the file's move aside.
std::vector<std::string> trace_entries_since(const held_folder& folder, const trace_mark& mark);

// Where each route is that the updates leave on or off the chip, against the chip's listing.
struct chip_verdict {
    std::vector<std::string> lines;  // one for each kind of route that is not where its last line put it
    bool has_misses = false;         // a join that is not on the chip, or a leave whose route still is
};
// `updates` are the lines of the send, in their order. Only the routes whose last word is a join or a leave are
// judged: a later disable or RID delete may take them off, and a join that waits for an index is on the chip only
// after its RID's update. `module` is the card's, whose ports alone reach its chip.
chip_verdict judge_on_chip(std::span<const update_line> updates, std::string_view listing, uint16_t context,
                           uint32_t module);

}  // namespace ctl
}  // namespace standin
