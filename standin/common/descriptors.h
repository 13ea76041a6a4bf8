// The three standard descriptors, which every line of a program is written to, and the limit on all of them.
#pragma once

#include <string>

namespace standin {

// Opens /dev/null on each of standard input, output and error that is closed. Called before anything else is opened:
// a program started with one of them closed would otherwise hand its number to the next file that it opens, and
// write its lines into that file, a store or its lock file say.
void fill_standard_descriptors();

// What to do when a file could not be opened for `error`, in brackets after a space; empty where the error's own
// words say all there is.
std::string remedy_for_error(int error);

}  // namespace standin
