// tarvikctl: its command line. What the commands do is in commands.cpp.

#include <CLI/CLI.hpp>
#include <arpa/inet.h>

#include <charconv>
#include <iostream>
#include <set>

#include "platform/tlv.h"
#include "standin/ctl/commands.h"
#include "standin/ctl/update_lines.h"
#include "standin/host/opcodes.h"
#include "tarvik_base/xlink.h"
#include "tarvik_wire/commands.h"

using namespace standin;

namespace {

constexpr int exit_refused = 1;
constexpr int exit_bad_usage = 2;
constexpr uint32_t max_wait_seconds = 3600;

// What the arguments add up to. The action runs only after all of them have been understood.
struct invocation {
    uint16_t context = 1;
    std::string file;
    command request{};
    tarvik_xlink_info_t link{};
    olvan_snoop_dr_update_msg_t dr{};
    byte_buffer payload;
    std::string from_image;
    std::string to_image;
    std::function<void()> action;
} wanted;

CLI::App* add_group(CLI::App& parent, const std::string& name, const std::string& help) {
    return parent.add_subcommand(name, help)->require_subcommand(1);
}

CLI::App* add_action(CLI::App& parent, const std::string& name, const std::string& help, std::function<void()> action) {
    return parent.add_subcommand(name, help)->callback([action = std::move(action)] { wanted.action = action; });
}

// An option may have chosen another id already.
void run_request(uint32_t id, ctl::refusal meaning = ctl::refusal::refused) {
    if (wanted.request.id == 0) wanted.request.id = id;
    ctl::run(wanted.context, wanted.request, meaning);
}

CLI::App* add_request(CLI::App& parent, const std::string& name, const std::string& help, uint32_t id) {
    return add_action(parent, name, help, [id] { run_request(id); });
}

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

std::optional<bool> parse_word_pair(const std::string& text, const char* yes, const char* no) {
    if (text == yes) return true;
    if (text == no) return false;
    return std::nullopt;
}
std::optional<bool> parse_yes_no(const std::string& text) { return parse_word_pair(text, "yes", "no"); }
std::optional<bool> parse_on_off(const std::string& text) { return parse_word_pair(text, "on", "off"); }

auto number_in(uint32_t least, uint32_t most) {
    return [=](const std::string& text) {
        const auto value = parse_number(text);
        return value >= least && value <= most ? value : std::nullopt;
    };
}

CLI::Option* add_context(CLI::App& app, const std::string& name, const std::string& help) {
    return add_value(app, name, "CONTEXT", help, number_in(1, UINT16_MAX),
                     [](uint32_t id) { wanted.context = static_cast<uint16_t>(id); });
}

template <class Parse>
CLI::Option* add_attribute(CLI::App& app, const std::string& name, const std::string& type, const std::string& help,
                           uint32_t tag, Parse parse) {
    return add_value(app, name, type, help, parse,
                     [tag](const auto& value) { wanted.request.attributes.push_back(attribute_of(tag, value)); });
}

void add_flag_attribute(CLI::App& app, const std::string& name, const std::string& help, uint32_t tag) {
    if (tag != 0)
        app.add_flag_callback(
            name, [tag] { wanted.request.attributes.push_back({tag}); }, help);
}

void add_route_filters(CLI::App& app, uint32_t vlan_tag, uint32_t group_tag, uint32_t source_tag) {
    const auto network_order = [](const std::string& text) {
        const auto address = parse_ipv4(text);
        return address ? std::optional(htonl(*address)) : std::nullopt;
    };
    add_attribute(app, "--vlan", "VLAN", "Only this VLAN", vlan_tag, number_in(0, UINT16_MAX));
    add_attribute(app, "--group", "ADDRESS", "Only this group of the VLAN", group_tag, network_order);
    add_attribute(app, "--source", "ADDRESS", "Only this source of the group", source_tag, network_order);
}

// tarvik looks a route up within a VLAN only; without one it lists them all.
void note_idle_filters(const CLI::App& app) {
    for (const char* filter : {"--group", "--source", "--mac"}) {
        if (app.count(filter) > 0 && app.count("--vlan") == 0)
            std::cerr << "tarvikctl: " << filter << " has no effect without --vlan\n";
    }
}

void add_route_show(CLI::App& show, const std::string& name, const std::string& help, uint32_t id,
                    const tarvik_route_tags_t& tags) {
    CLI::App& app = *add_action(show, name, help, [&show, name, id] {
        note_idle_filters(*show.get_subcommand(name));
        run_request(id);
    });
    add_route_filters(app, tags.vlan, tags.group, tags.source);
    add_attribute(app, "--mac", "MAC", tags.mac != 0 ? "Only this MAC group of the VLAN" : "No effect on this display",
                  tags.mac, parse_mac);
    add_flag_attribute(app, "--counts", "The number of entries on the chip instead", tags.hw_counts);
    add_flag_attribute(app, "--pending", "The routes that wait for an index instead", tags.pending);
}

void add_shows(CLI::App& root) {
    CLI::App& show = *add_group(root, "show", "Show what tarvik holds");
    add_route_show(show, "snooping", "The routes, with their reference counts", TARVIK_CMD_SHOW_SNOOPING,
                   SNOOPING_TAGS);
    add_route_show(show, "forwarding", "The forwarding table", TARVIK_CMD_SHOW_FORWARDING, FORWARDING_TAGS);
    add_route_show(show, "internal", "The forwarding table as tarvik keeps it", TARVIK_CMD_SHOW_INTERNAL,
                   INTERNAL_TAGS);
    add_request(show, "pending", "The routes that wait for an index", TARVIK_CMD_SHOW_PENDING);
    add_request(show, "statistics", "The crossbar links and the context's counters", TARVIK_CMD_SHOW_STATISTICS);
    add_request(show, "globals", "The card's global ids", TARVIK_CMD_SHOW_GLOBALS);
    add_request(show, "funcstats", "Statistics by function (always empty)", TARVIK_CMD_SHOW_FUNCSTATS);

    CLI::App& oiflists =
        *add_request(show, "oiflists", "The outgoing-interface lists (tarvik-host only)", CMD_SHOW_OIFLISTS);
    const auto add_rid = [&](const std::string& name, const std::string& help, uint32_t id) {
        return add_attribute(oiflists, name, "RID", help, TAG_OIFLIST_INDEX, parse_number)
            ->each([id](const std::string&) { wanted.request.id = id; });
    };
    add_rid("--rid", "Only this RID's list", CMD_SHOW_OIFLIST)
        ->excludes(add_rid("--alternate-of", "Only the alternate list of this RID", CMD_SHOW_ALT_OIFLIST));
}

// Gives the history's show. Without tags its sizes are fixed, and the size commands put them back.
CLI::App& add_history(CLI::App& histories, const std::string& name, const std::string& help, uint32_t first_id,
                      uint32_t entries_tag, uint32_t records_tag) {
    CLI::App& history = *add_group(histories, name, help);
    CLI::App& show = *add_request(history, "show", "List it", first_id + TARVIK_HISTORY_SHOW);
    add_request(history, "config", "Show its settings", first_id + TARVIK_HISTORY_CONFIG);
    add_request(history, "on", "Start recording", first_id + TARVIK_HISTORY_ENABLE);
    add_request(history, "off", "Stop recording", first_id + TARVIK_HISTORY_ENABLE)->preparse_callback([](size_t) {
        wanted.request.is_no_form = true;
    });
    add_request(history, "clear", "Forget all entries", first_id + TARVIK_HISTORY_CLEAR);

    // tarvik knows the largest sizes; a size that it refuses is one that the user has to change.
    const auto add_size = [&](const std::string& word, const std::string& what, uint32_t id, uint32_t tag) {
        CLI::App& size = *add_action(history, word, (tag != 0 ? "Set the " : "Reset the ") + what,
                                     [id] { run_request(id, ctl::refusal::bad_usage); });
        if (tag != 0) add_attribute(size, "N", "NUMBER", "The " + what, tag, parse_number)->required();
    };
    add_size("entries", "number of entries", first_id + TARVIK_HISTORY_ENTRIES, entries_tag);
    add_size("records", "number of records per entry", first_id + TARVIK_HISTORY_RECORDS, records_tag);
    return show;
}

void add_histories(CLI::App& root) {
    CLI::App& histories = *add_group(root, "history", "The histories of recent changes");
    CLI::App& routes = add_history(histories, "vlan", "Of routes", TARVIK_CMD_VLAN_HISTORY, TAG_VLAN_HISTORY_ENTRIES,
                                   TAG_VLAN_HISTORY_RECORDS);
    add_route_filters(routes, TAG_VLAN_HISTORY_VLAN, TAG_VLAN_HISTORY_GROUP, TAG_VLAN_HISTORY_SOURCE);
    routes.footer("The options together name one route: --vlan and --group, and for an (S,G) --source as well.");
    add_attribute(add_history(histories, "oiflist", "Of outgoing-interface lists", TARVIK_CMD_OIFLIST_HISTORY,
                              TAG_OIFLIST_HISTORY_ENTRIES, TAG_OIFLIST_HISTORY_RECORDS),
                  "--rid", "RID", "Only this RID", TAG_OIFLIST_HISTORY_INDEX, parse_number);
    add_history(histories, "crossbar", "Of crossbar events", TARVIK_CMD_XBAR_HISTORY, 0, 0);
}

void add_peer_messages(CLI::App& root) {
    CLI::App& context = *add_group(root, "context", "Create or delete a virtual switch context");
    for (CLI::App* each : {add_action(context, "create", "Create one", [] { ctl::create_context(wanted.context); }),
                           add_action(context, "delete", "Delete one with all its routes",
                                      [] { ctl::delete_context(wanted.context); })}) {
        add_context(*each, "ID", "From 1 to 65535")->required();
    }

    add_action(root, "send", "Send updates as the distributor would", [] { ctl::send(wanted.context, wanted.file); })
        ->footer(update_line_help)
        ->add_option("FILE", wanted.file, "The updates; '-' for standard input")
        ->required();

    CLI::App& download = *add_group(root, "download", "Mark the download of all routes");
    add_action(download, "begin", "From READY to LOADING",
               [] { ctl::download(wanted.context, RONDEL_DOWNLOAD_COMMENCE); });
    add_action(download, "end", "From LOADING to ACTIVE", [] { ctl::download(wanted.context, RONDEL_DOWNLOAD_END); });

    CLI::App& upgrade = *add_group(root, "upgrade", "Mark an upgrade of this card");
    add_action(upgrade, "start", "To UPGRADING", [] { ctl::upgrade(wanted.context, TARVIK_UPGRADE_START); });
    add_action(upgrade, "done", "To ACTIVE", [] { ctl::upgrade(wanted.context, TARVIK_UPGRADE_DONE); });
}

// `command` sends no attributes, so it takes only the ids that need none, in the forms that tarvik knows.
void check_raw_command(const command& request) {
    const uint32_t id = request.id;
    const bool is_history =
        id >= TARVIK_CMD_VLAN_HISTORY && id < uint32_t{TARVIK_CMD_XBAR_HISTORY} + TARVIK_HISTORY_CONFIG + 1;
    const bool is_known =
        is_history || (id >= CMD_SHOW_OIFLISTS && id <= CMD_SHOW_ALT_OIFLIST) ||
        std::set<uint32_t>{TARVIK_CMD_SHOW_SNOOPING,    TARVIK_CMD_SHOW_PENDING,   TARVIK_CMD_SHOW_STATISTICS,
                           TARVIK_CMD_SHOW_FORWARDING,  TARVIK_CMD_SHOW_FUNCSTATS, TARVIK_CMD_SHOW_INTERNAL,
                           TARVIK_CMD_CLEAR_STATISTICS, TARVIK_CMD_SHOW_GLOBALS,   TARVIK_CMD_REGION_ROLE_1,
                           TARVIK_CMD_REGION_ROLE_2}
            .contains(id);
    if (!is_known) throw ctl::bad_usage(formatted("%u is no command; see 'tarvikctl command --help'", id));

    const std::pair<uint32_t, const char*> needing_values[] = {
        {uint32_t{TARVIK_CMD_VLAN_HISTORY} + TARVIK_HISTORY_ENTRIES, "history vlan entries N"},
        {uint32_t{TARVIK_CMD_VLAN_HISTORY} + TARVIK_HISTORY_RECORDS, "history vlan records N"},
        {uint32_t{TARVIK_CMD_OIFLIST_HISTORY} + TARVIK_HISTORY_ENTRIES, "history oiflist entries N"},
        {uint32_t{TARVIK_CMD_OIFLIST_HISTORY} + TARVIK_HISTORY_RECORDS, "history oiflist records N"},
        {CMD_SHOW_OIFLIST, "show oiflists --rid N"},
        {CMD_SHOW_ALT_OIFLIST, "show oiflists --alternate-of N"},
    };
    for (const auto& [needy, words] : needing_values) {
        if (id == needy) throw ctl::bad_usage(formatted("command %u needs a value; use 'tarvikctl %s'", id, words));
    }
    if (request.is_config && id != TARVIK_CMD_CLEAR_STATISTICS)
        throw ctl::bad_usage(formatted("command %u has no config form", id));
}

std::optional<byte_buffer> parse_hex(const std::string& text) {
    if (text.size() % 2 != 0 || text.size() / 2 > largest_payload) return std::nullopt;
    byte_buffer data(text.size() / 2);
    for (size_t at = 0; at < text.size(); at += 2) {
        const char* const digits = text.data() + at;
        const auto [end, fault] = std::from_chars(digits, digits + 2, data[at / 2], 16);
        if (fault != std::errc() || end != digits + 2) return std::nullopt;
    }
    return data;
}

// One link in one TLV, which is what the link manager sends for each link that changes.
void send_crossbar_event(uint32_t opcode) {
    byte_buffer tlvs(TLV_ARRAY_HEADER_SIZE + tlv_size_get(sizeof wanted.link));
    tlv_array_add_tlv(tlvs, FABRIN_TLV_LINK, bytes_of(wanted.link));
    ctl::crossbar(wanted.context, opcode, tlvs);
}

void add_crossbar(CLI::App& root) {
    CLI::App& crossbar = *add_group(root, "crossbar", "Crossbar link events, as the link manager sends them");
    crossbar.footer(
        "Only tarvik-host takes them. 'show statistics' lists the links that are up, "
        "'history crossbar show' the events.");
    CLI::App& add =
        *add_action(crossbar, "add", "A link came up", [] { send_crossbar_event(TARVIK_OPC_FABRIN_LINK_ADD); });
    CLI::App& remove =
        *add_action(crossbar, "remove", "A link went down", [] { send_crossbar_event(OPC_CROSSBAR_REMOVE); });
    for (CLI::App* each : {&add, &remove}) {
        const auto keep = [](uint8_t tarvik_xlink_info_t::*field) {
            return [field](uint32_t value) { wanted.link.*field = static_cast<uint8_t>(value); };
        };
        add_value(*each, "--link", "NUMBER", "The link's number on its unit", number_in(0, UINT16_MAX),
                  [](uint32_t value) { wanted.link.hglink = static_cast<uint16_t>(value); })
            ->required();
        add_value(*each, "--unit", "NUMBER", "The local unit (default 0)", number_in(0, UINT8_MAX),
                  keep(&tarvik_xlink_info_t::lunit));
        add_value(*each, "--to-slot", "SLOT", "The remote slot, from 1", number_in(1, UINT8_MAX + 1),
                  [](uint32_t slot) { wanted.link.rslot = static_cast<uint8_t>(slot - 1); })
            ->required();
        add_value(*each, "--to-unit", "NUMBER", "The remote unit (default 0)", number_in(0, UINT8_MAX),
                  keep(&tarvik_xlink_info_t::runit));
    }
    add.add_flag_callback(
        "--partial", [] { wanted.link.connectivity = 1; }, "Only partly connected, which counts as down");
}

void add_notifications(CLI::App& root) {
    CLI::App& notify = *add_group(root, "notify", "Notifications of the port services and the policy manager");
    notify.footer("Only tarvik-host takes them.");
    const auto tell = [](uint32_t sap, uint32_t opcode) {
        return [sap, opcode] { ctl::notify(wanted.context, sap, opcode, wanted.payload); };
    };

    CLI::App& dr = *add_action(notify, "dr", "Whether this switch is the designated router of a VLAN", [] {
        wanted.payload.assign(bytes_of(wanted.dr).begin(), bytes_of(wanted.dr).end());
        ctl::notify(wanted.context, TARVIK_SAP_UPDATE, OPC_DR_UPDATE, wanted.payload);
    });
    add_value(dr, "--vlan", "VLAN", "The VLAN", number_in(0, TARVIK_MAX_VLAN), [](uint32_t vlan) {
        wanted.dr.vlan = vlan;
    })->required();
    add_value(dr, "STATE", "yes|no", "yes: it is; no: it is not", parse_yes_no, [](bool is_dr) {
        wanted.dr.we_are_dr = is_dr;
    })->required();

    for (const auto& [name, help, opcode] :
         {std::tuple{"snooping-info", "IGMP snooping information", OPC_SNOOPING_INFO},
          std::tuple{"dsg-info", "DSG information", OPC_DSG_INFO}}) {
        add_value(*add_action(notify, name, std::string(help) + " for the card layer", tell(TARVIK_SAP_UPDATE, opcode)),
                  "BYTES", "HEX", "The bytes, such as 0102ff", parse_hex,
                  [](const byte_buffer& data) { wanted.payload = data; })
            ->required();
    }

    add_value(*add_action(notify, "tap-aggregation", "Tap aggregation on or off",
                          tell(TARVIK_SAP_UPDATE, OPC_TAP_AGGREGATION)),
              "STATE", "on|off", "on or off", parse_on_off, [](bool on) { wanted.payload = {on}; })
        ->required();

    CLI::App& images = *add_action(notify, "upgrade-images", "The versions of the images of an upgrade", [] {
        wanted.payload.assign(wanted.from_image.begin(), wanted.from_image.end());
        wanted.payload.push_back(0);
        wanted.payload.insert(wanted.payload.end(), wanted.to_image.begin(), wanted.to_image.end());
        ctl::notify(wanted.context, TARVIK_SAP_SYSTEM, OPC_UPGRADE_IMAGES, wanted.payload);
    });
    images.footer("An upgrade message without versions (opcode version 0) then takes its versions from these.");
    images.add_option("FROM", wanted.from_image, "The old version, such as 1.2")->required();
    images.add_option("TO", wanted.to_image, "The new version, such as 1.3")->required();
}

void add_host_messages(CLI::App& root) {
    add_crossbar(root);
    add_notifications(root);
}

void add_other_commands(CLI::App& root) {
    add_request(*add_group(root, "clear", "Clear counters"), "statistics", "The context's",
                TARVIK_CMD_CLEAR_STATISTICS);

    CLI::App& region = *add_group(root, "region", "Simulate a change of role in the dual-switch pair");
    add_request(region, "lower", "Role 1: primary lists take the lower DVIF region", TARVIK_CMD_REGION_ROLE_1);
    add_request(region, "upper", "Role 2: primary lists take the upper DVIF region", TARVIK_CMD_REGION_ROLE_2);

    CLI::App& raw = *add_action(root, "command", "Send a command by its id", [] {
        check_raw_command(wanted.request);
        run_request(wanted.request.id);
    });
    add_value(raw, "ID", "NUMBER", "1100 to 1134, or 1200 to 1202 on tarvik-host", parse_number, [](uint32_t id) {
        wanted.request.id = id;
    })->required();
    raw.add_flag("--config", wanted.request.is_config, "As a config request");
    raw.add_flag("--no", wanted.request.is_no_form, "In its no-form");

    add_action(root, "chip", "List the simulated chip, also while no tarvik runs", ctl::list_chip);
    add_action(root, "contexts", "List the contexts and their states from the store, also while no tarvik runs",
               ctl::list_contexts);
}

// Where a command is misspelt or stops short, names the words that could stand there.
std::string complaint(const CLI::App* root, const CLI::Error& error) {
    const CLI::App* last = root;
    std::string path = root->get_name();
    while (!last->get_subcommands().empty()) {
        last = last->get_subcommands().front();
        path += " " + last->get_name();
    }
    std::string choices;
    for (const CLI::App* each : last->get_subcommands({})) choices += (choices.empty() ? "" : ", ") + each->get_name();
    const bool lacks_word = !choices.empty() && dynamic_cast<const CLI::RequiredError*>(&error);
    return "tarvikctl: " + (lacks_word ? "expected one of " + choices : error.what()) + "; see '" + path + " --help'\n";
}

int run(int argc, char** argv) {
    CLI::App root("Plays the peers of the tarvik that runs in TARVIK_RUN_DIR.", "tarvikctl");
    root.fallthrough()->require_subcommand(1);
    root.failure_message(complaint);
    root.set_version_flag("--version", "tarvikctl " TARVIK_VERSION);
    add_context(root, "--context", "The context to act in (default 1)");
    add_value(root, "--wait", "SECONDS", "How long to wait for a tarvik that is starting (default 5)",
              number_in(0, max_wait_seconds), [](uint32_t seconds) { ctl::patience = std::chrono::seconds(seconds); });
    add_peer_messages(root);
    add_shows(root);
    add_histories(root);
    add_other_commands(root);
    add_host_messages(root);
    try {
        root.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        return root.exit(error) == 0 ? 0 : exit_bad_usage;
    }

    wanted.action();
    if (!std::cout.flush()) throw std::runtime_error("cannot write the output");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "tarvikctl: " << error.what() << '\n';
        const bool is_usage = dynamic_cast<const bad_line*>(&error) || dynamic_cast<const ctl::bad_usage*>(&error);
        return is_usage ? exit_bad_usage : exit_refused;
    }
}
