// Files that are read through a map. A read beyond the end of one ends the process with SIGBUS and no word, so a
// file that was cut short, or whose header was damaged, has to be found before it is mapped.
#pragma once

#include <cstdint>
#include <string>

namespace standin {

// Why a file that has to hold `needed` bytes cannot be mapped; empty when it holds them.
std::string shortfall(int file, uint64_t needed);

// Why an LMDB data file cannot be used; empty when its headers promise no more than it holds. An empty file is a new
// store, and a header that LMDB does not take as its own is left for LMDB to name.
std::string lmdb_file_damage(int file);

}  // namespace standin
