#include "tarvik_dest_index/dvif.h"

#include "platform/ports.h"
#include "tarvik_base/log.h"

void tarvik_di_update_dvif(tarvik_di_t& di, uint16_t dvif) {
    for (tarvik_di_next_hop_t& hop : hops_of(di)) {
        if (hop.fab_port != 0) hop.dvif = dvif;
    }
}

void tarvik_alt_di_update_dvif(tarvik_di_t& alt_di, uint16_t alt_dvif, uint16_t dvif) {
    for (tarvik_di_next_hop_t& hop : hops_of(alt_di)) {
        if (hop.fab_port == 0) continue;
        const bool spans_pair = olvan_query_is_ifindex_twinport(PORTS_DRAVO, hop.fab_port);
        if (spans_pair) TARVIK_TRACE("fab_port 0x%x is AA satlink RimPo\n", hop.fab_port);
        hop.dvif = spans_pair ? dvif : alt_dvif;
    }
}
