// Tells the card layer and the multicast library that destination indices are being re-programmed in bulk.
#pragma once

#include <cstdint>

extern uint8_t mcast_avl_walk;

void mcast_set_avl_walk_in_progress();
void mcast_clear_avl_walk_in_progress();
uint8_t mcast_is_avl_walk_in_progress();

// Holds the flag for a scope.
struct walk_in_progress_t {
    walk_in_progress_t() { mcast_set_avl_walk_in_progress(); }
    ~walk_in_progress_t() { mcast_clear_avl_walk_in_progress(); }
    walk_in_progress_t(const walk_in_progress_t&) = delete;
    walk_in_progress_t& operator=(const walk_in_progress_t&) = delete;
};
