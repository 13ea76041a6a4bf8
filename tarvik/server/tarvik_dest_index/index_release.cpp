#include "tarvik_dest_index/index_release.h"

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

uint32_t ask_card(tarvik_di_t& di, uint32_t dest_index) {
    const uint32_t answer = tarvik_dest_index_dealloc(dest_index, &di, di.pd_info, di.oiflist_index);
    if (answer != 0) {
        TARVIK_ERROR("Failed to delete di %d hw index %d from hardware.\n", di.oiflist_index, dest_index);
    }
    return answer;
}

}  // namespace

uint32_t tarvik_release_dest_index(tarvik_di_t& di, uint32_t dest_index) {
    const uint32_t answer = ask_card(di, dest_index);
    if (answer == 0) return 0;
    unreleased[dest_index] = {di.oiflist_index, di.pd_info};
    tarvik_vell_insert_unreleased_index(dest_index, di.oiflist_index, di.pd_info);
    return answer;
}

void tarvik_retry_dest_index_releases() {
    for (auto each = unreleased.begin(); each != unreleased.end();) {
        const auto& [dest_index, was] = *each;
        // The DI itself is gone; the card gets one that carries what it was given the first time.
        tarvik_di_t bare{};
        bare.oiflist_index = was.oiflist_index;
        bare.dest_index = dest_index;
        bare.pd_info = was.pd_info;
        if (ask_card(bare, dest_index) != 0) {
            ++each;
            continue;
        }
        TARVIK_TRACE("Released hw index 0x%x of oiflist %d at last\n", dest_index, was.oiflist_index);
        tarvik_vell_delete_unreleased_index(dest_index);
        each = unreleased.erase(each);
    }
}

void tarvik_remember_unreleased_index(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info) {
    unreleased[dest_index] = {oiflist_index, pd_info};
}

bool tarvik_is_unreleased_index(uint32_t dest_index) { return unreleased.contains(dest_index); }

void tarvik_store_unreleased_indices() {
    for (const auto& [dest_index, was] : unreleased) {
        tarvik_vell_insert_unreleased_index(dest_index, was.oiflist_index, was.pd_info);
    }
}
