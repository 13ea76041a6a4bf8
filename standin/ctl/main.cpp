// tarvikctl: its command line. What the commands do is in commands.cpp.

#include <arpa/inet.h>

#include <iostream>
#include <set>
#include <span>

#include "standin/common/descriptors.h"
#include "standin/ctl/commands.h"
#include "standin/ctl/host_options.h"
#include "standin/ctl/options.h"
#include "standin/ctl/update_lines.h"
#include "standin/host/opcodes.h"
#include "tarvik_wire/commands.h"

using namespace standin;
using ctl::add_action;
using ctl::add_group;
using ctl::add_value;
using ctl::number_in;
using ctl::wanted;

namespace {

// Stands for whatever fails that the user cannot mend by changing the command or its input, such
// as a refusal or a tarvik that is not there.
constexpr int exit_refused = 1;
constexpr int exit_bad_usage = 2;
constexpr uint32_t max_wait_seconds = 3600;

// An option may have chosen another id already.
void run_request(uint32_t id, ctl::refusal meaning = ctl::refusal::refused) {
    // An id of 0 means that none is chosen yet. With 'show oiflists --rid 5' the option has
    // already set CMD_SHOW_OIFLIST, and the id passed here, CMD_SHOW_OIFLISTS, is ignored.
    if (wanted.request.id == 0) wanted.request.id = id;
    ctl::run(wanted.context, wanted.request, meaning);
}

// For a command that is a single request. Options added to the result put their attributes into
// wanted.request during the parse, so they are there when the action sends it.
CLI::App* add_request(CLI::App& parent, const std::string& name, const std::string& help, uint32_t id) {
    return add_action(parent, name, help, [id] { run_request(id); });
}

// The upper bound keeps the cast to 16 bits lossless. The lower one is 0 except where a caller
// raises it, as 'context create' does.
CLI::Option* add_context(CLI::App& app, const std::string& name, const std::string& help, uint32_t least = 0) {
    return add_value(app, name, "CONTEXT", help, number_in(least, UINT16_MAX),
                     [](uint32_t id) { wanted.context = static_cast<uint16_t>(id); });
}

template <class Parse>
CLI::Option* add_attribute(CLI::App& app, const std::string& name, const std::string& type, const std::string& help,
                           uint32_t tag, Parse parse) {
    // The tag is captured by value because the setter runs during the parse, long after this
    // function has returned. The value's type is left open: depending on the parser it is a
    // number, an address or a MAC.
    return add_value(app, name, type, help, parse,
                     [tag](const auto& value) { wanted.request.attributes.push_back(attribute_of(tag, value)); });
}

void add_flag_attribute(CLI::App& app, const std::string& name, const std::string& help, uint32_t tag) {
    // A tag of 0 means that this show has no such form. The option is then not added at all, so
    // giving it is a usage error and no attribute with tag 0 is sent. The attribute has a tag and
    // no value; its presence is what counts.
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

// tarvik looks a route up within a VLAN only, and a source within a group; without them it lists them all.
void note_idle_filters(const CLI::App& app) {
    // Only a note on standard error: the request is sent all the same, and standard output holds
    // nothing but the answer. The lookup that does not throw comes first because --mac exists only
    // on the shows that have a tag for it, and count would throw for an unknown option.
    for (const char* filter : {"--group", "--source", "--mac"}) {
        if (app.get_option_no_throw(filter) && app.count(filter) > 0 && app.count("--vlan") == 0)
            std::cerr << "tarvikctl: " << filter << " has no effect without --vlan\n";
    }
    if (app.count("--source") > 0 && app.count("--vlan") > 0 && app.count("--group") == 0)
        std::cerr << "tarvikctl: --source has no effect without --group\n";
}

constexpr const char* mac_mode_note =
    "A VLAN that holds a MAC group is looked up by MAC: its IP routes are then missing from this show, though still "
    "on the chip, until a mac-disable for the VLAN (see 'tarvikctl send --help').";

void add_route_show(CLI::App& show, const std::string& name, const std::string& help, uint32_t id,
                    const tarvik_route_tags_t& tags) {
    // The action finds its own command by name, since app does not exist yet when the lambda is
    // made. Holding show by reference is sound only because the tree lives in run, which also
    // calls the action.
    CLI::App& app = *add_action(show, name, help, [&show, name, id] {
        note_idle_filters(*show.get_subcommand(name));
        run_request(id);
    });
    add_route_filters(app, tags.vlan, tags.group, tags.source);
    // As with the flags below, a tag of 0 leaves the option out.
    if (tags.mac != 0) add_attribute(app, "--mac", "MAC", "Only this MAC group of the VLAN", tags.mac, parse_mac);
    app.footer(mac_mode_note);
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
    // Both options send the RID under the same tag and differ only in the command id, which each
    // of them puts in place of the one that lists everything. '--rid 7' thus sends
    // CMD_SHOW_OIFLIST with the value 7.
    const auto add_rid = [&](const std::string& name, const std::string& help, uint32_t id) {
        return add_attribute(oiflists, name, "RID", help, TAG_OIFLIST_INDEX, parse_number)
            ->each([id](const std::string&) { wanted.request.id = id; });
    };
    // They exclude each other because a request has one id: given together, they would send two
    // RIDs under one tag, and only one of the ids would hold.
    add_rid("--rid", "Only this RID's list", CMD_SHOW_OIFLIST)
        ->excludes(add_rid("--alternate-of", "Only the alternate list of this RID", CMD_SHOW_ALT_OIFLIST));
    // Set last, as a subcommand takes its parent's footer when it is added.
    show.footer(
        "A VLAN that holds a MAC group is looked up by MAC: its IP routes are then missing from snooping, forwarding "
        "and internal, though still on the chip, until a mac-disable for the VLAN (see 'tarvikctl send --help').");
}

// Gives the history's show. Without tags its sizes are fixed, and the size commands put them back.
CLI::App& add_history(CLI::App& histories, const std::string& name, const std::string& help, uint32_t first_id,
                      uint32_t entries_tag, uint32_t records_tag) {
    // The ids are the history's first id plus a fixed offset for each word, so one function serves
    // all the histories as long as their ids are laid out alike.
    CLI::App& history = *add_group(histories, name, help);
    CLI::App& show = *add_request(history, "show", "List it", first_id + TARVIK_HISTORY_SHOW);
    add_request(history, "config", "Show its settings", first_id + TARVIK_HISTORY_CONFIG);
    add_request(history, "on", "Start recording", first_id + TARVIK_HISTORY_ENABLE);
    // There is no id for off: it is the id of on, sent in the no-form. The flag is set when the
    // parser meets the word, and so before the action sends the request.
    add_request(history, "off", "Stop recording", first_id + TARVIK_HISTORY_ENABLE)->preparse_callback([](size_t) {
        wanted.request.is_no_form = true;
    });
    add_request(history, "clear", "Forget all entries", first_id + TARVIK_HISTORY_CLEAR);

    // tarvik knows the largest sizes; a size that it refuses is one that the user has to change.
    const auto add_size = [&](const std::string& word, const std::string& what, uint32_t id, uint32_t tag) {
        // With a tag the command requires N and sends it as an attribute; without one it takes no
        // value and sends the bare id. A refusal is marked as bad usage here, which makes the exit
        // status 2 where other requests give 1.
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
    // tarvik finds nothing for a route named in part, and says so with an empty answer.
    routes.callback([&routes] {
        const size_t given = routes.count("--vlan") + routes.count("--group") + routes.count("--source");
        if (given > 0 && (routes.count("--vlan") == 0 || routes.count("--group") == 0)) {
            // Thrown in the middle of the parse, but it is no CLI::ParseError, so it passes the
            // handler in run and reaches main, which exits with 2.
            throw ctl::bad_usage(
                "--vlan and --group name one route together, and --source one of its (S,G) routes; see 'tarvikctl "
                "history vlan show --help'");
        }
        // The callback has to choose the action itself; without this line a valid command line
        // would not be sure to have one.
        wanted.action = [] { run_request(uint32_t{TARVIK_CMD_VLAN_HISTORY} + TARVIK_HISTORY_SHOW); };
    });
    // The filter belongs to 'history oiflist show' and not to the whole group, since add_history
    // hands back the show command.
    add_attribute(add_history(histories, "oiflist", "Of outgoing-interface lists", TARVIK_CMD_OIFLIST_HISTORY,
                              TAG_OIFLIST_HISTORY_ENTRIES, TAG_OIFLIST_HISTORY_RECORDS),
                  "--rid", "RID", "Only this RID", TAG_OIFLIST_HISTORY_INDEX, parse_number);
    // The zero tags turn 'entries' and 'records' into resets that take no number.
    add_history(histories, "crossbar", "Of crossbar events", TARVIK_CMD_XBAR_HISTORY, 0, 0);
}

void add_peer_messages(CLI::App& root) {
    CLI::App& context = *add_group(root, "context", "Create or delete a virtual switch context");
    add_context(*add_action(context, "create", "Create one", [] { ctl::create_context(wanted.context); }), "ID",
                "From 1 to 65535", 1)
        ->required();
    // tarvik handles no update in a context 0, but a peer can make one, and it has to go the same way.
    add_context(
        *add_action(context, "delete", "Delete one with all its routes", [] { ctl::delete_context(wanted.context); }),
        "ID", "From 0 to 65535")
        ->required();

    // FILE is required, so wanted.file is filled by the time the action reads it.
    add_action(root, "send", "Send updates as the distributor would, and say what became of them on the chip",
               [] { ctl::send(wanted.context, wanted.file); })
        ->footer(update_line_help)
        ->add_option("FILE", wanted.file, "The updates; '-' for standard input")
        ->required();

    // The state is told only by a readiness report, and tarvik sends the one asked for to every peer that listens.
    const std::string asks_report =
        "To learn the context's state, tarvikctl asks for its readiness report, as a distributor that comes up "
        "does; tarvik sends that report to every client of its update socket.";
    CLI::App& download = *add_group(root, "download", "Mark the download of all routes");
    add_action(download, "begin", "From READY to LOADING",
               [] { ctl::download(wanted.context, RONDEL_DOWNLOAD_COMMENCE); });
    add_action(download, "end", "From LOADING to ACTIVE", [] { ctl::download(wanted.context, RONDEL_DOWNLOAD_END); });

    CLI::App& upgrade = *add_group(root, "upgrade", "Mark an upgrade of this card");
    add_action(upgrade, "start", "To UPGRADING", [] { ctl::upgrade(wanted.context, TARVIK_UPGRADE_START); });
    add_action(upgrade, "done", "To ACTIVE", [] { ctl::upgrade(wanted.context, TARVIK_UPGRADE_DONE); });
    for (CLI::App* group : {&download, &upgrade}) {
        group->footer(asks_report);
        // With an empty filter get_subcommands gives all the commands below the group; without an
        // argument it would give only those already parsed, which are none at this point. They
        // need the footer one by one because they were added before the group had it.
        for (CLI::App* each : group->get_subcommands({})) each->footer(asks_report);
    }
}

// `command` sends no attributes, so it takes only the ids that need none, in the forms that tarvik knows. Each is
// given with the words that send the same.
std::vector<std::pair<uint32_t, std::string>> raw_commands() {
    // Both the help text and check_raw_command read this list, so a command added here is
    // explained and accepted at once. An id that needs a value goes into needing_values instead,
    // and must not stand in both.
    std::vector<std::pair<uint32_t, std::string>> taken{
        {TARVIK_CMD_SHOW_SNOOPING, "show snooping"},
        {TARVIK_CMD_SHOW_PENDING, "show pending"},
        {TARVIK_CMD_SHOW_STATISTICS, "show statistics"},
        {TARVIK_CMD_SHOW_FORWARDING, "show forwarding"},
        {TARVIK_CMD_SHOW_FUNCSTATS, "show funcstats"},
        {TARVIK_CMD_SHOW_INTERNAL, "show internal"},
        {TARVIK_CMD_CLEAR_STATISTICS, "clear statistics (also with --config)"},
        {TARVIK_CMD_SHOW_GLOBALS, "show globals"},
        {TARVIK_CMD_REGION_ROLE_1, "region lower"},
        {TARVIK_CMD_REGION_ROLE_2, "region upper"},
    };
    for (const auto& [first, name] : {std::pair<uint32_t, const char*>{TARVIK_CMD_VLAN_HISTORY, "vlan"},
                                      {TARVIK_CMD_OIFLIST_HISTORY, "oiflist"},
                                      {TARVIK_CMD_XBAR_HISTORY, "crossbar"}}) {
        const std::string history = std::string("history ") + name + ' ';
        // True for the crossbar history alone, whose size commands are resets and need no value.
        // The same commands of the other two histories need a number and are in needing_values.
        const bool takes_sizes = first == TARVIK_CMD_XBAR_HISTORY;
        taken.emplace_back(first + TARVIK_HISTORY_ENABLE, history + "on (with --no: off)");
        if (takes_sizes) taken.emplace_back(first + TARVIK_HISTORY_ENTRIES, history + "entries");
        if (takes_sizes) taken.emplace_back(first + TARVIK_HISTORY_RECORDS, history + "records");
        taken.emplace_back(first + TARVIK_HISTORY_CLEAR, history + "clear");
        taken.emplace_back(first + TARVIK_HISTORY_SHOW, history + "show");
        taken.emplace_back(first + TARVIK_HISTORY_CONFIG, history + "config");
    }
    taken.emplace_back(CMD_SHOW_OIFLISTS, "show oiflists, on tarvik-host");
    // Puts the help in the order of the ids. The check does not depend on it, as it searches the
    // whole list.
    std::sort(taken.begin(), taken.end());
    return taken;
}

constexpr std::pair<uint32_t, const char*> needing_values[] = {
    {uint32_t{TARVIK_CMD_VLAN_HISTORY} + TARVIK_HISTORY_ENTRIES, "history vlan entries N"},
    {uint32_t{TARVIK_CMD_VLAN_HISTORY} + TARVIK_HISTORY_RECORDS, "history vlan records N"},
    {uint32_t{TARVIK_CMD_OIFLIST_HISTORY} + TARVIK_HISTORY_ENTRIES, "history oiflist entries N"},
    {uint32_t{TARVIK_CMD_OIFLIST_HISTORY} + TARVIK_HISTORY_RECORDS, "history oiflist records N"},
    {CMD_SHOW_OIFLIST, "show oiflists --rid N"},
    {CMD_SHOW_ALT_OIFLIST, "show oiflists --alternate-of N"},
};

std::string raw_command_help() {
    std::string help = "The ids that it takes, each with the words that send the same:\n";
    for (const auto& [id, words] : raw_commands()) help += formatted("  %u  %s\n", id, words.c_str());
    help += "These need a value, and so their own words:";
    for (const auto& [id, words] : needing_values) help += formatted(" %u (%s)", id, words);
    return help;
}

void check_raw_command(const command& request) {
    const uint32_t id = request.id;
    // Comes before the search of the accepted ids: these are not among them, and would be reported
    // as no command instead of with the words to use.
    for (const auto& [needy, words] : needing_values) {
        if (id == needy) throw ctl::bad_usage(formatted("command %u needs a value; use 'tarvikctl %s'", id, words));
    }
    const auto taken = raw_commands();
    if (std::none_of(taken.begin(), taken.end(), [id](const auto& each) { return each.first == id; }))
        throw ctl::bad_usage(formatted("%u is no command; see 'tarvikctl command --help'", id));
    // The config form is known for one command only, so the flag is refused for the others before
    // anything is sent.
    if (request.is_config && id != TARVIK_CMD_CLEAR_STATISTICS)
        throw ctl::bad_usage(formatted("command %u has no config form", id));
}

void add_other_commands(CLI::App& root) {
    add_request(*add_group(root, "clear", "Clear counters"), "statistics", "The context's",
                TARVIK_CMD_CLEAR_STATISTICS);

    CLI::App& region = *add_group(root, "region", "Simulate a change of role in the dual-switch pair");
    add_request(region, "lower", "Role 1: primary lists take the lower DVIF region", TARVIK_CMD_REGION_ROLE_1);
    add_request(region, "upper", "Role 2: primary lists take the upper DVIF region", TARVIK_CMD_REGION_ROLE_2);

    CLI::App& raw = *add_action(root, "command", "Send a command by its id", [] {
        // Has to come first, as run_request sends whatever id it finds.
        check_raw_command(wanted.request);
        run_request(wanted.request.id);
    });
    add_value(raw, "ID", "NUMBER", "One of the ids below", parse_number, [](uint32_t id) {
        wanted.request.id = id;
    })->required();
    raw.footer(raw_command_help());
    raw.add_flag("--config", wanted.request.is_config, "As a config request");
    raw.add_flag("--no", wanted.request.is_no_form, "In its no-form");

    // Static because the option writes to it and the action reads it after this function has
    // returned.
    static bool check = false;
    add_action(root, "chip", "List the simulated chip, also while no tarvik runs", [] { ctl::list_chip(check); })
        ->add_flag("--check", check,
                   "Exit 1 on a route or remap whose index is not allocated or not programmed, or on a "
                   "programmed index that is not allocated");
    add_action(root, "contexts", "List the contexts and their states from the store, also while no tarvik runs",
               ctl::list_contexts);
}

// Where a command is misspelt or stops short, names the words that could stand there.
std::string complaint(const CLI::App* root, const CLI::Error& error, std::span<char* const> arguments) {
    // The commands that were given, from the root down, each with the place of its word.
    std::vector<std::pair<const CLI::App*, size_t>> given{{root, 0}};
    // Follows the commands that were parsed, one level at a time. Each word is looked for only
    // after the place of the one before, so that an equal word further left is not taken for it.
    // For 'tarvikctl history vlan' the places are 0, 1 and 2.
    for (const CLI::App* last = root; !last->get_subcommands().empty();) {
        last = last->get_subcommands().front();
        const auto word = std::find(arguments.begin() + static_cast<ptrdiff_t>(given.back().second) + 1,
                                    arguments.end(), last->get_name());
        given.emplace_back(last, word - arguments.begin());
    }
    // An argument that no command expects is passed up to the root from wherever it stands; the help to see is that
    // of the last command before it. Its place is a guess only where the same word is also a value after it.
    if (const std::vector<std::string> extras = root->remaining(true);
        dynamic_cast<const CLI::ExtrasError*>(&error) && !extras.empty()) {
        // Looks from the end for the last place of the word, and leaves out the program's name at
        // place 0.
        const auto extra = std::find(arguments.rbegin(), arguments.rend() - 1, extras.front());
        // Turns the reverse iterator into an index from the front: the last of 4 arguments gives 4
        // - 0 - 1 = 3. Commands that stand after the stray word are then dropped, so 'tarvikctl
        // foo show pending' points to the help of tarvikctl itself. The root is never dropped,
        // which keeps given.back() valid.
        const auto place = static_cast<size_t>(arguments.rend() - extra - 1);
        while (given.size() > 1 && given.back().second > place) given.pop_back();
    }

    std::string path;
    for (const auto& [command, place] : given) path += (path.empty() ? "" : " ") + command->get_name();
    std::string choices;
    for (const CLI::App* each : given.back().first->get_subcommands({}))
        choices += (choices.empty() ? "" : ", ") + each->get_name();
    // A missing word is a command only where commands can follow. At the end of the tree choices
    // is empty, and a missing option or value keeps the library's own text.
    const bool lacks_word = !choices.empty() && dynamic_cast<const CLI::RequiredError*>(&error);
    // A word that stands where a command should is named: it is most likely a misspelt one.
    const std::vector<std::string> extras = root->remaining(true);
    // For 'tarvikctl history vln' the message reads: 'vln' is no command; expected one of vlan,
    // oiflist, crossbar; see 'tarvikctl history --help'.
    const std::string misspelt =
        lacks_word && !extras.empty() ? "'" + printable(extras.front()) + "' is no command; " : "";
    return "tarvikctl: " + misspelt + (lacks_word ? "expected one of " + choices : error.what()) + "; see '" + path +
           " --help'\n";
}

int run(int argc, char** argv) {
    CLI::App root("Plays the peers of the tarvik that runs in TARVIK_RUN_DIR.", "tarvikctl");
    // With fallthrough an option of the root may also stand after a command, as in 'show pending
    // --context 3'. Commands inherit the setting when they are created, so it has to come before
    // the functions that add them.
    root.fallthrough()->require_subcommand(1);
    // The handler gets the arguments as they were typed, because complaint needs their places and
    // the parser does not keep them.
    root.failure_message(
        [arguments = std::span<char* const>(argv, static_cast<size_t>(argc))](
            const CLI::App* app, const CLI::Error& error) { return complaint(app, error, arguments); });
    root.set_version_flag("--version", "tarvikctl " TARVIK_VERSION);
    add_context(root, "--context", "The context to act in (default 1)");
    // Sets the patience during the parse, and so before the action first tries to connect. The
    // bound keeps the wait to an hour.
    add_value(root, "--wait", "SECONDS", "How long to wait for a tarvik that is starting (default 5)",
              number_in(0, max_wait_seconds), [](uint32_t seconds) { ctl::patience = std::chrono::seconds(seconds); });
    add_peer_messages(root);
    add_shows(root);
    add_histories(root);
    add_other_commands(root);
    ctl::add_host_messages(root);
    try {
        root.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // Requests for help and the version also arrive here as a ParseError, with an exit code of
        // 0. The library's many other codes are folded into one.
        return root.exit(error) == 0 ? 0 : exit_bad_usage;
    }

    // Called only when the whole line has been parsed, so options to the right of the command
    // count too, and a usage error found on the way means that nothing has been sent.
    wanted.action();
    // Flushed while a failure can still be reported. Left to the end of the process, output lost
    // to a full disk would go unnoticed and the status would be 0.
    if (!std::cout.flush()) throw std::runtime_error("cannot write the output");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    fill_standard_descriptors();
    try {
        return run(argc, argv);
    } catch (const std::exception& error) {
        std::cerr << "tarvikctl: " << error.what() << '\n';
        // A line that cannot be understood and a request that cannot be taken count as usage and
        // give 2; other exceptions, peer_error among them, give 1. Errors of the command line
        // itself were already turned into a status in run.
        const bool is_usage = dynamic_cast<const bad_line*>(&error) || dynamic_cast<const ctl::bad_usage*>(&error);
        return is_usage ? exit_bad_usage : exit_refused;
    }
}
