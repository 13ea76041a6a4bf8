// Virtual interfaces and ports of DIs.
//
// With a dual-switch pair the DVIFs fall into two regions. A RID's DI and its alternate DI use opposite ones.
#pragma once

#include "tarvik_dest_index/di.h"

constexpr uint16_t TARVIK_DVIF_UPPER_REGION = 0x800;

constexpr uint16_t in_other_region(uint16_t dvif) {
    return dvif < TARVIK_DVIF_UPPER_REGION ? dvif | TARVIK_DVIF_UPPER_REGION : dvif % TARVIK_DVIF_UPPER_REGION;
}

// Both change the fabric-extender hops only. A hop whose fabric port spans the pair is the same in either DI.
void tarvik_di_update_dvif(tarvik_di_t& di, uint16_t dvif);
void tarvik_alt_di_update_dvif(tarvik_di_t& alt_di, uint16_t alt_dvif, uint16_t dvif);

// All DIs share the one layer-2 multicast virtual port.
constexpr uint16_t tarvik_return_shared_dvp() { return 0x3f96; }
inline void tarvik_allocate_dvp_for_di(tarvik_di_t& di) { di.dvp = tarvik_return_shared_dvp(); }
