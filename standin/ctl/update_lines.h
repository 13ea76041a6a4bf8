// Updates as a person writes them: one per line, a verb and then words in any order. '#' starts a comment.
#pragma once

#include <istream>
#include <map>
#include <optional>
#include <stdexcept>

#include "standin/ctl/records.h"

namespace standin {

extern const char* const update_line_help;

// Its text starts with the line and the column, both counted from 1.
struct bad_line : std::runtime_error {
    explicit bad_line(const std::string& text, size_t column = 0) : runtime_error(text), column(column) {}
    size_t column;  // in the line, from 0; where the parser found the fault
};

// The text with each byte that a terminal would not print as itself written as \xNN.
std::string printable(std::string_view text);

// The most bytes that a line may hold, as many as a frame: far more than a join of every port that a record can carry.
constexpr size_t longest_line = size_t{16} << 20;

// What a line named, for telling afterwards what became of it.
struct update_line {
    size_t number;  // from 1
    std::string verb;
    std::optional<route> named;               // of a join or a leave
    std::map<std::string, uint32_t> numbers;  // the words with a number, such as rid and vlan
};

// Lines that can be read but are likely meant otherwise, such as a group that is no multicast address, go to
// `warnings`, with their line and column.
// `described`, when given, gets one entry for each record, in their order.
std::vector<record> parse_updates(std::istream& lines, std::vector<std::string>* warnings = nullptr,
                                  std::vector<update_line>* described = nullptr);

}  // namespace standin
