/*
 * Tells one story in three bundles: joins, then changes to what they made, then departures. The
 * text is parsed on demand, and the record form adds two directly built records to the last
 * bundle.
 */
#include "tests/support/scenario.h"

#include <sstream>

#include "standin/ctl/update_lines.h"

namespace harness {

namespace {

// RIDs are shared on purpose of the later lines: RID 1 serves VLANs 10 and 11, and RID 4 serves
// two group routes and one MAC route.
constexpr const char* arrivals = R"(
    router-ports ports eth1/48,lag8
    join vlan 10 group 239.1.1.1 rid 1 ports eth1/1,eth2/1,lag7
    join vlan 10 group 239.1.1.1 source 10.0.0.1 rid 2 ports eth1/2 fabric-port lag9 dvif 4 alt-rid 0x80000002 alt-ports eth1/3
    join vlan 10 group 239.1.1.2 source 10.0.0.1 rid 3 ports eth2/4
    join vlan 10 group 239.1.1.3 rid 4 ports eth1/5 wait
    join vlan 10 group 239.1.1.3 source 10.0.0.2 rid 4 ports eth1/5 wait
    join vlan 11 group 239.1.1.1 rid 1 ports eth1/1,eth2/1,lag7
    join vlan 12 group 239.1.1.1 rid 5 ports eth1/6 wait
    join vlan 20 mac 01:00:5e:01:01:01 rid 6 ports eth1/7 pim
    join vlan 20 mac 01:00:5e:01:01:02 rid 7 ports eth1/8,nve1 vxlan 20
    join vlan 20 mac 01:00:5e:01:01:03 rid 4 ports eth1/5 pim wait
    join vlan 21 mac 01:00:5e:01:01:01 rid 6 ports eth1/7 pim
    join vlan 22 mac 01:00:5e:01:01:01 rid 5 ports eth1/6 pim wait
)";

constexpr const char* changes = R"(
    rid-update rid 4 dvif 5
    join vlan 10 group 239.1.1.1 rid 8 old-rid 1 ports eth1/9
    join vlan 20 mac 01:00:5e:01:01:03 rid 6 old-rid 4 ports eth1/7 pim
    member-add lag lag7 port eth1/10
    member-remove lag lag9 port eth1/9
    svi-move vlan 10 from 1 to 2
    region role 1
)";

// The RID deletes come last, when no route here uses them: RID 1 lost one route to RID 8 and one
// to the disabling of VLAN 11, RID 4 one to RID 6 and two to the leaves above.
constexpr const char* departures = R"(
    leave vlan 10 group 239.1.1.3 rid 4
    leave vlan 10 group 239.1.1.3 source 10.0.0.2 rid 4
    leave vlan 20 mac 01:00:5e:01:01:01 rid 6 pim
    disable vlan 11
    mac-disable vlan 21
    rid-delete rid 1
    rid-delete rid 4
)";

}  // namespace

std::vector<standin::record> records_of(const std::string& lines) {
    std::istringstream text(lines);
    return standin::parse_updates(text);
}

std::vector<std::string> every_record_type_lines() { return {arrivals, changes, departures}; }

std::vector<std::vector<standin::record>> every_record_type() {
    std::vector<std::vector<standin::record>> bundles;
    for (const std::string& lines : every_record_type_lines()) bundles.push_back(records_of(lines));
    // The two types that have no line of their own.
    bundles.back().push_back({TARVIK_ROUTERG_DELETE, standin::router_ports({standin::eth(1, 48)}).value});
    // VLAN 12 has one route, the waiting one of RID 5, which VLAN 22 still uses afterwards.
    bundles.back().push_back({TARVIK_ROUTE_DISABLE, standin::disable(12).value});
    return bundles;
}

}  // namespace harness
