/*
 * Maps the ports of a request to the modules behind them and hands out one DI for each distinct
 * module set. A request collects its modules in g_dmod_list, finds or makes the hash node for that
 * set, then finds or makes the DI on that node. The reference count decides how long a DI lives:
 * each request adds one and stores the record again, and tarvik_fm_release_di undoes this until
 * nothing is left. Restoring after a restart enters DIs into the same nodes, but takes index and
 * count from the record.
 */
#include "tarvik_fm_dest_index/shared_di.h"

#include "platform/ifindex.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/index_release.h"
#include "tarvik_dest_index/interfaces.h"
#include "tarvik_fm_dest_index/members.h"
#include "tarvik_vell/di_records.h"
#include "tarvik_wire/next_hop.h"

// Made by the first request and reused by later ones. A DI gets its own copy in
// tarvik_fm_di_alloc, so the next request can overwrite this set.
bitfield_t* g_dmod_list;

namespace {

// The request that the port-channel lines speak for.
constexpr const char* request_op = "tarvik_fm_create_di_by_phy_ports";

// This rule is plainer than the one for the DIs of RIDs: it knows neither qel mode nor striders nor sub-interfaces.
bool add_module_of(uint32_t ifindex) {
    quenta_port_info_t port{};
    // A failed lookup leaves the set unchanged. For a plain port it ends the whole request, for a
    // port-channel member it is only logged.
    if (quenta_lib_dravo_ifidx_info_get(PORTS_DRAVO, ifindex, &port) != 0) return false;
    bitfield_set(g_dmod_list, port.module);
    return true;
}

// Returns nothing because a channel cannot fail the request: one that cannot be queried or is not
// up just adds no modules.
void add_port_channel(uint32_t pc) {
    TARVIK_TRACE("%s: PC ifindex is 0x%x\n", request_op, pc);
    olvan_if_info_t info{};
    if (query_port_channel(pc, &info) != 0) return;
    if (info.state != IF_STATE_UP) return TARVIK_TRACE("PC (0x%x) is down.", pc);

    for (const uint32_t member : listed_members(pc, pc, info.layer)) {
        TARVIK_TRACE("%s: PC member ifindex is 0x%x\n", request_op, member);
        if (!add_module_of(member)) TARVIK_ERROR("quenta_lib_dravo_ifidx_info_get() API failed\n");
    }
}

bool fill_request_set(tarvik_ports_t ports) {
    if (!g_dmod_list) g_dmod_list = tarvik_create_module_set();
    if (!g_dmod_list) {
        TARVIK_ERROR("Failed to allocate bitfield\n");
        return false;
    }
    // The set still holds the modules of the previous request. If that was {1,3} and this one
    // needs {3}, the leftover 1 would lead to the wrong DI.
    bitfield_clear_all(g_dmod_list);
    for (const uint32_t port : ports) {
        if (if_index_get_type(port) == IF_TYPE_PORT_CHANNEL) {
            add_port_channel(port);
        } else if (!add_module_of(port)) {
            return false;
        }
    }
    return true;
}

// A new node enters the tree without a DI. The caller must then link one to it or take the node
// out again.
tarvik_fm_di_hash_node_t* find_or_make_node(const bitfield_t* modules) {
    tarvik_fm_di_hash_node_t* node = tarvik_fm_di_hash_node_find(modules);
    if (!node) {
        node = tarvik_fm_di_hash_node_alloc(modules);
        if (!node) return nullptr;
        tarvik_fm_di_hash_node_insert(node);
    }
    return node;
}

tarvik_di_t* find_or_make_di(const bitfield_t* modules, bool* is_new) {
    tarvik_fm_di_hash_node_t* const node = find_or_make_node(modules);
    if (!node) return nullptr;

    *is_new = false;
    // The node alone does not settle the match, so the DI is looked up on it by its module set.
    if (tarvik_di_t* const di = tarvik_fm_di_find_in_hash_node(node, modules)) return di;
    tarvik_di_t* const di = tarvik_fm_di_alloc(modules, node);
    if (di) {
        *is_new = tarvik_fm_di_link(node, di);
        return di;
    }
    // Nothing but a DI for these modules would ever free the bucket made for it.
    if (!tarvik_fm_di_hash_node_has_dis(node)) {
        // Out of the tree first, since a freed node must not stay reachable there.
        tarvik_fm_di_hash_node_delete(node);
        tarvik_fm_di_hash_node_free(node);
    }
    return nullptr;
}

}  // namespace

tarvik_di_t* tarvik_fm_create_di_by_phy_ports(tarvik_ports_t ports, uint32_t* error, bool* is_new) {
    tarvik_di_t* const di = fill_request_set(ports) ? find_or_make_di(g_dmod_list, is_new) : nullptr;
    if (!di) {
        *error = tarvik_fm_count_warning(TARVIK_ERR_DI_RESOURCE);
        return nullptr;
    }
    // Counted before the record is stored, so that the record carries the new count: a third
    // request stores 3, not 2.
    tarvik_fm_di_ref_inc(di);
    tarvik_vell_insert_shared_di(di);
    return di;
}

tarvik_di_t* tarvik_fm_create_di_by_rondel_nh_list(const rondel_nh_block_t& block, uint32_t* error, bool* is_new) {
    const auto ports = tarvik_fm_get_port_list_from_rondel_nh_info(block);
    if (ports && !ports->empty()) return tarvik_fm_create_di_by_phy_ports(*ports, error, is_new);
    // A block without hops asks for nothing. Hops that yield no port, a damaged block, or one with more ports than
    // the lister holds cannot be served, and a caller that judges the error word must see that.
    const bool has_hops = block.data.data() && block.num_nhs != 0;
    if (has_hops) *error = tarvik_fm_count_warning(TARVIK_ERR_DI_RESOURCE);
    return nullptr;
}

tarvik_di_t* tarvik_fm_di_alloc(const bitfield_t* modules, tarvik_fm_di_hash_node_t* node) {
    tarvik_di_t* const di = make_tracked<tarvik_di_t>(TARVIK_MEM_tarvik_di_t).release();
    if (!di) {
        TARVIK_ERROR("DI allocation failed.\n");
        return nullptr;
    }
    // Leads tarvik_fm_release_di back to the bucket without another lookup.
    di->hash_node = node;
    di->dest_index = tarvik_dest_index_alloc(nullptr);
    di->dmod_list.reset(tarvik_create_module_set());
    if (!di->dmod_list) {
        TARVIK_ERROR("Failed to allocate bitfield in %s\n", __func__);
        // The hardware index is already taken here, so the DI goes through the full release and
        // not just a plain free.
        tarvik_fm_di_free(di);
        return nullptr;
    }
    bitfield_equate(di->dmod_list.get(), modules);
    return di;
}

bool tarvik_fm_restore_shared_di(uint32_t dest_index, const tarvik_module_bits_t& modules, uint32_t ref_count) {
    tracked_ptr<tarvik_di_t> di = make_tracked<tarvik_di_t>(TARVIK_MEM_tarvik_di_t);
    if (di) di->dmod_list.reset(tarvik_create_module_set());
    // Until release() the pointer owns the DI, so the early returns free it. No hardware index has
    // been entered in it yet.
    if (!di || !di->dmod_list) return false;
    tarvik_set_module_bits(di->dmod_list.get(), modules);
    tarvik_fm_di_hash_node_t* const node = find_or_make_node(di->dmod_list.get());
    // A second DI for the same set is refused. A node made just now has no DI and cannot fail this
    // test, so no empty node is left behind by it.
    if (!node || tarvik_fm_di_find_in_hash_node(node, di->dmod_list.get())) return false;

    di->dest_index = dest_index;
    di->ref_count = ref_count;
    TARVIK_TRACE("%s: Dest Index 0x%x Ref-count %d dmod %s\n", __func__, dest_index, ref_count,
                 bitfield_sprintf(di->dmod_list.get()).c_str());
    return tarvik_fm_di_link(node, di.release());
}

tarvik_di_t* tarvik_fm_find_shared_di(uint32_t dest_index) {
    if (!tarvik_fm_di_hash_tree) return nullptr;
    // The tree is searched by module set, not by index, so this visits the DIs one after another
    // until the index matches.
    for (const tarvik_fm_di_hash_node_t* node : *tarvik_fm_di_hash_tree) {
        for (tarvik_di_t& di : linked(node->head)) {
            if (di.dest_index == dest_index) return &di;
        }
    }
    return nullptr;
}

void tarvik_fm_store_shared_dis() {
    if (!tarvik_fm_di_hash_tree) return;
    for (const tarvik_fm_di_hash_node_t* node : *tarvik_fm_di_hash_tree) {
        for (const tarvik_di_t& di : linked(node->head)) tarvik_vell_insert_shared_di(&di);
    }
}

void tarvik_fm_di_free(tarvik_di_t* di) {
    if (!di) return;
    di->dmod_list.reset();
    tarvik_release_dest_index(*di, di->dest_index);
    tarvik_free(di);
}

void tarvik_fm_release_di(tarvik_di_t* di) {
    // The count stops at 0 instead of wrapping. Going from 3 to 2 only stores the record again; 1
    // to 0, or 0 to 0, frees the DI.
    const uint32_t references = tarvik_fm_di_ref_dec(di);
    TARVIK_TRACE("%s: Dest Index 0x%x Ref-count %d\n", __func__, di->dest_index, references);
    if (references > 0) return tarvik_vell_insert_shared_di(di);

    tarvik_vell_delete_shared_di(di);

    // Saved now because the DI is gone by the time the node is checked for other DIs.
    tarvik_fm_di_hash_node_t* const node = di->hash_node;
    tarvik_fm_di_delink(node, di);
    tarvik_fm_di_free(di);
    if (!tarvik_fm_di_hash_node_has_dis(node)) {
        tarvik_fm_di_hash_node_delete(node);
        tarvik_fm_di_hash_node_free(node);
    }
}
