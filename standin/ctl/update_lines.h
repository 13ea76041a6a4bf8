// Updates as a person writes them: one per line, a verb and then words in any order. '#' starts a comment.
#pragma once

#include <istream>
#include <stdexcept>

#include "standin/ctl/records.h"

namespace standin {

extern const char* const update_line_help;

// Its text starts with the number of the line.
struct bad_line : std::runtime_error {
    using runtime_error::runtime_error;
};

std::vector<record> parse_updates(std::istream& lines);

}  // namespace standin
