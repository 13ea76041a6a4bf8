// tarvik inside the calling process, for what only standin/controls.h can arrange. Its state is process-wide and
// never torn down, so a process can start it once.
#pragma once

#include <functional>

#include "standin/ctl/connection.h"

namespace harness {

enum class program { daemon, host };

// Runs the program's own start-up, and gives what turns its loop until it is idle.
standin::pump start_embedded(program which);

// Runs the work in a copy of this process and gives how that ended. The copy cleans nothing up, as after SIGKILL.
int in_child_process(const std::function<int()>& work);

}  // namespace harness
