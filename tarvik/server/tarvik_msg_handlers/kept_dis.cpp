#include "tarvik_msg_handlers/kept_dis.h"

#include <algorithm>
#include <vector>

#include "tarvik_dest_index/di_db.h"
#include "tarvik_dest_index/index_release.h"
#include "tarvik_history/adders.h"
#include "tarvik_msg_handlers/di_programming.h"
#include "tarvik_msg_handlers/rid_routes.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_vell/di_records.h"

bool tarvik_is_retrying_kept;

namespace {

constexpr uint32_t retired_kept_marker = 1390;

// A primary and its alternate stay together: the card may remap the one to the other.
struct kept_pair_t {
    tarvik_di_ptr di;
    tarvik_di_ptr alt_di;
};

std::vector<kept_pair_t> kept;

// Only an index that the allocator handed out could go to another list.
bool is_reserved(const tarvik_di_t& di) {
    return di.dest_index != 0 && di.dest_index != TARVIK_NO_DEST_INDEX && di.dest_index != tarvik_get_null_dest_index();
}

void store(const tarvik_di_t* di) {
    if (di && is_reserved(*di)) tarvik_vell_insert_kept_di(di->dest_index, di->oiflist_index, di->pd_info);
}

tarvik_di_ptr keep(uint32_t oiflist_index) {
    tarvik_di_ptr di = tarvik_di_index_db_delete(oiflist_index);
    if (!di) return di;
    // Whatever names it only as its alternate loses that now, as for a DI that goes.
    end_alternate_use(*di);
    tarvik_vell_delete_di(di.get());
    store(di.get());
    return di;
}

void retire(tarvik_di_ptr di) {
    if (!di) return;
    TARVIK_TRACE("Deleting kept dest index %d of oiflist %d from hw.\n", di->dest_index, di->oiflist_index);
    TARVIK_L2_OIFLIST_BT_ADD_REC(di.get(), TARVIK_BT_OIFLIST_DELETE, retired_kept_marker);
    if (is_reserved(*di)) {
        tarvik_vell_delete_kept_di(di->dest_index);
        tarvik_release_dest_index(*di, di->dest_index);
    }
}

// A kept alternate whose number has no alternate in the database may still be the remap of that number's primary.
bool is_unmapped(const tarvik_di_t* di) {
    if (!di || (di->oiflist_index & TARVIK_ALT_RID_BIT) == 0) return true;
    return tarvik_di_index_db_find(di->oiflist_index) || tarvik_unmap_primary_of(di->oiflist_index);
}

}  // namespace

void tarvik_keep_retired_dis(uint32_t rid) {
    kept_pair_t pair{keep(rid), keep(rid | TARVIK_ALT_RID_BIT)};
    if (pair.di || pair.alt_di) kept.push_back(std::move(pair));
}

namespace {

// The next pair that a bounded retry tries.
size_t next_to_retry;

// Gives whether the pair was retired.
bool retry(kept_pair_t& pair) {
    const bool is_free = take_off_routes_on(pair.di.get(), pair.alt_di.get());
    if (!is_free || !is_unmapped(pair.di.get()) || !is_unmapped(pair.alt_di.get())) return false;
    // The primary's own unmap may have been refused when the pair was kept, and the card keeps an index that a remap
    // names: the null index, which is never given back, would name the alternate's for good.
    if (pair.di && pair.alt_di && !tarvik_unmap_index_of(*pair.di)) return false;
    retire(std::move(pair.di));
    retire(std::move(pair.alt_di));
    return true;
}

void retry_in_turn(size_t count) {
    const bool was_retrying = std::exchange(tarvik_is_retrying_kept, true);
    for (count = std::min(count, kept.size()); count > 0 && !kept.empty(); --count) {
        if (next_to_retry >= kept.size()) next_to_retry = 0;
        const auto each = kept.begin() + static_cast<ptrdiff_t>(next_to_retry);
        if (retry(*each)) {
            kept.erase(each);
        } else {
            ++next_to_retry;
        }
    }
    tarvik_is_retrying_kept = was_retrying;
}

}  // namespace

void tarvik_retry_kept_dis() { retry_in_turn(kept.size()); }

void tarvik_retry_some_kept_dis() { retry_in_turn(TARVIK_RELEASE_OFFERS_PER_RID_DELETE); }

tarvik_di_t* tarvik_find_kept_di(uint32_t oiflist_index, uint32_t dest_index) {
    for (const kept_pair_t& pair : kept) {
        for (tarvik_di_t* const di : {pair.di.get(), pair.alt_di.get()}) {
            if (di && di->oiflist_index == oiflist_index && di->dest_index == dest_index) return di;
        }
    }
    return nullptr;
}

void tarvik_restore_kept_di(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info) {
    tarvik_di_ptr di = tarvik_di_alloc(oiflist_index, nullptr);
    if (!di) return TARVIK_ERROR("No memory for kept di 0x%x of oiflist %d\n", dest_index, oiflist_index);
    di->dest_index = dest_index;
    di->pd_info = pd_info;
    const uint32_t primary = oiflist_index & ~TARVIK_ALT_RID_BIT;
    for (kept_pair_t& pair : kept) {
        tarvik_di_ptr& place = (oiflist_index & TARVIK_ALT_RID_BIT) != 0 ? pair.alt_di : pair.di;
        const tarvik_di_t* const other = pair.di ? pair.di.get() : pair.alt_di.get();
        if (!place && (other->oiflist_index & ~TARVIK_ALT_RID_BIT) == primary) {
            place = std::move(di);
            return;
        }
    }
    kept.push_back((oiflist_index & TARVIK_ALT_RID_BIT) != 0 ? kept_pair_t{nullptr, std::move(di)}
                                                             : kept_pair_t{std::move(di), nullptr});
}

void tarvik_store_kept_dis() {
    for (const kept_pair_t& pair : kept) {
        store(pair.di.get());
        store(pair.alt_di.get());
    }
}
