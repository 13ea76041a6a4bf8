#include "tarvik_fm_dest_index/buckets.h"

#include "tarvik_base/log.h"
#include "tarvik_base/order.h"
#include "tarvik_dest_index/globals.h"
#include "tarvik_fm_dest_index/module_set.h"

tarvik_fm_di_tree_t* tarvik_fm_di_hash_tree;

namespace {

tarvik_fm_di_hash_node_t node_for(const bitfield_t* modules) {
    return {.hash = tarvik_fm_dmod_list_hash(modules), .module_count = bitfield_count_set(modules)};
}

}  // namespace

int tarvik_fm_di_hash_compare_func(const tarvik_fm_di_hash_node_t* a, const tarvik_fm_di_hash_node_t* b) {
    if (!b) return -1;
    const int by_count = compare_by(a, b, &tarvik_fm_di_hash_node_t::module_count);
    return by_count != 0 ? by_count : compare_by(a, b, &tarvik_fm_di_hash_node_t::hash);
}

uint32_t tarvik_fm_di_hash_db_init() {
    tarvik_fm_di_hash_tree = avl_create<tarvik_fm_di_tree_t>().release();
    return tarvik_fm_di_hash_tree ? 0 : tarvik_fm_count_warning(TARVIK_ERR_DI_RESOURCE);
}

uint32_t tarvik_fm_init_global_data_structures() {
    TARVIK_TRACE("Initializing data structures. dest_index_mode = %d.\n", tarvik_dest_index_mode);
    if (const uint32_t error = tarvik_fm_di_hash_db_init()) {
        TARVIK_ERROR("Failed to allocate the DI FM hash DB.\n");
        return error;
    }
    TARVIK_TRACE("Successfully initialized the DB index tree.\n");
    return 0;
}

bool tarvik_fm_dmod_list_equal(const bitfield_t* a, const bitfield_t* b) {
    return a && b && bitfield_mask_is_all_set(a, b) && bitfield_mask_is_all_set(b, a);
}

tarvik_fm_di_hash_node_t* tarvik_fm_di_hash_node_find(const bitfield_t* modules) {
    return avl_find(*tarvik_fm_di_hash_tree, node_for(modules));
}

tarvik_fm_di_hash_node_t* tarvik_fm_di_hash_node_alloc(const bitfield_t* modules) {
    auto node = make_tracked<tarvik_fm_di_hash_node_t>(TARVIK_MEM_tarvik_fm_di_hash_node_t);
    if (!node) {
        TARVIK_ERROR("Failed to allocate memory.\n");
        return nullptr;
    }
    *node = node_for(modules);
    TARVIK_TRACE("Allocated TARVIK FM DI hash node with dmod count %u\n", node->module_count);
    return node.release();
}

void tarvik_fm_di_hash_node_insert(tarvik_fm_di_hash_node_t* node) { avl_insert(*tarvik_fm_di_hash_tree, node); }
void tarvik_fm_di_hash_node_delete(tarvik_fm_di_hash_node_t* node) { avl_delete(*tarvik_fm_di_hash_tree, *node); }

tarvik_di_t* tarvik_fm_di_find_in_hash_node(const tarvik_fm_di_hash_node_t* node, const bitfield_t* modules) {
    if (!node) return nullptr;
    for (tarvik_di_t& di : linked(node->head)) {
        if (tarvik_fm_dmod_list_equal(di.dmod_list.get(), modules)) return &di;
    }
    return nullptr;
}

bool tarvik_fm_di_link(tarvik_fm_di_hash_node_t* node, tarvik_di_t* di) {
    if (!node || !di) return false;
    di->prev = node->tail;
    di->next = nullptr;
    di->hash_node = node;
    (node->tail ? node->tail->next : node->head) = di;
    node->tail = di;
    ++node->di_count;
    return true;
}

uint32_t tarvik_fm_di_delink(tarvik_fm_di_hash_node_t* node, const tarvik_di_t* di) {
    if (!node) {
        TARVIK_ERROR("NULL DI hash node.\n");
        return tarvik_fm_count_warning(TARVIK_ERR_NO_HASH_NODE);
    }
    if (!di) TARVIK_ERROR("NULL DI.\n");
    tarvik_di_t* const found = di ? tarvik_fm_di_find_in_hash_node(node, di->dmod_list.get()) : nullptr;
    if (!found) return tarvik_fm_count_warning(TARVIK_ERR_INVALID_DI);

    (found->prev ? found->prev->next : node->head) = found->next;
    (found->next ? found->next->prev : node->tail) = found->prev;
    found->next = found->prev = nullptr;
    found->hash_node = nullptr;
    --node->di_count;
    return 0;
}
