#include "tests/support/stories.h"

#include <cstdlib>
#include <random>

#include "standin/host/opcodes.h"
#include "tests/support/distributor.h"
#include "tests/support/scenario.h"

namespace harness {
namespace {

// Few of everything, so that updates collide.
constexpr const char* groups[] = {"239.1.1.1", "239.1.1.2", "239.1.1.3"};
constexpr const char* sources[] = {"10.0.0.1", "10.0.0.2"};
constexpr const char* macs[] = {"01:00:5e:01:01:01", "01:00:5e:01:01:02"};
constexpr const char* ports[] = {"eth1/1", "eth1/2", "eth1/3", "eth2/4", "eth3/1", "lag7"};
constexpr uint16_t ip_vlans[] = {10, 11};
constexpr uint16_t mac_vlan = 20;
constexpr uint32_t rids_per_context = 6;
constexpr uint16_t layer3_vlans[] = {40, 41};
constexpr const char* layer3_macs[] = {"01:00:5e:02:00:01", "01:00:5e:02:00:02"};
const crossbar_links every_link{{0, 1}, {1, 2}, {2, 3}};

// A call's arguments are evaluated in an order of the compiler's choosing, so no call takes two draws: a seed tells one
// story whatever builds it. The draws keep the order in which the first builds made them, which the seeds that soaks
// found are stories of.
class teller {
public:
    explicit teller(uint32_t seed) : random_(seed) {}

    drawn_story draw() {
        drawn_story drawn{};
        drawn.card = every_card[below(std::size(every_card))];
        card_.emplace(drawn.card);
        is_host_ = below(2) == 0;
        acts_ = {{act::create, 1, {}}};
        if (below(2) == 0) create(2);
        for (size_t count = 12 + below(14); acts_.size() < count;) any_act();
        if (!has_second_) create(2);

        drawn.told.acts = std::move(acts_);
        if (is_host_) drawn.told.end.push_back(crossbar(OPC_CROSSBAR_REMOVE, every_link));
        for (act& step : take_apart_both(sent_[0], sent_[1])) drawn.told.end.push_back(std::move(step));
        drawn.told.which = is_host_ ? program::host : program::daemon;
        drawn.swept = {swept_failures[below(std::size(swept_failures))], drawn.card,
                       repeats[below(std::size(repeats))]};
        drawn.at = std::uniform_real_distribution<double>(0, 1)(random_);
        return drawn;
    }

private:
    size_t below(size_t limit) { return random_() % limit; }
    template <class T, size_t size>
    const T& any(const T (&all)[size]) {
        return all[below(size)];
    }

    void any_act() {
        const size_t roll = below(100);
        if (roll < 62) return any_bundle();
        if (roll < 70 && card_->is_fabric) return any_layer3_group();
        if (roll < 77 && is_host_) return any_crossbar_event();
        if (roll < 86) return has_second_ ? erase(2) : create(2);
        if (roll < 89) {
            erase(1);
            return create(1);
        }
        if (roll < 94) return acts_.push_back({act::retry, 1, {}});
        const uint16_t context = any_context();
        const uint32_t rid = any_rid(context);
        acts_.push_back(flooding_route(context, any(ip_vlans), rid));
    }

    uint16_t any_context() { return has_second_ && below(3) == 0 ? 2 : 1; }
    // Each context has RIDs of its own, since the DIs of all contexts share one table.
    uint32_t any_rid(uint16_t context) {
        return static_cast<uint32_t>(1 + (context - 1) * 20 + below(rids_per_context));
    }

    std::string any_ports() {
        std::string list = any(ports);
        if (below(2) == 0) {
            const std::string other = any(ports);
            if (other != list) list += "," + other;
        }
        return list;
    }

    std::string any_route() {
        if (below(4) == 0) return formatted("vlan %u mac %s", mac_vlan, any(macs));
        const char* const group = any(groups);
        std::string route = formatted("vlan %u group %s", any(ip_vlans), group);
        if (below(3) == 0) route += formatted(" source %s", any(sources));
        return route;
    }

    // A RID names one list of ports for the whole story, and so does its alternate: which join gives a RID its ports
    // does not change where its routes forward.
    const std::string& ports_of(uint32_t rid) {
        auto found = lists_.find(rid);
        if (found == lists_.end()) found = lists_.emplace(rid, any_ports()).first;
        return found->second;
    }

    std::string join_line(uint16_t context) {
        const std::string route = any_route();
        const uint32_t rid = any_rid(context);
        std::string line = formatted("join %s rid %u ports %s", route.c_str(), rid, ports_of(rid).c_str());
        const uint32_t alternate = 0x80000000 + rid;
        if (below(4) == 0) line += formatted(" alt-rid 0x%x alt-ports %s", alternate, ports_of(alternate).c_str());
        if (below(6) == 0) line += " wait";
        if (route.find(" mac ") != std::string::npos) line += " pim";
        return line;
    }

    std::string any_line(uint16_t context) {
        const size_t roll = below(100);
        if (roll < 45) return join_line(context);
        if (roll < 65) {
            const uint32_t rid = any_rid(context);
            return formatted("leave %s rid %u", any_route().c_str(), rid);
        }
        if (roll < 73) return formatted("rid-update rid %u", any_rid(context));
        if (roll < 85) return formatted("rid-delete rid %u", any_rid(context));
        if (roll < 88) return formatted("disable vlan %u", any(ip_vlans));
        if (roll < 91) return formatted("mac-disable vlan %u", mac_vlan);
        if (roll < 94) return "router-ports ports " + ports_of(0);
        return formatted("member-%s lag lag7 port eth1/9", below(2) == 0 ? "add" : "remove");
    }

    void any_bundle() {
        const uint16_t context = any_context();
        std::string lines;
        for (size_t count = 1 + below(6); count > 0; --count) lines += any_line(context) + '\n';
        sent_[context - 1].add(lines);
        acts_.push_back({act::bundle, context, records_of(lines)});
    }

    void any_layer3_group() {
        const auto vlan = any(layer3_vlans);
        const std::string address = any(layer3_macs);
        if (below(3) == 0) return acts_.push_back(layer3_group(vlan, address, {}, 1));
        static constexpr uint32_t behind[] = {eth(1, 5), eth(2, 5), eth(3, 5)};
        std::vector<uint32_t> to{any(behind)};
        if (below(2) == 0 && any(behind) != to.front()) to.push_back(behind[below(3)]);
        acts_.push_back(layer3_group(vlan, address, to));
    }

    void any_crossbar_event() {
        const crossbar_links links{every_link[below(every_link.size())]};
        const uint32_t opcode = below(3) == 0 ? uint32_t{OPC_CROSSBAR_REMOVE} : uint32_t{TARVIK_OPC_FABRIN_LINK_ADD};
        acts_.push_back(crossbar(opcode, links));
    }

    void create(uint16_t context) {
        acts_.push_back({act::create, context, {}});
        if (context == 2) has_second_ = true;
    }
    // A delete takes what the context held, and so nothing of it is to be taken apart.
    void erase(uint16_t context) {
        acts_.push_back({act::erase, context, {}});
        sent_[context - 1] = {};
        if (context == 2) has_second_ = false;
    }

    std::mt19937 random_;
    std::optional<card_kind> card_;
    bool is_host_ = false;
    bool has_second_ = false;
    std::vector<act> acts_;
    context_story sent_[2];
    std::map<uint32_t, std::string> lists_;
};

}  // namespace

drawn_story story_of_seed(uint32_t seed) { return teller(seed).draw(); }

std::vector<uint32_t> story_seeds() {
#ifdef __SANITIZE_ADDRESS__
    constexpr uint32_t fixed_seeds = 12;
#else
    constexpr uint32_t fixed_seeds = 60;
#endif
    uint32_t first = 1;
    uint32_t last = fixed_seeds;
    if (const char* asked = std::getenv("TARVIK_STORY_SEEDS")) {
        char* rest = nullptr;
        first = static_cast<uint32_t>(std::strtoul(asked, &rest, 10));
        last = *rest == '-' ? static_cast<uint32_t>(std::strtoul(rest + 1, nullptr, 10)) : first;
    }
    std::vector<uint32_t> seeds;
    for (uint32_t seed = first; seed <= last && seed >= first; ++seed) seeds.push_back(seed);
    // Stories that soaks found failing, told in every run since their mends: a restart held to the run without a
    // failure on a card that loses its router ports, a kill after a bundle's acknowledgement had left, a flooding
    // route that the chip refused to move, and a DI that a failed join left in memory alone.
    if (std::getenv("TARVIK_STORY_SEEDS") == nullptr) seeds.insert(seeds.end(), {9008011, 9021147, 12020049, 12063185});
    return seeds;
}

}  // namespace harness
