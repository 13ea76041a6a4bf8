#include "tarvik_dest_index/di_db.h"

#include "tarvik_base/errors.h"
#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_base/order.h"

tarvik_di_tree_t* tarvik_di_index_tree;

int tarvik_di_index_compare_func(const tarvik_di_t* a, const tarvik_di_t* b) {
    return b ? compare_by(a, b, &tarvik_di_t::oiflist_index) : -1;
}

uint32_t tarvik_di_db_init() {
    tarvik_di_index_tree = avl_create<tarvik_di_tree_t>().release();
    return tarvik_di_index_tree ? 0 : tarvik_count_warning(TARVIK_ERR_DI_RESOURCE);
}

uint32_t tarvik_di_index_db_insert(tarvik_di_t* di) {
    if (!tarvik_di_index_tree || avl_insert(*tarvik_di_index_tree, di) != 0) {
        return tarvik_count_warning(TARVIK_ERR_DEST_INDEX);
    }
    TARVIK_TRACE("Inserted index %d into the tree.\n", di->oiflist_index);
    return 0;
}

uint32_t tarvik_di_insert(tarvik_di_t* di) {
    if (!di || di->oiflist_index == 0) return tarvik_count_warning(TARVIK_ERR_INVALID_DI);
    const uint32_t result = tarvik_di_index_db_insert(di);
    if (result != 0) TARVIK_ERROR("Index DB insert failed for oiflist %d\n", di->oiflist_index);
    return result;
}

tarvik_di_ptr tarvik_di_index_db_delete(uint32_t oiflist_index) {
    if (!tarvik_di_index_tree) return nullptr;
    return tarvik_di_ptr(avl_delete(*tarvik_di_index_tree, {.oiflist_index = oiflist_index}));
}

tarvik_di_t* tarvik_di_index_db_find(uint32_t oiflist_index) {
    return tarvik_di_index_tree ? avl_find(*tarvik_di_index_tree, {.oiflist_index = oiflist_index}) : nullptr;
}

tarvik_di_t* tarvik_di_index_db_first() {
    return tarvik_di_index_tree ? avl_node_data(avl_get_first(*tarvik_di_index_tree)) : nullptr;
}

tarvik_di_t* tarvik_di_index_db_next(uint32_t oiflist_index) {
    tarvik_di_t* const current = tarvik_di_index_db_find(oiflist_index);
    if (!current) return nullptr;
    TARVIK_TRACE("\nFound curr_node for index %d", oiflist_index);

    tarvik_di_t* const next = avl_node_data(avl_get_next(*tarvik_di_index_tree, &current));
    if (next) TARVIK_TRACE("\nFound next_node for index %d", oiflist_index);
    return next;
}

uint32_t tarvik_get_di_db_entry_count() {
    return tarvik_di_index_tree ? static_cast<uint32_t>(tarvik_di_index_tree->size()) : 0;
}

tarvik_di_t* tarvik_di_alloc_and_insert(const tarvik_di_t* key, const tarvik_di_next_hop_t* hops) {
    if (!key) {
        TARVIK_ERROR("Received NULL DI.\n");
        return nullptr;
    }
    tarvik_di_ptr di = tarvik_di_alloc(key->oiflist_index, hops);
    if (!di) {
        TARVIK_ERROR("Failed to allocate new DI data structure.\n");
        return nullptr;
    }
    if (tarvik_di_insert(di.get()) != 0) {
        TARVIK_ERROR("Failed to insert new DI into the hash/index tree. Deallocating the index.\n");
        return nullptr;
    }
    return di.release();
}

tarvik_di_t* tarvik_di_find_or_alloc(const tarvik_di_next_hop_t* hops, uint32_t oiflist_index, bool* is_new,
                                     bool route_type_macg) {
    if (!tarvik_di_index_tree) {
        TARVIK_ERROR("DI index DB not created.\n");
        return nullptr;
    }
    TARVIK_TRACE("Finding matching DI for oiflist_index %d\n", oiflist_index);
    tarvik_di_t* di = tarvik_di_index_db_find(oiflist_index);
    *is_new = !di;

    if (di) {
        TARVIK_TRACE("Found DI oiflist_index %d \n", oiflist_index);
    } else {
        TARVIK_TRACE("No match DI for oiflist_index %d\n", oiflist_index);
        const tarvik_di_t key{.oiflist_index = oiflist_index};
        di = tarvik_di_alloc_and_insert(&key, hops);
        if (!di) {
            TARVIK_ERROR("Failed to allocate and insert new DI for oiflist_index %d.\n", oiflist_index);
            return nullptr;
        }
        TARVIK_TRACE("Successfully allocated and inserted new DI for oiflist_index %d, route_type_macg %d\n",
                     oiflist_index, route_type_macg);
    }

    if (tarvik_platform_info.dest_index_pd_alloc)
        tarvik_platform_info.dest_index_pd_alloc(di, route_type_macg, *is_new);
    return di;
}

int tarvik_di_index_db_common_di_restore(uint32_t oiflist_index, uint32_t common_index) {
    tarvik_di_t* const di = tarvik_di_index_db_find(oiflist_index);
    if (!di) {
        TARVIK_ERROR("Restoration failed, di %d not found\n", oiflist_index);
        return -1;
    }
    if (!tarvik_di_index_db_find(common_index)) {
        TARVIK_ERROR("Restoration failed, common di %d not found\n", common_index);
        return -1;
    }
    di->common_di = common_index;
    return 0;
}
