// A short story with every type of record in it. It leaves routes of every kind behind, installed and waiting.
#pragma once

#include "standin/ctl/records.h"

namespace harness {

// One list of records for each bundle.
std::vector<std::vector<standin::record>> every_record_type();

}  // namespace harness
