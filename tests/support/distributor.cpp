#include "tests/support/distributor.h"

#include <algorithm>
#include <utility>

namespace harness {

using namespace standin;

namespace {

constexpr uint32_t rid_count = 24;
constexpr uint16_t first_ip_vlan = 10;
constexpr uint16_t first_mac_vlan = 20;
constexpr uint16_t vlans_of_a_kind = 3;

// In ascending order. The card is in slot 1.
constexpr uint32_t all_ports[] = {eth(1, 1), eth(1, 2), eth(1, 3), eth(2, 1), lag(7)};
constexpr uint32_t remote_port = eth(2, 1);

bool is_mac_group(const route_name& name) { return name.vlan >= first_mac_vlan; }

route described(const route_name& name) {
    if (is_mac_group(name)) return {.vlan = name.vlan, .mac = parse_mac(name.group), .pim = true};
    return {
        .vlan = name.vlan, .group = parse_ipv4(name.group).value_or(0), .source = parse_ipv4(name.source).value_or(0)};
}

std::string local_ports(const std::vector<uint32_t>& ports) {
    std::string names;
    for (const uint32_t port : ports) {
        if (port != remote_port) names += (names.empty() ? "" : ",") + port_name(port);
    }
    return names.empty() ? "-" : names;
}

}  // namespace

forwarding forwarding_of(const chip_view& chip) {
    forwarding routes;
    for (const auto& [name, route] : chip.routes) routes[name] = route.to;
    return routes;
}

distributor::distributor(uint32_t seed, bool sends_mac_groups) : random_(seed), sends_mac_groups_(sends_mac_groups) {}

std::vector<record> distributor::next_bundle(size_t most_records) {
    just_deleted_.clear();
    for (const size_t length = 1 + below(most_records); bundle_.size() < length;) any_update();
    return std::exchange(bundle_, {});
}

std::vector<record> distributor::last_bundle() {
    while (!routes_.empty()) leave(route_name(routes_.begin()->first));
    while (!oiflists_.empty()) delete_rid(oiflists_.begin()->first);
    return std::exchange(bundle_, {});
}

forwarding distributor::expected() const {
    forwarding routes;
    for (const auto& [name, place] : routes_) {
        if (place.forwards_on != 0) routes[name] = local_ports(oiflists_.at(place.forwards_on).ports);
    }
    return routes;
}

census distributor::expected_counts() const {
    census total{};
    for (const auto& [name, place] : routes_) {
        if (place.forwards_on != 0) ++(name.source == "*" ? total.groups : total.sources);
        if (place.waits_on != 0) ++total.waiting;
    }
    return total;
}

route_name distributor::any_name() {
    const uint32_t vlan = below(vlans_of_a_kind);
    const uint32_t group = 1 + below(3);
    if (sends_mac_groups_ && below(4) == 0) {
        return {static_cast<uint16_t>(first_mac_vlan + vlan), formatted("01:00:5e:01:01:%02x", group)};
    }
    const uint32_t source = below(3);
    return {static_cast<uint16_t>(first_ip_vlan + vlan), formatted("239.1.1.%u", group),
            source == 0 ? "*" : formatted("10.0.0.%u", source)};
}

distributor::oiflist distributor::any_oiflist() {
    oiflist list{.has_index = below(2) == 0, .has_alternate = below(4) == 0};
    std::copy_if(std::begin(all_ports), std::end(all_ports), std::back_inserter(list.ports),
                 [&](uint32_t) { return below(3) == 0; });
    return list;
}

bool distributor::is_used(uint32_t rid) const {
    return std::any_of(routes_.begin(), routes_.end(), [&](const auto& route) {
        return route.second.forwards_on == rid || route.second.waits_on == rid;
    });
}

void distributor::any_update() {
    const route_name name = any_name();
    const uint32_t rid = 1 + below(rid_count);
    const uint32_t percent = below(100);
    if (percent < 35) {
        if (!just_deleted_.contains(rid)) join(name, rid);
    } else if (percent < 60) {
        if (routes_.contains(name)) leave(name);
    } else if (percent < 70) {
        if (oiflists_.contains(rid)) update_rid(rid);
    } else if (percent < 99) {
        if (oiflists_.contains(rid) && !is_used(rid)) delete_rid(rid);
    } else {
        disable(below(4) == 0 ? 0 : name.vlan, is_mac_group(name));
    }
}

void distributor::join(const route_name& name, uint32_t rid) {
    if (!oiflists_.contains(rid)) oiflists_[rid] = any_oiflist();
    const oiflist& list = oiflists_[rid];
    placement& place = routes_[name];

    route update = described(name);
    update.rid = rid;
    update.old_rid = place.latest() != rid ? place.latest() : 0;
    update.ports = list.ports;
    update.waits = !list.has_index;
    if (list.has_alternate) {
        update.alt_rid = rid | TARVIK_ALT_RID_BIT;
        update.alt_ports = {eth(1, 40)};
    }
    bundle_.push_back(standin::join(update));
    place = list.has_index ? placement{rid, 0} : placement{place.forwards_on, rid};
}

void distributor::leave(const route_name& name) {
    route update = described(name);
    update.rid = routes_.at(name).latest();
    bundle_.push_back(standin::leave(update));
    routes_.erase(name);
}

void distributor::update_rid(uint32_t rid) {
    bundle_.push_back(rid_update(rid));
    oiflists_[rid].has_index = true;
    for (auto& [name, place] : routes_) {
        if (place.waits_on == rid) place = {rid, 0};
    }
}

void distributor::delete_rid(uint32_t rid) {
    bundle_.push_back(rid_delete(rid));
    oiflists_.erase(rid);
    just_deleted_.insert(rid);
}

void distributor::disable(uint16_t vlan, bool mac_groups) {
    bundle_.push_back(mac_groups ? mac_disable(vlan) : standin::disable(vlan));
    std::erase_if(routes_, [&](const auto& route) {
        return is_mac_group(route.first) == mac_groups && (vlan == 0 || route.first.vlan == vlan);
    });
}

}  // namespace harness
