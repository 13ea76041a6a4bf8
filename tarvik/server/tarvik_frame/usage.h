// The one request a program of tarvik's takes on its command line: its usage or its version, which start nothing.
// Only the first argument is read, and any other starts the program as if there were none.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>

// The exit status once the request is answered; nothing when there is none and the program is to start.
inline std::optional<int> answer_usage_or_version(int argc, char** argv, const char* name, const char* usage) {
    if (argc < 2) return std::nullopt;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        return std::fputs(usage, stdout) < 0 ? 1 : 0;
    }
    if (std::strcmp(argv[1], "--version") == 0) return std::printf("%s %s\n", name, TARVIK_VERSION) < 0 ? 1 : 0;
    return std::nullopt;
}
