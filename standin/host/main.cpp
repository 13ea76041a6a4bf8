// tarvik-host. It reads no argument but a request for its usage or version, which starts nothing; any other is named
// as left unread, and the host starts.

#include <string>

#include "platform/hestor.h"
#include "standin/host/host.h"
#include "tarvik_frame/usage.h"

namespace {

constexpr const char* usage_start =
    "Usage: tarvik-host [-h | --help | --version]\n"
    "Runs tarvik inside a minimal host process, as a card's forwarding process would, until SIGTERM or SIGINT.\n"
    "It owns the two sockets, calls tarvik_init and hands each message to tarvik's handlers; only through it do\n"
    "crossbar link events, port-service and policy notifications and the oiflist shows arrive.\n"
    "Its settings are those of tarvik.\n";

}  // namespace

int main(int argc, char** argv) {
    if (const auto status =
            answer_usage_or_version(argc, argv, "tarvik-host", std::string(usage_start) + hestor_settings_usage()))
        return *status;
    standin::start_host();
    for (;;) standin::turn_host();
}
