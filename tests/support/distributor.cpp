/*
 * Draws random records and keeps a model of what they should bring about, so that the expected
 * state comes without a look at the chip. any_update picks what to do, and the methods below it
 * append the record to bundle_ and change the model in the same step; the two must stay in step,
 * since the expected_ methods read the model alone. next_bundle, joins_again and last_bundle hand
 * the gathered records out and leave bundle_ empty. The draws come from one seeded generator in a
 * fixed order, so an added or dropped draw changes all traffic after it.
 */
#include "tests/support/distributor.h"

#include <algorithm>
#include <utility>

namespace harness {

using namespace standin;

namespace {

// Context 1 has RIDs 1 to 24 and context 2 has 25 to 48, so no RID is shared between them.
constexpr uint32_t rids_per_context = 24;
// A route's kind is read from its VLAN number alone: 10 to 12 are IP, 20 to 22 MAC groups, 30 to
// 32 PIM. The ranges must stay in this order and must not overlap.
constexpr uint16_t first_ip_vlan = 10;
constexpr uint16_t first_mac_vlan = 20;
constexpr uint16_t first_pim_vlan = 30;
constexpr uint16_t vlans_of_a_kind = 3;

// In ascending order. The card is in slot 1; lag7 has members in modules 1 and 2.
constexpr uint32_t all_ports[] = {eth(1, 1), eth(1, 2), eth(1, 3), eth(2, 1), lag(7)};
constexpr uint32_t remote_port = eth(2, 1);
// Not among all_ports, so it cannot be drawn as a port of a RID, and no expected text names it.
constexpr uint32_t alternate_port = eth(1, 40);

bool is_mac_group(const route_name& name) { return name.vlan >= first_mac_vlan && name.vlan < first_pim_vlan; }
bool is_pim(const route_name& name) { return name.vlan >= first_pim_vlan; }

// A MAC group is told by its address and has no source. For the others, a group or source that
// does not parse as an address becomes 0.
route described(const route_name& name) {
    if (is_mac_group(name)) return {.vlan = name.vlan, .mac = parse_mac(name.group), .pim = true};
    return {.vlan = name.vlan,
            .group = parse_ipv4(name.group).value_or(0),
            .source = parse_ipv4(name.source).value_or(0),
            .pim = is_pim(name)};
}

std::string listed(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ",") + name;
    return text.empty() ? "-" : text;
}

}  // namespace

forwarding forwarding_of(const chip_view& chip) {
    forwarding routes;
    for (const auto& [name, route] : chip.routes) routes[name] = route.to;
    return routes;
}

// Later members are worked out from earlier ones, so the order of declaration in the struct
// matters: is_fabric, then keeps_remote_ports, then keeps_remote_router_ports.
card_kind::card_kind(const std::string& card)
    : is_fabric(card == "fabric" || card == "corvet-fabric" || card == "pelmo2"),
      keeps_remote_ports(is_fabric && card != "pelmo2"),
      keeps_remote_router_ports(keeps_remote_ports),
      takes_ip_routes(card != "fabric"),
      takes_mac_groups(card == "line" || card == "brix" || card == "k5z" || card == "pelmo2"),
      installs_pim_routes(card == "brix"),
      takes_vlan_router_ports(card == "corvet-line" || card == "corvet-fabric") {}

std::string card_kind::router_ports(const std::vector<uint32_t>& ports) const {
    std::vector<std::string> names;
    for (const uint32_t port : ports) {
        if (keeps_remote_router_ports || port != remote_port) names.push_back(port_name(port));
    }
    return listed(names);
}

// A line card installs a route even with no ports. A fabric module needs at least one port that
// counts: an empty list fails on all of them, and eth(2, 1) alone fails on pelmo2.
bool card_kind::installs(const std::vector<uint32_t>& ports) const {
    return !is_fabric || std::any_of(ports.begin(), ports.end(),
                                     [&](uint32_t port) { return keeps_remote_ports || port != remote_port; });
}

std::string card_kind::destinations(const std::vector<uint32_t>& ports) const {
    if (!is_fabric) return router_ports(ports);
    // Kept groups are asked for with no ports, and must not come out as an empty list of modules.
    if (ports.empty()) return "-";
    std::set<uint32_t> modules;
    for (const uint32_t port : ports) {
        if (port == lag(7)) {
            // A LAG's number gives no module, so the modules of its members are set down here. The
            // set drops repeats: eth(1, 1), eth(1, 2) and lag7 give "modules 1,2".
            modules.insert({1, 2});
        } else if (port != remote_port || keeps_remote_ports) {
            modules.insert((port >> 8) & 0xff);
        }
    }
    std::string text;
    for (const uint32_t module : modules) text += (text.empty() ? "" : ",") + std::to_string(module);
    return "modules " + text;
}

distributor::distributor(uint32_t seed, const std::string& card, uint16_t context, bool sends_pim)
    : random_(seed),
      card_(card),
      context_(context),
      first_rid_(1 + (context - 1) * rids_per_context),
      sends_pim_(sends_pim) {}

// most_records must not be 0, since it is the divisor of a draw. The length is a lower bound: an
// update may add no record, and then another is drawn, or it may add several, as when a clear
// sends leaves first.
std::vector<record> distributor::next_bundle(size_t most_records) {
    just_deleted_.clear();
    just_programmed_.clear();
    just_installed_.clear();
    cleared_all_mac_groups_ = false;
    destinations_during_.clear();
    const auto note_destinations = [&] {
        for (const auto& [name, to] : expected()) destinations_during_[name].insert(to);
    };
    // Noted before the first update and again after each, so a route that moves twice within the
    // bundle has the destinations of all three lists in its set.
    note_destinations();
    for (const size_t length = 1 + below(most_records); bundle_.size() < length;) {
        any_update();
        note_destinations();
    }
    return std::exchange(bundle_, {});
}

std::vector<record> distributor::joins_again() {
    // The set is taken out before the walk because join puts names back into it.
    for (const route_name& name : std::exchange(just_programmed_, {})) {
        if (!routes_.contains(name) || routes_.at(name).latest() == 0) continue;
        // A route that waits while it forwards on another RID was installed there unanswered, or before: the
        // program stores a route once the chip has answered, so that install comes again before the move.
        const placement place = routes_.at(name);
        // The place is a copy, as join rewrites the stored one. A route that forwards on RID 3 and
        // waits on RID 5 is joined to 3, then to 5 with 3 as its old RID, and ends as it began.
        if (place.forwards_on != 0 && place.forwards_on != place.latest()) join(name, place.forwards_on);
        join(name, place.latest());
    }
    return std::exchange(bundle_, {});
}

std::vector<record> distributor::last_bundle() {
    just_installed_.clear();
    // Leaves alone would add to the kept groups; this clear takes them off. The routes and router
    // ports must then go before the RIDs, because delete_rid may refuse a RID that a route uses,
    // and the loop over the RIDs would not end.
    if (card_.keeps_groups) disable(0, false);
    while (!routes_.empty()) leave(route_name(routes_.begin()->first));
    while (!vlan_router_ports_.empty()) leave_router_ports(vlan_router_ports_.begin()->first);
    // Router ports are global, so the distributor of context 1 alone sets and clears them.
    if (context_ == 1) set_router_ports({});
    while (!oiflists_.empty()) delete_rid(oiflists_.begin()->first);
    return std::exchange(bundle_, {});
}

forwarding distributor::expected() const {
    forwarding routes;
    for (const auto& [name, place] : routes_) {
        if (place.forwards_on != 0 && is_installed(name, place.forwards_on))
            routes[name] = card_.destinations(oiflists_.at(place.forwards_on).ports);
    }
    // A kept group may also be a route that waits. If it has an entry from the loop above, that
    // one stands.
    for (const route_name& name : kept_) routes.try_emplace(name, card_.destinations({}));
    return routes;
}

std::string distributor::expected_router_ports() const { return card_.router_ports(router_ports_); }

// A route that forwards on one RID and waits on another is counted twice: once as a group or
// source, once as waiting.
census distributor::expected_counts() const {
    census total{};
    for (const auto& [name, place] : routes_) {
        if (place.forwards_on != 0 && is_installed(name, place.forwards_on))
            ++(name.source == "*" ? total.groups : total.sources);
        if (place.waits_on != 0 && is_installed(name, place.waits_on)) ++total.waiting;
    }
    return total;
}

size_t distributor::expected_kept_groups() const {
    return static_cast<size_t>(std::count_if(kept_.begin(), kept_.end(), [&](const route_name& name) {
        return !routes_.contains(name) || routes_.at(name).forwards_on == 0;
    }));
}

size_t distributor::expected_pending_records() const {
    size_t records = 0;
    for (const auto& [name, place] : routes_) {
        // Each comparison adds 0 or 1. The check leaves out routes that have a place in the model
        // though the card does not take them.
        for (const uint32_t rid : {place.waits_on, place.noted_on}) records += rid != 0 && is_installed(name, rid);
    }
    for (const auto& [vlan, place] : vlan_router_ports_) records += place.noted_on != 0;
    return records;
}

std::set<std::string> distributor::groups_without_a_rid() const {
    std::set<std::string> groups;
    for (const auto& [name, place] : routes_) {
        const auto parent = routes_.find({name.vlan, name.group, "*", name.context});
        if (parent == routes_.end() || parent->second.latest() == 0) groups.insert(name.group);
    }
    return groups;
}

bool distributor::is_taken(const route_name& name) const {
    return is_mac_group(name) ? card_.takes_mac_groups : card_.takes_ip_routes;
}

// The RID must be in oiflists_, or at() throws. delete_rid keeps this true by setting each mention
// of the RID to 0.
bool distributor::is_installed(const route_name& name, uint32_t rid) const {
    return is_taken(name) && card_.installs(oiflists_.at(rid).ports);
}

route_name distributor::any_name() {
    const uint32_t vlan = below(vlans_of_a_kind);
    const uint32_t group = 1 + below(3);
    // Kind 0 is a MAC group, 4 a PIM route, and the rest are IP routes. Without PIM the draw stops
    // at 3, so 4 cannot come up.
    const uint32_t kind = below(sends_pim_ ? 5 : 4);
    if (kind == 0) {
        return {static_cast<uint16_t>(first_mac_vlan + vlan), formatted("01:00:5e:01:01:%02x", group), "*", context_};
    }
    const uint32_t source = below(3);
    return {static_cast<uint16_t>((kind == 4 ? first_pim_vlan : first_ip_vlan) + vlan), formatted("239.1.1.%u", group),
            source == 0 ? "*" : formatted("10.0.0.%u", source), context_};
}

std::vector<uint32_t> distributor::any_ports() {
    std::vector<uint32_t> ports;
    // Each port has one chance in three, so the list may be empty. The copy keeps the ascending
    // order of all_ports, on which the expected texts rely.
    std::copy_if(std::begin(all_ports), std::end(all_ports), std::back_inserter(ports),
                 [&](uint32_t) { return below(3) == 0; });
    return ports;
}

distributor::oiflist distributor::any_oiflist(uint32_t rid) {
    // Of eight draws, two give the RID's own alternate, one the RID itself and five none.
    const uint32_t alternate = below(8);
    return {.ports = any_ports(),
            .has_index = below(2) == 0,
            .alternate = alternate < 2   ? rid | TARVIK_ALT_RID_BIT
                         : alternate < 3 ? rid
                                         : 0};
}

void distributor::any_update() {
    const route_name name = any_name();
    const uint32_t rid = first_rid_ + below(rids_per_context);
    // Out of 100 draws, 4 join router ports of a VLAN, 31 join a route, 25 leave, 10 update a RID,
    // 26 delete one, 2 set the global router ports and 2 clear. A draw that does not fit the
    // present state does nothing.
    const uint32_t percent = below(100);
    if (percent < 4) {
        const auto vlan = static_cast<uint16_t>(first_ip_vlan + below(vlans_of_a_kind));
        if (!just_deleted_.contains(rid)) join_router_ports(vlan, rid);
    } else if (percent < 35) {
        if (!just_deleted_.contains(rid)) join(name, rid);
    } else if (percent < 60) {
        if (routes_.contains(name) && !strands(name) && !is_unsettled(name)) leave(name);
        // Draws 35 to 37 may also leave the router ports of the same VLAN, whether or not the
        // route left.
        if (percent < 38 && vlan_router_ports_.contains(name.vlan)) leave_router_ports(name.vlan);
    } else if (percent < 70) {
        if (oiflists_.contains(rid)) update_rid(rid);
    } else if (percent < 96) {
        if (oiflists_.contains(rid)) delete_rid(rid);
    } else if (percent < 98) {
        if (context_ == 1) set_router_ports(any_ports());
    } else {
        const uint16_t vlan = below(4) == 0 ? 0 : name.vlan;
        const bool mac_groups = is_mac_group(name);
        // On a card that keeps groups, disable sends leaves ahead of the clear, so a clear of IP
        // routes is held back while this bundle has newly installed a route in its reach.
        if (std::none_of(just_installed_.begin(), just_installed_.end(), [&](const route_name& each) {
                return is_unsettled(each) && !mac_groups && (vlan == 0 || each.vlan == vlan);
            }))
            disable(vlan, mac_groups);
    }
}

// A (*, G) that the card keeps goes, route and all, with its last source. When a RID delete takes the group and that
// source together, though, the order in which it meets them decides whether the kept group stays, and the model
// does not follow that order. So a source that would end a kept group stays; the leaves' own tests take that road.
bool distributor::strands(const route_name& name, uint32_t leaving_rid) const {
    if (!card_.keeps_groups || name.source == "*") return false;
    const route_name group{name.vlan, name.group, "*", name.context};
    const auto found = routes_.find(group);
    // 0 stands both for a group that is not stored and for one that does not forward.
    const uint32_t forwards_on = found != routes_.end() ? found->second.forwards_on : 0;
    // A group that leaves with the RID is kept too.
    const bool is_kept = kept_.contains(group) || (forwards_on != 0 && forwards_on == leaving_rid);
    if (!is_kept || (forwards_on != 0 && forwards_on != leaving_rid)) return false;
    return std::none_of(routes_.begin(), routes_.end(), [&](const auto& route) {
        const auto& [other, place] = route;
        return other != name && other.source != "*" && other.vlan == name.vlan && other.group == name.group &&
               other.context == name.context && place.forwards_on != 0 && place.forwards_on != leaving_rid;
    });
}

// Must run before the route or its RID is erased from the model, since is_installed looks up the
// RID's ports.
void distributor::keep_if_forwarding(const route_name& name, const placement& place) {
    if (card_.keeps_groups && name.source == "*" && !is_mac_group(name) && place.forwards_on != 0 &&
        is_installed(name, place.forwards_on))
        kept_.insert(name);
}

// Whether the card's answer for a group that this bundle put on the chip has come depends on where in the bundle
// a RID update runs the card's end of batch, so such a group does not go in the same bundle.
bool distributor::is_unsettled(const route_name& name) const {
    return card_.keeps_groups && just_installed_.contains(name);
}

void distributor::join(const route_name& name, uint32_t rid) {
    // A RID's ports are drawn at its first use and stay until it is deleted, so all joins to it
    // name the same list.
    if (!oiflists_.contains(rid)) oiflists_[rid] = any_oiflist(rid);
    const oiflist& list = oiflists_[rid];
    placement& place = routes_[name];

    route update = described(name);
    update.rid = rid;
    // A move from RID 3 to 5 names 3; a repeated join to 5 names none.
    update.old_rid = place.latest() != rid ? place.latest() : 0;
    update.ports = list.ports;
    update.waits = !list.has_index;
    update.alt_rid = list.alternate;
    if (list.alternate != rid) update.alt_ports = {alternate_port};
    bundle_.push_back(standin::join(update));
    if (is_taken(name) && !card_.installs(list.ports)) {
        // The card makes no DI of these ports, and so fails the join after it took the route off its old queue.
        place.waits_on = place.noted_on = 0;
    } else if (is_pim(name)) {
        // With an index, the route moves to the RID if the card installs PIM routes. Without one
        // it stays where it was and is noted: a move from 3 to 5 gives {3, 0, 5}.
        const uint32_t forwards_on = list.has_index && card_.installs_pim_routes ? rid : place.forwards_on;
        place = {forwards_on, 0, list.has_index ? 0 : rid};
    } else {
        // A route that forwards already, or is kept on the chip, is not new there. This has to be
        // asked before the next line overwrites the place.
        if (list.has_index && place.forwards_on == 0 && !kept_.contains(name)) just_installed_.insert(name);
        place = list.has_index ? placement{rid, 0, 0} : placement{place.forwards_on, rid, 0};
    }
    // A join that merely waits leaves the group kept, and expected() goes on listing it without
    // ports.
    if (place.forwards_on != 0) kept_.erase(name);
    just_programmed_.insert(name);
}

void distributor::join_router_ports(uint16_t vlan, uint32_t rid) {
    if (!oiflists_.contains(rid)) oiflists_[rid] = any_oiflist(rid);
    const oiflist& list = oiflists_[rid];
    placement& place = vlan_router_ports_[vlan];

    route update{.vlan = vlan, .rid = rid, .ports = list.ports, .alt_rid = list.alternate};
    update.old_rid = place.latest() != rid ? place.latest() : 0;
    update.waits = !list.has_index;
    if (list.alternate != rid) update.alt_ports = {alternate_port};
    bundle_.push_back(standin::join(update));
    if (!card_.takes_vlan_router_ports || !card_.installs(list.ports)) {
        // What forwarded before still does. The entry stays even if it has no RID, until a leave,
        // a clear or a RID delete drops it.
        place.noted_on = 0;
    } else {
        place = list.has_index ? placement{rid, 0, 0} : placement{place.forwards_on, 0, rid};
    }
}

// The VLAN must have an entry, or at() throws. It is passed by value because callers may read it
// from the entry erased here.
void distributor::leave_router_ports(uint16_t vlan) {
    bundle_.push_back(standin::leave({.vlan = vlan, .rid = vlan_router_ports_.at(vlan).latest()}));
    vlan_router_ports_.erase(vlan);
}

// Callers pass a copy of the name, not a reference to a key of routes_, as its entry goes here.
void distributor::leave(const route_name& name) {
    route update = described(name);
    update.rid = routes_.at(name).latest();
    bundle_.push_back(standin::leave(update));
    keep_if_forwarding(name, routes_.at(name));
    routes_.erase(name);
}

void distributor::update_rid(uint32_t rid) {
    bundle_.push_back(rid_update(rid));
    // From now on joins to this RID do not wait. A second update of the same RID sends a record
    // but finds nothing to move.
    oiflists_[rid].has_index = true;
    for (auto& [vlan, place] : vlan_router_ports_) {
        if (place.noted_on == rid) place = {rid, 0, 0};
    }
    for (auto& [name, place] : routes_) {
        // A noted PIM route is not moved to the RID: it just loses its note and forwards where it
        // did before, if anywhere.
        if (place.noted_on == rid) place.noted_on = 0;
        if (place.waits_on != rid) continue;
        // Asked before the name leaves kept_, or a group that is already on the chip would count
        // as new.
        if (place.forwards_on == 0 && !kept_.contains(name)) just_installed_.insert(name);
        kept_.erase(name);
        place = {rid, 0, 0};
        just_programmed_.insert(name);
    }
}

// The routes installed on the RID go with it, and those that wait on it wait no more. A route that waits elsewhere
// while it forwards on the RID keeps it, so that no delete has to guess which of the two goes.
void distributor::delete_rid(uint32_t rid) {
    const bool is_forwarded_on_while_waiting = std::any_of(routes_.begin(), routes_.end(), [&](const auto& route) {
        return route.second.forwards_on == rid && (route.second.waits_on != 0 || route.second.noted_on != 0);
    });
    const bool strands_a_group = std::any_of(routes_.begin(), routes_.end(), [&](const auto& route) {
        return route.second.forwards_on == rid && (strands(route.first, rid) || is_unsettled(route.first));
    });
    // No record is added, so next_bundle simply draws again.
    if (is_forwarded_on_while_waiting || strands_a_group) return;
    bundle_.push_back(rid_delete(rid));
    // Has to come before the RID's list is erased, as its ports decide whether a group was
    // installed and so is kept.
    for (const auto& [name, place] : routes_) {
        if (place.forwards_on == rid) keep_if_forwarding(name, place);
    }
    oiflists_.erase(rid);
    just_deleted_.insert(rid);
    // No place may still name the RID after this, since lookups of its ports would throw.
    for (auto& [name, place] : routes_) {
        if (place.waits_on == rid) place.waits_on = 0;
        if (place.noted_on == rid) place.noted_on = 0;
        if (place.forwards_on == rid) place.forwards_on = 0;
    }
    for (auto& [vlan, place] : vlan_router_ports_) {
        if (place.noted_on == rid) place.noted_on = 0;
        if (place.forwards_on == rid) place.forwards_on = 0;
    }
    std::erase_if(vlan_router_ports_, [](const auto& ports) { return ports.second.latest() == 0; });
    // A route of a PIM-enabled VLAN is the distributor's until it leaves, with or without a RID on this card.
    std::erase_if(routes_, [](const auto& route) { return !is_pim(route.first) && route.second.latest() == 0; });
}

void distributor::disable(uint16_t vlan, bool mac_groups) {
    const auto is_cleared = [&](const route_name& name) {
        return is_mac_group(name) == mac_groups && (vlan == 0 || name.vlan == vlan);
    };
    // A card that keeps groups would keep those that the clear takes too, and the program would forget them. So they
    // leave first, and the clear takes only what the card kept.
    if (card_.keeps_groups && !mac_groups) {
        // Names are copied out first, because leave erases from the map that this loop walks.
        std::vector<route_name> groups;
        for (const auto& [name, place] : routes_) {
            if (name.source == "*" && is_cleared(name)) groups.push_back(name);
        }
        for (const route_name& name : groups) leave(name);
    }
    bundle_.push_back(mac_groups ? mac_disable(vlan) : standin::disable(vlan));
    // Stays set for the rest of the bundle, whatever clears follow.
    cleared_all_mac_groups_ |= mac_groups && vlan == 0;
    // Router ports of a VLAN go with its IP routes; a clear of MAC groups leaves them.
    if (!mac_groups)
        std::erase_if(vlan_router_ports_, [&](const auto& ports) { return vlan == 0 || ports.first == vlan; });
    std::erase_if(routes_, [&](const auto& route) { return is_cleared(route.first); });
    // Comes after the leaves above, which may just have put groups into kept_.
    std::erase_if(kept_, is_cleared);
}

void distributor::set_router_ports(std::vector<uint32_t> ports) {
    // The record is made before the ports are moved from.
    bundle_.push_back(router_ports(ports));
    router_ports_ = std::move(ports);
}

}  // namespace harness
