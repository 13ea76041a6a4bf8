// The one request a program of tarvik's takes on its command line: its usage or its version, which start nothing.
// Any other argument is a mistake, such as a misspelt request, and starts nothing either.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

// The status of an argument that the program does not take.
constexpr int TARVIK_EXIT_USAGE = 64;

inline bool is_usage_request(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// The exit status once the request is answered; nothing when there is none and the program is to start.
inline std::optional<int> answer_usage_or_version(int argc, char** argv, const char* name, const char* usage) {
    if (argc < 2) return std::nullopt;
    const bool is_version = std::strcmp(argv[1], "--version") == 0;
    if (argc == 2 && is_usage_request(argv[1])) return std::fputs(usage, stdout) < 0 ? 1 : 0;
    if (argc == 2 && is_version) return std::printf("%s %s\n", name, TARVIK_VERSION) < 0 ? 1 : 0;

    const char* const mistaken = is_version || is_usage_request(argv[1]) ? argv[2] : argv[1];
    // The first line of the usage names what is taken.
    const size_t line_length = std::strcspn(usage, "\n");
    std::fprintf(stderr, "%s: '%s' is not taken\n%.*s\n", name, mistaken, static_cast<int>(line_length), usage);
    return TARVIK_EXIT_USAGE;
}
