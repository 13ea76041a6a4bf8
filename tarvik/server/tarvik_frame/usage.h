// The one request a program of tarvik's takes on its command line: its usage or its version, which start nothing.
// No other argument is read. What is left unread is named, so that a misspelt request does not go unseen, and the
// program starts all the same, as a launcher that passes arguments of its own expects.
#pragma once

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

inline bool is_usage_request(const char* argument) {
    return std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0;
}

// One line on standard error that names the arguments from `first` on.
inline void name_unread(int argc, char** argv, int first, const char* name) {
    if (first >= argc) return;
    std::string unread;
    for (int i = first; i < argc; ++i) unread += std::string(" '") + argv[i] + "'";
    std::fprintf(stderr, "%s: left unread:%s\n", name, unread.c_str());
}

// The exit status once the request is answered; nothing when there is none and the program is to start.
inline std::optional<int> answer_usage_or_version(int argc, char** argv, const char* name, const std::string& usage) {
    const bool is_usage = argc >= 2 && is_usage_request(argv[1]);
    const bool is_version = argc >= 2 && std::strcmp(argv[1], "--version") == 0;
    name_unread(argc, argv, is_usage || is_version ? 2 : 1, name);
    if (is_usage) return std::fputs(usage.c_str(), stdout) < 0 ? 1 : 0;
    if (is_version) return std::printf("%s %s\n", name, TARVIK_VERSION) < 0 ? 1 : 0;
    return std::nullopt;
}
