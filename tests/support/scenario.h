// A short story with every type of record in it. It leaves routes of every kind behind, installed and waiting.
#pragma once

#include "standin/ctl/records.h"

namespace harness {

// One list of records for each bundle.
std::vector<std::vector<standin::record>> every_record_type();
// The same bundles as the lines that `records_of` reads, without the two types that have no line of their own.
std::vector<std::string> every_record_type_lines();

// Update lines as `tarvikctl send` reads them.
std::vector<standin::record> records_of(const std::string& lines);

}  // namespace harness
