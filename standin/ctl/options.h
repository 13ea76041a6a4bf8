// The pieces of tarvikctl's command line: what its words add up to, and how a word is added.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

#include "standin/ctl/peer.h"

namespace standin::ctl {

// What the arguments add up to. The action runs only after all of them have been understood.
struct invocation {
    uint16_t context = 1;
    std::string file;
    command request{};
    std::function<void()> action;
};
extern invocation wanted;

CLI::App* add_group(CLI::App& parent, const std::string& name, const std::string& help);
CLI::App* add_action(CLI::App& parent, const std::string& name, const std::string& help, std::function<void()> action);

// Values are read as `send` reads them. CLI11 would take the 010 of "context delete 010" for 8.
template <class Parse, class Keep>
CLI::Option* add_value(CLI::App& app, const std::string& name, const std::string& type, const std::string& help,
                       Parse parse, Keep keep) {
    const auto read = [=](const std::string& text) {
        const auto value = parse(text);
        if (!value) throw CLI::ValidationError(name, "'" + text + "' is no valid " + type);
        keep(*value);
    };
    return app.add_option_function<std::string>(name, read, help)->type_name(type);
}

inline auto number_in(uint32_t least, uint32_t most) {
    return [=](const std::string& text) {
        const auto value = parse_number(text);
        return value >= least && value <= most ? value : std::nullopt;
    };
}

}  // namespace standin::ctl
