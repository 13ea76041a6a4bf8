// The DIs of deleted RIDs that the chip still forwards on, since it refused to let a route on them go. Such a DI is no
// longer its RID's: a join on the number makes a new one. It stays, reserved by its index and stored under it, until
// its routes are off; each RID delete and context delete tries again.
#pragma once

#include <cstdint>

#include "tarvik_dest_index/di.h"

// Takes the DI of the RID, and of its alternate, out of the database into the kept ones. Their routes keep them.
void tarvik_keep_retired_dis(uint32_t rid);

// Takes the routes off each kept DI once more, and retires the DIs that have none left.
void tarvik_retry_kept_dis();
// The same for as many kept pairs as a RID delete offers refused indices, going on from the last one tried: a card
// that refuses every route delete costs each RID delete the same however many have been kept.
void tarvik_retry_some_kept_dis();

// The kept DI that has the index, if it was the oiflist's; the restore puts the routes back on it.
tarvik_di_t* tarvik_find_kept_di(uint32_t oiflist_index, uint32_t dest_index);

// The restore makes a kept DI again from its record, with neither hops nor data: nothing programs it any more.
void tarvik_restore_kept_di(uint32_t dest_index, uint32_t oiflist_index, uint32_t pd_info);
// Stores them all again, for a store that has lost them.
void tarvik_store_kept_dis();
