// Whether a tarvik has the run folder, seen from outside without disturbing it.
//
// Sockets that refuse may be a gone tarvik's leftovers or belong to one that is starting and has not bound them
// anew. Only the second is worth waiting for, so a refusal is judged by who holds the folder.
#pragma once

#include <optional>

namespace standin {

class held_folder;

namespace ctl {

// A process holds the folder's lock, which a tarvik takes first thing and keeps until it ends, or a tarvik of this
// user's is on its way to taking it. Neither takes a lock itself: a lock taken to look would make a tarvik that starts
// at that moment refuse the folder as taken.
bool is_claimed(const held_folder& folder);

// Whether the tarvik or tarvik-host that runs in the folder writes TRACE lines; nothing when none is found, as for a
// host of another name.
std::optional<bool> traces(const held_folder& folder);

}  // namespace ctl
}  // namespace standin
