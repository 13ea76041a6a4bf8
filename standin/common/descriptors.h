// The three standard descriptors, which every line of a program is written to.
#pragma once

namespace standin {

// Opens /dev/null on each of standard input, output and error that is closed. Called before anything else is opened:
// a program started with one of them closed would otherwise hand its number to the next file that it opens, and
// write its lines into that file, a store or its lock file say.
void fill_standard_descriptors();

}  // namespace standin
