/*
 * Brings the daemon or the host up in the calling process and returns a closure that turns its
 * loop until a turn reports false, or runs work in a forked copy.
 */
#include "tests/support/embedded.h"

#include <unistd.h>

#include <cstdio>

#include "standin/host/host.h"
#include "standin/services/machine.h"
#include "tarvik_frame/start.h"
#include "tests/support/process.h"

namespace harness {

standin::pump start_embedded(program which) {
    standin::never_wait();
    if (which == program::host) {
        standin::start_host();
    } else {
        standin::power_on();
        if (!tarvik_daemon_start()) throw standin::peer_error("the daemon did not start");
    }
    const auto turn = which == program::host ? standin::turn_host : standin::turn_framework;
    const auto run = [turn] {
        while (turn()) continue;
    };
    run();
    return run;
}

int in_child_process(const std::function<int()>& work) {
    // The fork copies whatever stdio still buffers, and both processes would then print it.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child != 0) return wait_for_exit(child);

    int status = EXIT_FAILURE;
    try {
        status = work();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    std::fflush(nullptr);
    // Skips destructors and exit handlers, which is why the streams are flushed by hand first.
    _exit(status);
}

}  // namespace harness
