// The daemon. It reads no argument but a request for its usage or version, which starts nothing.

#include <cstdio>
#include <cstring>

#include "platform/ezo.h"
#include "platform/hestor.h"
#include "tarvik_frame/start.h"

namespace {

constexpr const char* usage =
    "Usage: tarvik [--help | --version]\n"
    "Runs tarvik, the layer-2 multicast forwarding manager of one card, as a daemon until SIGTERM or SIGINT.\n"
    "The platform gives its settings; on the stand-in switch they are TARVIK_RUN_DIR, TARVIK_CARD, TARVIK_SLOT,\n"
    "TARVIK_RESTART and TARVIK_TRACE, which the README describes.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--help") == 0) return std::fputs(usage, stdout) < 0;
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) return std::puts("tarvik " TARVIK_VERSION) < 0;
    hestor_attach();
    if (!tarvik_daemon_start()) return -1;
    ezo_fsm_engine();
    return 0;
}
