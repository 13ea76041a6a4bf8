#include "tarvik_dest_index/index_release.h"

#include <algorithm>
#include <map>

#include "tarvik_base/log.h"
#include "tarvik_base/operations.h"
#include "tarvik_dest_index/di.h"
#include "tarvik_vell/di_records.h"

namespace {

struct unreleased_t {
    uint32_t oiflist_index;
    uint32_t pd_info;
};

// By index. A plain map, since nothing may make an index whose release was refused forget it.
std::map<uint32_t, unreleased_t> unreleased;
// The offers go round the map from here, so that every index is offered in its turn however few go at once.
uint32_t last_offered;

uint32_t ask_card(tarvik_di_t& di, uint32_t dest_index) {
    return tarvik_dest_index_dealloc(dest_index, &di, di.pd_info, di.oiflist_index);
}

// Gives whether the card took the index back at last. A refusal was logged the first time, so it is only traced.
bool offer_again(uint32_t dest_index, const unreleased_t& was) {
    // The DI itself is gone; the card gets one that carries what it was given the first time.
    tarvik_di_t bare{};
    bare.oiflist_index = was.oiflist_index;
    bare.dest_index = dest_index;
    bare.pd_info = was.pd_info;
    if (ask_card(bare, dest_index) != 0) {
        TARVIK_TRACE("Hw index 0x%x of oiflist %d is refused again\n", dest_index, was.oiflist_index);
        return false;
    }
    TARVIK_TRACE("Released hw index 0x%x of oiflist %d at last\n", dest_index, was.oiflist_index);
    tarvik_vell_delete_unreleased_index(dest_index);
    return true;
}

void offer_in_turn(size_t count) {
    auto each = unreleased.upper_bound(last_offered);
    for (count = std::min(count, unreleased.size()); count > 0; --count) {
        if (each == unreleased.end()) each = unreleased.begin();
        last_offered = each->first;
        each = offer_again(each->first, each->second) ? unreleased.erase(each) : std::next(each);
    }
}

}  // namespace

uint32_t tarvik_release_dest_index(tarvik_di_t& di, uint32_t dest_index) {
    const uint32_t answer = ask_card(di, dest_index);
    if (answer == 0) {
        // Once back, the index is the next list's: an earlier refusal of it must not be offered again.
        if (unreleased.erase(dest_index) != 0) tarvik_vell_delete_unreleased_index(dest_index);
        return 0;
    }
    if (unreleased.insert_or_assign(dest_index, unreleased_t{di.oiflist_index, di.pd_info}).second) {
        TARVIK_ERROR("Failed to delete di %d hw index %d from hardware.\n", di.oiflist_index, dest_index);
    }
    tarvik_vell_insert_unreleased_index(dest_index, di.oiflist_index, di.pd_info);
    return answer;
}

// An index that goes back takes its own remap with it, which may have been what kept another: the offers go round
// again until a round takes none.
void tarvik_retry_dest_index_releases() {
    for (size_t before = 0; !unreleased.empty() && unreleased.size() != before;) {
        before = unreleased.size();
        offer_in_turn(before);
    }
}

void tarvik_retry_some_dest_index_releases() { offer_in_turn(TARVIK_RELEASE_OFFERS_PER_RID_DELETE); }

void tarvik_remember_unreleased_index(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info) {
    unreleased[dest_index] = {oiflist_index, pd_info};
}

bool tarvik_is_unreleased_index(uint32_t dest_index) { return unreleased.contains(dest_index); }

void tarvik_store_unreleased_indices() {
    for (const auto& [dest_index, was] : unreleased) {
        tarvik_vell_insert_unreleased_index(dest_index, was.oiflist_index, was.pd_info);
    }
}
