// The one road by which a DI's hardware index goes back to the card. An index that the card refuses to take back is
// still allocated and programmed, so it stays reserved, in memory and in context 1's store, until a later release
// succeeds: each context delete offers all the refused ones again, and each RID delete a few of them in turn. The
// first refusal of an index is logged, the later ones only traced.
#pragma once

#include <cstddef>
#include <cstdint>

struct tarvik_di_t;

// Gives the card's answer. The DI need not outlive the call.
uint32_t tarvik_release_dest_index(tarvik_di_t& di, uint32_t dest_index);
// Offers every refused index again, round after round while one goes back.
void tarvik_retry_dest_index_releases();
// Offers that many, or all when fewer wait, going on from the last one offered: a card that refuses every release
// costs each RID delete the same however many have been refused, and yet each index is offered in its turn.
constexpr size_t TARVIK_RELEASE_OFFERS_PER_RID_DELETE = 4;
void tarvik_retry_some_dest_index_releases();

// The restore reserves a stored index again and remembers it here.
void tarvik_remember_unreleased_index(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info);
bool tarvik_is_unreleased_index(uint32_t dest_index);
// Stores them all again, for a store that has lost them.
void tarvik_store_unreleased_indices();
