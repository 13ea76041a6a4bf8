/*
 * Builds CLI11 subcommands whose callbacks only store the chosen action in the shared `wanted`, so
 * nothing is carried out while parsing; a group demands one subcommand below it.
 */
#include "standin/ctl/options.h"

namespace standin::ctl {

invocation wanted;

CLI::App* add_group(CLI::App& parent, const std::string& name, const std::string& help) {
    return parent.add_subcommand(name, help)->require_subcommand(1);
}

CLI::App* add_action(CLI::App& parent, const std::string& name, const std::string& help, std::function<void()> action) {
    return parent.add_subcommand(name, help)->callback([action = std::move(action)] { wanted.action = action; });
}

}  // namespace standin::ctl
