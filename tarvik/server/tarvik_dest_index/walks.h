// Re-programming of the DIs when the world around them changes. A walk is one pass over the database and then the
// router-port DI; no failure stops it.
#pragma once

#include "tarvik_dest_index/di.h"

enum tarvik_walk_type_t : uint32_t {
    TARVIK_WALK_PORT_CHANNEL = 0,
    TARVIK_WALK_ALL = 1,
    TARVIK_WALK_VXLAN_RETRY = 2,
};

enum mcast_pc_update_type_t : uint32_t { MCAST_PC_ADD = 0, MCAST_PC_REMOVE = 1, MCAST_PC_INVALID = 2 };

// Under this role the primary DIs take the upper DVIF region; under any other but 0, the lower one.
constexpr uint32_t TWINLAG_ROLE_UPPER = 2;
constexpr uint32_t TWINLAG_ROLE_LOWER = 1;

// Starts as all zero; each event sets its own fields.
struct tarvik_di_walk_ctx_t {
    uint32_t pc_ifidx;
    uint32_t pc_layer;  // 0 is layer 2
    uint32_t mem_ifidx;
    uint32_t mem_mod;
    uint32_t update_type;
    uint8_t fab_egress_mode;     // a crossbar link changed
    uint32_t twinlag_role;       // 0 programs every DI again as it is
    uint8_t l2_oiflist_updated;  // out: a DVIF moved
};
static_assert(sizeof(tarvik_di_walk_ctx_t) == 32);

void tarvik_walk_di_tree_and_repgm_di(uint32_t walk_type, tarvik_di_walk_ctx_t* walk);
void tarvik_pgm_global_routerg(uint32_t walk_type, tarvik_di_walk_ctx_t* walk);

// The visitors.
void tarvik_walk_pgm_di_for_pc(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk);
void tarvik_walk_pgm_all_dis(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk);
void tarvik_walk_update_dvif_region(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk);
void tarvik_walk_pgm_vxlan_retry_dis(tarvik_di_t* di, tarvik_di_walk_ctx_t* walk);

// Computes the DI's module set from its hops: 0, or -1 with the set left empty. A DI without hops fails.
int tarvik_populate_dmod_in_di(tarvik_di_t* di);

// For the card layer: the port-channel change of `walk` on a hop list of its own, sub-interfaces and layer-3
// fabric-extender hops included. The three unnamed words are the layer's and are not read.
void tarvik_update_dest_index_for_pc(tarvik_di_next_hop_t* hops, uint32_t dest_index, uint32_t, uint32_t, uint32_t,
                                     uint16_t num_nhs, const tarvik_di_walk_ctx_t* walk);
