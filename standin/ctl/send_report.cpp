/*
 * Checks what became of sent updates, in two independent ways. `mark_trace` notes the log's inode
 * and size beforehand, and `trace_entries_since` later reads what was added, even if the log was
 * moved aside meanwhile. `judge_on_chip` replays the update lines into an expected state for each
 * route, parses the chip's listing into a map and compares the two. Both maps use the route's
 * words as key, so `route_words` must spell a route exactly as the listing does.
 */
#include "standin/ctl/send_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <sstream>

#include "standin/common/run_folder.h"
#include "standin/common/text.h"

namespace standin::ctl {

namespace {

constexpr const char* trace_file = "trace.log";
constexpr const char* moved_trace_file = "mfib_log_pid_0";
// A line of the report names this many routes by their line, and counts the rest.
constexpr size_t routes_named = 5;

// Owns its descriptor, and cannot be copied because two owners would close it twice. The flags
// refuse a symbolic link and keep the open from hanging on a pipe, which `status` then turns down.
struct opened_file {
    explicit opened_file(const held_folder& folder, const char* name)
        : descriptor(openat(folder.descriptor(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)) {}
    ~opened_file() {
        if (descriptor >= 0) close(descriptor);
    }
    opened_file(const opened_file&) = delete;
    opened_file& operator=(const opened_file&) = delete;

    // Nothing for anything but a plain file.
    std::optional<struct stat> status() const {
        struct stat found {};
        if (descriptor < 0 || fstat(descriptor, &found) != 0 || !S_ISREG(found.st_mode)) return std::nullopt;
        return found;
    }

    std::string read_from(uint64_t offset) const {
        std::string text;
        std::array<char, 65536> chunk{};
        // `pread` takes its own offset, so the file position plays no part. Reading goes on to the
        // end as it is at that moment, and an error ends it like the end of the file, with the
        // text so far.
        for (auto at = static_cast<off_t>(offset);;) {
            const ssize_t count = pread(descriptor, chunk.data(), chunk.size(), at);
            if (count <= 0) return text;
            text.append(chunk.data(), static_cast<size_t>(count));
            at += count;
        }
    }

    int descriptor;
};

// Each entry starts with a header such as "1130 10:58:46 mfib: ". The text after it may hold line ends of its own,
// or lack the last, so that the next entry runs on in the same line.
bool starts_entry(std::string_view text, size_t at) {
    // Each 'd' stands for a digit and every other character for itself, so the literal part must
    // not contain a 'd'.
    constexpr std::string_view shape = "dddd dd:dd:dd mfib: ";
    // `at` must not lie past the end of the text, or the subtraction wraps round.
    if (text.size() - at < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const char each = text[at + i];
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(each)) : each != shape[i]) return false;
    }
    return true;
}

void add_entries(std::string_view text, std::vector<std::string>& entries) {
    std::vector<size_t> starts;
    // The search goes by the fixed word, which 13 characters precede in a header: 4 digits, a
    // blank and 8 for the time. The same word inside an entry's text is no start unless such a
    // date and time stand before it.
    for (size_t at = text.find(" mfib: "); at != std::string_view::npos; at = text.find(" mfib: ", at + 1)) {
        if (at >= 13 && starts_entry(text, at - 13)) starts.push_back(at - 13);
    }
    for (size_t i = 0; i < starts.size(); ++i) {
        // An entry reaches to the next header wherever that stands, even in mid-line. Text ahead
        // of the first header is dropped.
        const size_t end = i + 1 < starts.size() ? starts[i + 1] : text.size();
        std::string entry(text.substr(starts[i], end - starts[i]));
        // Line ends become blanks before runs of blanks are merged, so "a \n b" ends up as "a b"
        // on one line.
        std::replace_if(
            entry.begin(), entry.end(), [](char each) { return each == '\n' || each == '\r'; }, ' ');
        const auto both_blank = [](char one, char other) { return one == ' ' && other == ' '; };
        entry.erase(std::unique(entry.begin(), entry.end(), both_blank), entry.end());
        while (entry.ends_with(' ')) entry.pop_back();
        entries.push_back(entry);
    }
}

// The chip's listing names a route by these words, up to its VPN or its index.
std::string route_words(uint16_t context, const route& named) {
    std::string words = formatted("context %u vlan %u ", context, named.vlan);
    if (named.mac) return words + "mac " + mac_text(*named.mac);
    return words + "group " + ipv4_text(named.group) + " source " + (named.source == 0 ? "*" : ipv4_text(named.source));
}

// What the listing says of each route: its destinations, by the route's words.
std::map<std::string, std::string> listed_routes(std::string_view listing) {
    std::map<std::string, std::string> routes;
    std::istringstream lines{std::string(listing)};
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("context ")) continue;
        const size_t index = line.find(" index ");
        if (index == std::string::npos) continue;
        // Searched backwards from the index, as the VPN is optional. "context 1 vlan 10 mac M vpn
        // 5 index 7 ports P" gives the key "context 1 vlan 10 mac M" and the value "ports P".
        const size_t vpn = line.rfind(" vpn ", index);
        const size_t words_end = vpn != std::string::npos ? vpn : index;
        // 7 is the length of " index ", so the search starts at the index's value and finds the
        // blank behind it.
        const size_t destinations = line.find(' ', index + 7);
        routes[line.substr(0, words_end)] = destinations == std::string::npos ? "" : line.substr(destinations + 1);
    }
    return routes;
}

// `waiting` is a join whose RID has no index yet, `unjudged` a route that a disable or a RID's
// delete has touched since. Neither is reported as a miss.
enum class expected { on, off, waiting, unjudged };

// `last` is the route's latest join or leave, not a later disable or RID line, so its `named` is
// set. It points into the caller's updates, which must outlive this.
struct expectation {
    expected where;
    const update_line* last;
};

// The last word on each route, by its words in the listing. A RID's update or delete reaches the routes last joined
// on it through `joined_on`, which keeps a route under every RID that it was joined on.
std::map<std::string, expectation> expectations(std::span<const update_line> updates, uint16_t context) {
    std::map<std::string, expectation> routes;
    std::map<uint32_t, std::vector<std::string>> joined_on;
    const auto number = [](const update_line& line, const char* name) {
        const auto found = line.numbers.find(name);
        return found == line.numbers.end() ? std::optional<uint32_t>() : found->second;
    };
    for (const update_line& line : updates) {
        if (line.named) {
            const std::string words = route_words(context, *line.named);
            const bool is_join = line.verb == "join";
            // A new join or leave replaces whatever was expected before, `unjudged` included.
            routes[words] = {is_join ? (line.named->waits ? expected::waiting : expected::on) : expected::off, &line};
            if (is_join) joined_on[line.named->rid].push_back(words);
            continue;
        }
        if (line.verb == "disable" || line.verb == "mac-disable") {
            const auto vlan = number(line, "vlan");
            for (auto& [words, route] : routes) {
                // Without a VLAN the disable touches all routes seen so far; routes joined by
                // later lines are judged again.
                if (!vlan || route.last->named->vlan == *vlan) route.where = expected::unjudged;
            }
        }
        const auto rid = number(line, "rid");
        const auto on_rid = rid ? joined_on.find(*rid) : joined_on.end();
        if (on_rid == joined_on.end() || (line.verb != "rid-update" && line.verb != "rid-delete")) continue;
        for (const std::string& words : on_rid->second) {
            // `at` finds the route, because words enter `joined_on` only after `routes` has them
            // and nothing is erased.
            expectation& route = routes.at(words);
            // Passes over routes that have since left or moved. One joined on RID 5 and then on 6
            // is still listed under 5, but an update of 5 no longer concerns it.
            if (route.last->verb != "join" || route.last->named->rid != *rid) continue;
            if (line.verb == "rid-delete") route.where = expected::unjudged;
            // Only a waiting route becomes expected; an unjudged one stays so until its next join
            // or leave.
            if (line.verb == "rid-update" && route.where == expected::waiting) route.where = expected::on;
        }
    }
    return routes;
}

std::string named_lines(const std::vector<std::pair<const update_line*, std::string>>& found) {
    std::string text;
    for (size_t i = 0; i < std::min(found.size(), routes_named); ++i) {
        const auto& [line, words] = found[i];
        text += formatted("%sline %zu (%s)", i == 0 ? "" : ", ", line->number, words.c_str());
    }
    // With seven found, five are named and " and 2 more" follows.
    if (found.size() > routes_named) text += formatted(" and %zu more", found.size() - routes_named);
    return text;
}

// The joined ports that the listing would show, in its words and order: those of other modules do not reach the chip.
std::string ports_text(std::vector<uint32_t> ports, uint32_t module) {
    constexpr uint32_t ethernet = 0x01000000;
    std::erase_if(ports,
                  [module](uint32_t port) { return port >> 24 == ethernet >> 24 && (port >> 8 & 0xffff) != module; });
    // `unique` removes only neighbours, so the sort must come first; it also gives the order in
    // which the texts are compared.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    std::string text;
    for (const uint32_t port : ports) text += (text.empty() ? "" : ",") + port_name(port);
    return text;
}

}  // namespace

trace_mark mark_trace(const held_folder& folder) {
    const opened_file trace(folder, trace_file);
    const auto found = trace.status();
    return found ? trace_mark{found->st_ino, static_cast<uint64_t>(found->st_size)} : trace_mark{};
}

std::vector<std::string> trace_entries_since(const held_folder& folder, const trace_mark& mark) {
    std::vector<std::string> entries;
    const opened_file trace(folder, trace_file);
    const auto found = trace.status();
    // The same inode means that the log was not moved, so the new entries start at the marked
    // size.
    if (found && found->st_ino == mark.inode) {
        add_entries(trace.read_from(mark.size), entries);
        return entries;
    }
    // The file moved aside past its limit; what came after the mark is at the end of the moved one.
    const opened_file moved(folder, moved_trace_file);
    const auto moved_found = moved.status();
    // The moved file is read first to keep the entries in order of time, and only if it is the one
    // that was marked. The new log began after the mark, so it is read from its start.
    if (moved_found && moved_found->st_ino == mark.inode) add_entries(moved.read_from(mark.size), entries);
    if (found) add_entries(trace.read_from(0), entries);
    return entries;
}

chip_verdict judge_on_chip(std::span<const update_line> updates, std::string_view listing, uint16_t context,
                           uint32_t module) {
    const std::map<std::string, std::string> on_chip = listed_routes(listing);
    std::vector<std::pair<const update_line*, std::string>> missing, staying, portless, other_ports;
    for (const auto& [words, route] : expectations(updates, context)) {
        const auto listed = on_chip.find(words);
        // Drops the leading "context N ", which is the same for every route here.
        const std::string shown = words.substr(words.find(" vlan ") + 1);
        if (route.where == expected::on && listed == on_chip.end()) missing.emplace_back(route.last, shown);
        if (route.where == expected::off && listed != on_chip.end()) staying.emplace_back(route.last, shown);
        // Ports are compared only for a route that should be there, is there and whose
        // destinations are given as ports.
        if (route.where != expected::on || listed == on_chip.end() || !listed->second.starts_with("ports ")) continue;
        // A RID keeps the ports of the join that made its index; a later join that names others is given those.
        const std::string joined = ports_text(route.last->named->ports, module);
        // 6 is the length of "ports ". A lone "-" stands for no ports.
        const std::string kept = listed->second.substr(6);
        // Asks for the ports as joined, not those left after the module filter, so a join whose
        // ports all lie on other modules is counted here too.
        if (kept == "-" && !route.last->named->ports.empty()) portless.emplace_back(route.last, shown);
        if (kept != "-" && kept != joined)
            other_ports.emplace_back(
                route.last, shown + formatted(" keeps rid %u's ports %s", route.last->named->rid, kept.c_str()));
    }
    const auto by_line = [](auto& found) {
        std::sort(found.begin(), found.end(),
                  [](const auto& one, const auto& other) { return one.first->number < other.first->number; });
    };
    chip_verdict verdict;
    const auto add = [&](auto& found, const char* one, const char* many) {
        if (found.empty()) return;
        // The routes come in the order of their words. Sorting by line first makes `named_lines`
        // name the earliest lines before it cuts off.
        by_line(found);
        verdict.lines.push_back(formatted("%zu %s: ", found.size(), found.size() == 1 ? one : many) +
                                named_lines(found));
    };
    add(missing, "join is not on the chip", "joins are not on the chip");
    add(staying, "leave's route is still on the chip", "leaves' routes are still on the chip");
    add(portless, "join is on the chip with no port of this card", "joins are on the chip with no port of this card");
    add(other_ports, "join is on the chip with other ports than it names",
        "joins are on the chip with other ports than they name");
    // Differing ports are reported but are no miss, since a shared RID can cause them without any
    // update being lost.
    verdict.has_misses = !missing.empty() || !staying.empty() || !portless.empty();
    return verdict;
}

}  // namespace standin::ctl
