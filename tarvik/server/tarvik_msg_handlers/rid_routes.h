// The routes on a RID's DIs, which a RID delete takes off chip, database and store before the DIs go.
#pragma once

struct tarvik_di_t;

// Each route that sends its traffic to either DI goes in its own context, as a leave would take it; a group that has
// sources keeps them. So does each flooding route of the DIs' RIDs. A route that the chip does not let go stays, with
// its entry and record, on its DIs. Gives whether every route went. The current context is current again afterwards.
// Either DI may be null.
bool take_off_routes_on(const tarvik_di_t* di, const tarvik_di_t* alt_di);

// The routes that name the DI only as their alternate keep their own RID, DI and index, and go on without an
// alternate; so do the routes that wait with its RID as their alternate, in every context.
void end_alternate_use(const tarvik_di_t& di);
