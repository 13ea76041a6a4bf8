// tarvikctl's words for the messages that only tarvik-host takes: crossbar link events and notifications.
#pragma once

#include <CLI/CLI.hpp>

namespace standin::ctl {

void add_host_messages(CLI::App& root);

}  // namespace standin::ctl
