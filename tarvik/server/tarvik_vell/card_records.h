// The records of the card's own resources, queued for context 1's files. A brix card writes none.
#pragma once

#include "tarvik_base/xlink.h"

// A link is known by its unit and the low byte of its number.
void tarvik_vell_insert_hg(tarvik_xlink_info_t link);
void tarvik_vell_delete_hg(uint8_t unit, uint8_t port);

// Both proxy next-hop ids of every ASIC.
void tarvik_vell_insert_proxy_nh_id();
void tarvik_vell_insert_proxy_nh_egr_encap_id(uint8_t asic, bool is_egress, uint8_t num_asics);
