// The pages of an LMDB data file, checked before LMDB maps it. LMDB believes its headers and the page numbers in its
// trees: a page beyond the end of the file ends the process with SIGBUS and no word, and a tree that names a header
// page aborts it.
#pragma once

#include <string>

namespace standin {

// Why an LMDB data file cannot be read; empty when every page that its newest header reaches lies within the file.
// An empty file is a new store, and a header that LMDB does not take as its own is left for LMDB to name.
std::string lmdb_file_damage(int file);

}  // namespace standin
