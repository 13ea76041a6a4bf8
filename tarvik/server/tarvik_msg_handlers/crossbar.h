// What follows a crossbar link event (the event itself: handlers.h). Both give 0.
#pragma once

#include "tarvik_base/xlink.h"
#include "tarvik_dest_index/walks.h"

// Has the fabric egress of every DI programmed again, except on the corvet family.
int32_t tarvik_handle_fabrin_oir_event(uint16_t dravo_id, bool is_add);
int32_t tarvik_reprogram_all_oiflist(tarvik_di_walk_ctx_t* walk);

void tarvik_dump_xlink(const tarvik_xlink_info_t* link);
