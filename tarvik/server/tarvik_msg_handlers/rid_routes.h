// The routes installed on a RID's DIs, which a RID delete takes off chip, database and store before the DIs go.
#pragma once

struct tarvik_di_t;

// Each route that names either DI goes in its own context, as a leave would take it; a group that has sources keeps
// them. The current context is current again afterwards. Either DI may be null.
void take_off_routes_on(const tarvik_di_t* di, const tarvik_di_t* alt_di);
