// Tracked memory: every block is booked to an owner and a memory type.
#pragma once

#include <cstddef>
#include <cstdint>

// Null when there is no memory. The block is not zeroed.
void* mtrack_alloc(uint32_t owner, uint32_t memory_type, size_t size);

// 0 when done. A null block is ignored.
int mtrack_free(void* block);
