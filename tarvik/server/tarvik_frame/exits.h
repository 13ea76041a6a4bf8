// How the process ends, and the console lines that say why.
#pragma once

#include <cstdio>
#include <cstdlib>

enum tarvik_exit_t : int {
    TARVIK_EXIT_HOOK = 1,
    TARVIK_EXIT_GRACEFUL = 4,
    TARVIK_EXIT_BIND = 64,
    TARVIK_EXIT_OPTIONS = 65,
    TARVIK_EXIT_SELECT = 66,
    TARVIK_EXIT_UNAVAILABLE = 69,
    TARVIK_EXIT_DEBUG = 70,
    TARVIK_EXIT_SYSLOG = 71,
    TARVIK_EXIT_TIMERS = 73,
    TARVIK_EXIT_TIMER_QUEUE = 74,
    TARVIK_EXIT_FRAMEWORK = 76,
    TARVIK_EXIT_DATABASE = 85,
};

// Prints a console line and exits.
#define TARVIK_FATAL(status, ...) (std::printf(__VA_ARGS__), std::exit(status))
