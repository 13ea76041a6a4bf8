// What the chip needs to keep an index from going to another list while something on it still sends traffic there:
// its remaps (a primary index whose traffic goes to its alternate), how many routes and remaps name each index, and
// the rules that were broken, noted at the moment they broke.
//
// The remaps live in a file of the run folder mapped shared, as the chip's tables do, so that they outlive a kill.
// The counts are found again from routes and remaps at every open, so a kill between a write and its count leaves
// nothing to repair. The notes are lines appended to a file of their own, which a test reads after the story.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "standin/common/chip_tables.h"

namespace standin {

class chip_gate {
public:
    static void destroy(const held_folder& folder);

    // A reader takes a missing file for a chip without remaps and notes, and counts nothing.
    chip_gate(const held_folder& folder, chip_tables::access access);
    ~chip_gate();
    chip_gate(const chip_gate&) = delete;
    chip_gate& operator=(const chip_gate&) = delete;

    // Counts again from what the chip holds.
    void count(const chip_tables& tables);
    // How many routes and remaps on the chip name the index.
    uint32_t names(uint32_t index) const;
    // For a route that named `was` and now names `now`; either may be none.
    void renamed(std::optional<uint32_t> was, std::optional<uint32_t> now);

    std::optional<uint32_t> remap_of(uint32_t index) const;
    // Remapping an index to itself takes its remap away.
    void set_remap(uint32_t index, uint32_t to);
    // By primary, ascending.
    std::vector<std::pair<uint32_t, uint32_t>> remaps() const;

    void note(const std::string& line);
    std::vector<std::string> notes() const;

    // Empties remaps, counts and notes.
    void reset();

private:
    class remap_file;
    int folder_;
    bool is_writer_;
    std::unique_ptr<remap_file> remaps_;
    std::vector<uint32_t> counts_;
};

}  // namespace standin
