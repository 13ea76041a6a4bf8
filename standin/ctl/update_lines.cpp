#include "standin/ctl/update_lines.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <span>

#include "tarvik_wire/messages.h"

namespace standin {

const char* const update_line_help = R"(One update per line; '#' starts a comment.

  join ROUTE rid N [ports P,...] [fabric-port P [dvif N]] [alt-rid N [alt-ports P,...]]
       [old-rid N] [epoch N] [wait] [pim] [download] [vxlan N]
  leave ROUTE [rid N] [alt-rid N] [pim]
  rid-update rid N [dvif N]           gives a RID its index and installs the routes that wait on it
  rid-delete rid N [mac-groups]
  router-ports [ports P,...]
  disable [vlan N]                    IGMP snooping off, in one VLAN or in all
  mac-disable [vlan N]
  member-add lag L port P [layer3]
  member-remove lag L port P [layer3]
  svi-move vlan N from VPN to VPN
  region role N

  ROUTE    vlan N group A.B.C.D [source A.B.C.D], or vlan N mac AA:BB:CC:DD:EE:FF
  P, L     eth<module>/<port> (module and port from 1 to 255), lag<n> (n from 1 to 4096), nve1, or a
           raw ifindex such as 0x1000101, sent as it stands
  rid      names a list of ports; it keeps those of the first join that names it
  alt-rid  by custom the RID plus 0x80000000, which is where 'show oiflists --alternate-of' looks
  wait     the RID has no index yet
  old-rid  the RID that the route had before, when it moves
  pim      PIM is on in the VLAN; a line card takes a MAC group only with pim or vxlan, a corvet card never)";

namespace {

constexpr const char* see_help = "; see 'tarvikctl send --help'";
constexpr const char* blanks = " \t\r\v\f";

// A line may be of any length, so a word is shown only as far as it takes to recognise it.
std::string quoted(std::string_view text) {
    constexpr size_t most_shown = 32;
    if (text.size() <= most_shown) return "'" + printable(text) + "'";
    return formatted("'%s...' (%zu bytes)", printable(text.substr(0, most_shown)).c_str(), text.size());
}

struct word {
    std::string text;
    size_t column;
};

std::vector<word> split(std::string_view line) {
    std::vector<word> found;
    for (size_t at = 0; (at = line.find_first_not_of(blanks, at)) != std::string_view::npos;) {
        const size_t end = std::min(line.find_first_of(blanks, at), line.size());
        found.push_back({std::string(line.substr(at, end - at)), at});
        at = end;
    }
    return found;
}

bool is_multicast(uint32_t address) { return address >> 28 == 0xe; }

constexpr uint32_t most_modules = 255;
constexpr uint32_t most_module_ports = 255;
constexpr uint32_t most_lags = 4096;

// Digits alone, as a number; a number too long for any range is taken as the largest.
std::optional<uint32_t> digits_of(std::string_view text) {
    constexpr size_t most_digits = 9;
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char each) { return each >= '0' && each <= '9'; }))
        return std::nullopt;
    return text.size() > most_digits ? UINT32_MAX : static_cast<uint32_t>(std::stoul(std::string(text)));
}

// Why a word shaped as a port names none that a card can have; empty when it does, or is not so shaped. Module 0 and
// port 0 are refused: eth0/1 would be the ifindex 0x1000001, which is no port. A raw 0x number is the ifindex itself.
std::string port_fault(std::string_view entry) {
    if (entry.starts_with("lag")) {
        const auto number = digits_of(entry.substr(3));
        return number && (*number < 1 || *number > most_lags) ? formatted("is outside lag1 to lag%u", most_lags) : "";
    }
    const size_t slash = entry.find('/');
    if (!entry.starts_with("eth") || slash == std::string_view::npos) return "";
    const auto module = digits_of(entry.substr(3, slash - 3));
    const auto port = digits_of(entry.substr(slash + 1));
    if (!module || !port) return "";
    if (*module < 1 || *module > most_modules)
        return formatted("names a module outside 1 to %u, in eth<module>/<port>", most_modules);
    if (*port < 1 || *port > most_module_ports)
        return formatted("names a port outside 1 to %u, in eth<module>/<port>", most_module_ports);
    return "";
}

// The words after a line's verb. Each is read at most once, and one that is never read is an error.
class words {
public:
    words(std::span<const word> line, size_t end) : end_(end) {
        static const std::set<std::string> flags{"wait", "pim", "download", "mac-groups", "layer3"};
        static const std::set<std::string> with_value{
            "vlan",      "group",   "source", "mac",   "rid", "ports", "fabric-port", "dvif", "alt-rid",
            "alt-ports", "old-rid", "epoch",  "vxlan", "lag", "port",  "from",        "to",   "role"};
        for (size_t i = 0; i < line.size(); ++i) {
            const word& name = line[i];
            const bool is_flag = flags.contains(name.text);
            if (!is_flag && !with_value.contains(name.text))
                throw bad_line(quoted(name.text) + " is no known word" + see_help, name.column);
            if (!is_flag && i + 1 == line.size()) throw bad_line(quoted(name.text) + " lacks its value", name.column);
            const word value = is_flag ? word{"", name.column} : line[++i];
            if (!values_.emplace(name.text, named{value, name.column}).second)
                throw bad_line(quoted(name.text) + " is given twice", name.column);
        }
    }

    bool has(const std::string& name) const { return values_.contains(name); }
    bool flag(const std::string& name) { return values_.erase(name) > 0; }

    template <class Parse>
    auto take(const std::string& name, const std::string& wanted, Parse parse) {
        const auto found = values_.extract(name);
        if (!found) throw bad_line("'" + name + "' is missing", end_);
        const word& value = found.mapped().value;
        const auto parsed = parse(value.text);
        if (!parsed) throw bad_line(name + " " + quoted(value.text) + " is not " + wanted, value.column);
        last_column_ = value.column;
        return *parsed;
    }

    uint32_t number(const std::string& name, uint32_t least = 0, uint32_t most = UINT32_MAX) {
        const uint32_t value =
            take(name, formatted("a number from %u to %u", least, most), [&](const std::string& text) {
                const auto value = parse_number(text);
                return value >= least && value <= most ? value : std::nullopt;
            });
        numbers[name] = value;
        return value;
    }

    uint32_t number_or_0(const std::string& name, uint32_t most = UINT32_MAX) {
        return has(name) ? number(name, 0, most) : 0;
    }
    uint16_t vlan() { return static_cast<uint16_t>(number("vlan", 1, TARVIK_MAX_VLAN)); }
    uint32_t address(const std::string& name) { return take(name, "an IPv4 address", parse_ipv4); }
    uint32_t port(const std::string& name) {
        check_ranges(name);
        return take(name, "a port such as eth1/1, lag7 or nve1", parse_port);
    }

    std::vector<uint32_t> ports(const std::string& name) {
        if (!has(name)) return {};
        check_ranges(name);
        return take(name, "a list of ports such as eth1/1,lag7", parse_ports);
    }

    void expect_no_more() const {
        if (values_.empty()) return;
        const auto& [name, rest] = *values_.begin();
        throw bad_line(quoted(name) + " does not belong here", rest.name_column);
    }

    // About the value that was taken last.
    void warn(const std::string& text) { warnings.push_back({last_column_, text}); }

    std::vector<std::pair<size_t, std::string>> warnings;
    std::map<std::string, uint32_t> numbers;
    std::optional<route> named_route;

private:
    struct named {
        word value;  // a flag's is empty and stands where the flag does
        size_t name_column;
    };

    // A port written as a card's port is, but with a number that no card has, is named with the range.
    void check_ranges(const std::string& name) const {
        const auto found = values_.find(name);
        if (found == values_.end()) return;
        const word& value = found->second.value;
        for (size_t start = 0; start <= value.text.size();) {
            const size_t comma = std::min(value.text.find(',', start), value.text.size());
            const std::string entry = value.text.substr(start, comma - start);
            if (const std::string fault = port_fault(entry); !fault.empty()) {
                std::string text = name + " " + quoted(value.text);
                text += ": " + quoted(entry) + " " + fault;
                throw bad_line(text, value.column + start);
            }
            start = comma + 1;
        }
    }

    // Every entry must name a port: "eth1/1," is a list with an empty last entry, not a list of one.
    static std::optional<std::vector<uint32_t>> parse_ports(std::string_view text) {
        std::vector<uint32_t> ports;
        for (size_t start = 0;; ++start) {
            const size_t comma = std::min(text.find(',', start), text.size());
            const auto port = parse_port(text.substr(start, comma - start));
            if (!port) return std::nullopt;
            ports.push_back(*port);
            if (comma == text.size()) return ports;
            start = comma;
        }
    }

    std::map<std::string, named> values_;
    size_t end_;
    size_t last_column_ = 0;
};

route read_route(words& line) {
    route named{.vlan = line.vlan()};
    if (line.has("mac")) {
        named.mac = line.take("mac", "a MAC address such as 01:00:5e:01:02:03", parse_mac);
    } else {
        named.group = line.address("group");
        if (!is_multicast(named.group)) line.warn("group " + ipv4_text(named.group) + " is outside 224.0.0.0/4");
        if (line.has("source")) {
            named.source = line.address("source");
            if (is_multicast(named.source)) line.warn("source " + ipv4_text(named.source) + " is a multicast address");
        }
    }
    named.alt_rid = line.number_or_0("alt-rid");
    named.pim = line.flag("pim");
    return named;
}

record read_join(words& line) {
    constexpr size_t most_ports = 4096;
    route joined = read_route(line);
    joined.rid = line.number("rid", 1);
    joined.ports = line.ports("ports");
    if (line.has("fabric-port"))
        joined.hops = {{.fabric_port = line.port("fabric-port"), .dvif = line.number_or_0("dvif", UINT16_MAX)}};
    if (joined.alt_rid != 0) {
        joined.alt_ports = line.ports("alt-ports");
        joined.alt_hops = joined.hops;
    }
    if (joined.ports.size() + joined.alt_ports.size() > most_ports) throw bad_line("too many ports for one record");
    joined.old_rid = line.number_or_0("old-rid");
    joined.epoch = line.number_or_0("epoch");
    joined.waits = line.flag("wait");
    joined.download = line.flag("download");
    if (joined.mac) joined.vxlan_vlan = line.number_or_0("vxlan");
    line.named_route = joined;
    return join(joined);
}

record read_leave(words& line) {
    route left = read_route(line);
    left.rid = line.number_or_0("rid");
    line.named_route = left;
    return leave(left);
}

record read_member_change(words& line, bool is_add) {
    return member_change(line.port("lag"), line.port("port"), is_add, line.flag("layer3"));
}

// Each update by the word that starts its line.
const std::map<std::string, record (*)(words&), std::less<>> readers{
    {"join", read_join},
    {"leave", read_leave},
    {"rid-update", [](words& line) { return rid_update(line.number("rid", 1), line.number_or_0("dvif", UINT16_MAX)); }},
    {"rid-delete", [](words& line) { return rid_delete(line.number("rid", 1), line.flag("mac-groups")); }},
    {"router-ports", [](words& line) { return router_ports(line.ports("ports")); }},
    {"disable", [](words& line) { return disable(line.has("vlan") ? line.vlan() : 0); }},
    {"mac-disable", [](words& line) { return mac_disable(line.has("vlan") ? line.vlan() : 0); }},
    {"member-add", [](words& line) { return read_member_change(line, true); }},
    {"member-remove", [](words& line) { return read_member_change(line, false); }},
    {"svi-move",
     [](words& line) {
         return svi_move(line.vlan(), line.number("from", 0, UINT16_MAX), line.number("to", 0, UINT16_MAX));
     }},
    {"region", [](words& line) { return region_change(line.number("role")); }},
};

// The line's warnings are added to `warnings`, and what it names to `described`.
std::optional<record> parse_line(std::string_view text, std::vector<std::pair<size_t, std::string>>& warnings,
                                 update_line& described) {
    text = text.substr(0, text.find('#'));
    const std::vector<word> all = split(text);
    if (all.empty()) return std::nullopt;
    // Judged before the words after it, which mean something only to an update.
    const auto reader = readers.find(all[0].text);
    if (reader == readers.end()) throw bad_line(quoted(all[0].text) + " is no update" + see_help, all[0].column);
    try {
        words line(std::span<const word>(all).subspan(1), text.size());
        record update = reader->second(line);
        line.expect_no_more();
        if (update.value.size() > UINT16_MAX) throw bad_line("too many ports for one record");
        warnings.insert(warnings.end(), line.warnings.begin(), line.warnings.end());
        described = {0, all[0].text, std::move(line.named_route), std::move(line.numbers)};
        return update;
    } catch (const bad_line& error) {
        // A fault that no word can be blamed for lies with the verb.
        throw bad_line(error.what(), error.column != 0 ? error.column : all[0].column);
    }
}

// A line is read only as far as the bound, so that an input without line ends, such as /dev/zero, is refused before
// it fills the memory. False at the end of the input, or when it cannot be read.
bool next_line(std::istream& lines, std::string& text, size_t number) {
    text.clear();
    if (!lines.good()) return false;
    std::array<char, 4096> chunk{};
    for (;;) {
        lines.getline(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const bool is_full = lines.fail() && !lines.eof() && !lines.bad();
        const bool has_ended = !lines.fail() && !lines.eof();
        const auto stored = static_cast<size_t>(lines.gcount()) - (has_ended ? 1 : 0);
        if (text.size() + stored > longest_line) {
            throw bad_line(formatted("line %zu, column %zu: the line is longer than %zu bytes, the most that one may "
                                     "hold",
                                     number, longest_line + 1, longest_line),
                           longest_line);
        }
        text.append(chunk.data(), stored);
        if (!is_full) return has_ended || (lines.eof() && !lines.bad() && (stored > 0 || !text.empty()));
        lines.clear(lines.rdstate() & ~std::ios::failbit);
    }
}

}  // namespace

std::string printable(std::string_view text) {
    std::string shown;
    for (const char each : text) {
        const auto byte = static_cast<unsigned char>(each);
        shown += byte >= 0x20 && byte < 0x7f && byte != '\\' ? std::string(1, each) : formatted("\\x%02x", byte);
    }
    return shown;
}

std::vector<record> parse_updates(std::istream& lines, std::vector<std::string>* warnings,
                                  std::vector<update_line>* described) {
    std::vector<record> updates;
    std::string text;
    for (size_t number = 1; next_line(lines, text, number); ++number) {
        const auto where = [&](size_t column) { return formatted("line %zu, column %zu: ", number, column + 1); };
        std::vector<std::pair<size_t, std::string>> noted;
        try {
            update_line named;
            if (auto update = parse_line(text, noted, named)) {
                updates.push_back(std::move(*update));
                named.number = number;
                if (described) described->push_back(std::move(named));
            }
        } catch (const bad_line& error) {
            throw bad_line(where(error.column) + error.what(), error.column);
        }
        for (const auto& [column, warning] : noted) {
            if (warnings) warnings->push_back(where(column) + warning);
        }
    }
    return updates;
}

}  // namespace standin
