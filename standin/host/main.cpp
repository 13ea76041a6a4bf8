// tarvik-host. It reads no argument but a request for its usage or version, which starts nothing.

#include <cstdio>
#include <cstring>

#include "standin/host/host.h"

namespace {

constexpr const char* usage =
    "Usage: tarvik-host [--help | --version]\n"
    "Runs tarvik inside a minimal host process, as a card's forwarding process would, until SIGTERM or SIGINT.\n"
    "It owns the two sockets, calls tarvik_init and hands each message to tarvik's handlers; only through it do\n"
    "crossbar link events, port-service and policy notifications and the oiflist shows arrive.\n"
    "Its settings are those of tarvik: TARVIK_RUN_DIR, TARVIK_CARD, TARVIK_SLOT, TARVIK_RESTART and TARVIK_TRACE,\n"
    "which the README describes.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) return std::fputs(usage, stdout) < 0;
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) return std::puts("tarvik-host " TARVIK_VERSION) < 0;
    standin::start_host();
    for (;;) standin::turn_host();
}
