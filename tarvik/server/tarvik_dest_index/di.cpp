#include "tarvik_dest_index/di.h"

#include <map>
#include <vector>

#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"

void nh_list_builder::append(tarvik_nh_list_t hop) {
    tarvik_di_next_hop_t* const added = hop.get();
    if (last_) {
        last_->next = hop.release();
    } else {
        list_ = std::move(hop);
    }
    last_ = added;
}

void tarvik_di_ref_t::reset(tarvik_di_t* di, tarvik_route_t* route) {
    if (link_) {
        *link_ = next_;
        if (next_) next_->link_ = link_;
    }
    di_ = di;
    route_ = di ? route : nullptr;
    link_ = di ? &di->users.first : nullptr;
    next_ = di ? std::exchange(di->users.first, this) : nullptr;
    if (next_) next_->link_ = &next_;
}

tarvik_nh_list_t tarvik_di_create_next_hop(const tarvik_nh_params_t& params) {
    tarvik_nh_list_t hop(make_tracked<tarvik_di_next_hop_t>(TARVIK_MEM_tarvik_di_next_hop_t).release());
    if (!hop || !hop->phy_ports.assign(TARVIK_MEM_tarvik_di_next_hop_port_array_t, params.ports)) {
        TARVIK_ERROR("Failed to allocated memory for next hop.\n");
        return nullptr;
    }
    hop->type = params.type == 1;
    hop->vlan = params.vlan;
    hop->dvif = params.dvif;
    hop->fab_port = params.fab_port;
    return hop;
}

void tarvik_di_nh_free(tarvik_di_next_hop_t* hops) {
    while (hops) {
        if (!hops->phy_ports.empty()) TARVIK_TRACE("Deleting the nh phy port list\n");
        tarvik_free(std::exchange(hops, hops->next));
    }
}

uint16_t tarvik_di_populate_next_hops(tarvik_di_t& di, const tarvik_di_next_hop_t* hops) {
    nh_list_builder copies;
    uint16_t count = 0;
    std::map<std::tuple<uint16_t, uint32_t, uint32_t>, uint16_t> alike;
    for (const tarvik_di_next_hop_t& hop : linked(hops)) {
        tarvik_nh_list_t copy = tarvik_di_create_next_hop(
            {static_cast<uint8_t>(hop.type), hop.vlan, hop.dvif, hop.fab_port, hop.phy_ports.span()});
        if (!copy) return 0;
        copy->ordinal = alike[{copy->vlan, copy->type, copy->fab_port}]++;
        copies.append(std::move(copy));
        ++count;
    }
    di.nh_list = copies.take();
    return count;
}

tarvik_di_ptr tarvik_di_alloc(uint32_t oiflist_index, const tarvik_di_next_hop_t* hops) {
    auto di = make_tracked<tarvik_di_t>(TARVIK_MEM_tarvik_di_t);
    if (!di) {
        TARVIK_ERROR("DI allocation failed.\n");
        return nullptr;
    }
    di->oiflist_index = oiflist_index;
    di->dest_index = TARVIK_NO_DEST_INDEX;
    di->num_nhs = tarvik_di_populate_next_hops(*di, hops);
    if (hops && di->num_nhs == 0) return nullptr;
    return tarvik_di_ptr(di.release());
}

void tarvik_di_free(tarvik_di_t* di) {
    if (!di) return;
    tarvik_platform_info.egress_nh_cleanup_for_vp(TARVIK_DEFAULT_DRAVO, di->nh_list.get(), di->dest_index);
    di->nh_list.reset();
    if (di->dmod_list) TARVIK_TRACE("Deleting the dmod list\n");
    tarvik_free(di);
}

void tarvik_di_replace_nh_ports(tarvik_di_next_hop_t* hop, tarvik_di_next_hop_port_array_t ports) {
    if (hop) hop->phy_ports = std::move(ports);
}

tarvik_port_array_t tarvik_di_phy_ports_union(std::span<const uint32_t> a, std::span<const uint32_t> b) {
    std::vector<uint32_t> merged;
    std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(merged));
    tarvik_port_array_t ports;
    if (!ports.assign(TARVIK_MEM_tarvik_port_array_t, merged)) TARVIK_ERROR("Failed to allocate memory for ports.\n");
    return ports;
}

int tarvik_oif_cmp(const uint32_t* a, const uint32_t* b) { return *a < *b ? -1 : *a > *b; }

void tarvik_di_sort(std::span<uint32_t> ports) {
    std::sort(ports.begin(), ports.end(), [](uint32_t a, uint32_t b) { return tarvik_oif_cmp(&a, &b) < 0; });
}
