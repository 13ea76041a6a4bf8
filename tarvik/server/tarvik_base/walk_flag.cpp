#include "tarvik_base/walk_flag.h"

// Out of line, since the card layer and the multicast library link against these by name.
uint8_t mcast_avl_walk;

void mcast_set_avl_walk_in_progress() { mcast_avl_walk = 1; }
void mcast_clear_avl_walk_in_progress() { mcast_avl_walk = 0; }
uint8_t mcast_is_avl_walk_in_progress() { return mcast_avl_walk; }
