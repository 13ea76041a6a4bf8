// The one road by which a DI's hardware index goes back to the card. An index that the card refuses to take back is
// still allocated and programmed, so it stays reserved, in memory and in context 1's store, until a later release
// succeeds: each RID delete and each context delete offers the refused ones again.
#pragma once

#include <cstdint>

struct tarvik_di_t;

// Gives the card's answer. The DI need not outlive the call.
uint32_t tarvik_release_dest_index(tarvik_di_t& di, uint32_t dest_index);
// Offers every refused index again.
void tarvik_retry_dest_index_releases();

// The restore reserves a stored index again and remembers it here.
void tarvik_remember_unreleased_index(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info);
bool tarvik_is_unreleased_index(uint32_t dest_index);
// Stores them all again, for a store that has lost them.
void tarvik_store_unreleased_indices();
