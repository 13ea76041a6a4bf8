// The daemon. It reads no argument but a request for its usage or version, which starts nothing; any other is named
// as left unread, and the daemon starts.

#include <string>

#include "platform/ezo.h"
#include "platform/hestor.h"
#include "tarvik_frame/start.h"
#include "tarvik_frame/usage.h"

namespace {

constexpr const char* usage_start =
    "Usage: tarvik [-h | --help | --version]\n"
    "Runs tarvik, the layer-2 multicast forwarding manager of one card, as a daemon until SIGTERM or SIGINT.\n"
    "The platform gives its settings.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status =
            answer_usage_or_version(argc, argv, "tarvik", std::string(usage_start) + hestor_settings_usage()))
        return *status;
    hestor_attach();
    if (!tarvik_daemon_start()) return -1;
    ezo_fsm_engine();
    return 0;
}
