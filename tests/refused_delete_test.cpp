// A chip that refuses to delete a route: the route stays in database and store, so that the next leave, RID delete
// or disable takes it off, in this life or the next.

#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// Joins one route, makes the chip refuse its delete once and compares chip, database and store
// before and after a second try. The route_kind constants hold the lines to send and the name to
// look up, every_case crosses them with the ways of deleting, and line_of turns a way into a line.
// A case without a restart retries in the same life; one with a restart retries in a second life,
// which has to bring the route back from the store first. Either way a last start has to find
// nothing left.
struct route_kind {
    const char* name;
    route_name route;
    std::string join;
    std::string leave;
    // Of this VLAN, then of all.
    std::string disable;
    std::string disable_all;
    bool is_mac;
};

const route_kind group{"group",
                       {10, "239.1.1.1"},
                       "join vlan 10 group 239.1.1.1 rid 5 ports eth1/1",
                       "leave vlan 10 group 239.1.1.1 rid 5",
                       "disable vlan 10",
                       "disable",
                       false};
const route_kind source{"source",
                        {10, "239.1.1.1", "10.0.0.9"},
                        "join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5 ports eth1/1",
                        "leave vlan 10 group 239.1.1.1 source 10.0.0.9 rid 5",
                        "disable vlan 10",
                        "disable",
                        false};
const route_kind mac_group{"mac_group",
                           {10, "01:00:5e:01:02:03"},
                           "join vlan 10 mac 01:00:5e:01:02:03 rid 5 ports eth1/1 pim",
                           "leave vlan 10 mac 01:00:5e:01:02:03 rid 5 pim",
                           "mac-disable vlan 10",
                           "mac-disable",
                           true};

// Ways to take a route off. The same values serve the refused try and the retry; for disable,
// line_of sends a different line to each.
enum class road { leave, rid_delete, disable };

// The kind points at a constant of this namespace, which lives as long as the program, so copies
// of a case stay valid.
struct refusal_case {
    const route_kind* kind;
    road refused;
    road retry;
    bool restarts_between;
};

std::string name_of(road each) {
    return each == road::leave ? "leave" : each == road::rid_delete ? "rid_delete" : "disable";
}

// GoogleTest wants unique names of letters, digits and underscores, so all four fields go in:
// source_leave_then_disable_after_a_restart.
std::string name_of(const refusal_case& each) {
    return formatted("%s_%s_then_%s%s", each.kind->name, name_of(each.refused).c_str(), name_of(each.retry).c_str(),
                     each.restarts_between ? "_after_a_restart" : "");
}
// GoogleTest finds this overload by the argument's type and prints the name in place of the raw
// bytes.
void PrintTo(const refusal_case& each, std::ostream* out) { *out << name_of(each); }

// The RID delete's own refusals are another road's. A MAC group's RID delete on a line card without a VXLAN VLAN
// leaves its routes alone, so it finishes nothing here.
std::vector<refusal_case> every_case() {
    std::vector<refusal_case> cases;
    // Group and source give 2 refusals x 3 retries x 2 restarts = 12 cases each, the MAC group
    // without RID delete 2 x 2 x 2 = 8, so 32 in all.
    for (const route_kind* kind : {&group, &source, &mac_group}) {
        for (const road refused : {road::leave, road::disable}) {
            for (const road retry : {road::leave, road::rid_delete, road::disable}) {
                if (kind->is_mac && retry == road::rid_delete) continue;
                for (const bool restarts : {false, true}) cases.push_back({kind, refused, retry, restarts});
            }
        }
    }
    return cases;
}

class RefusedDelete : public Embedded, public WithParamInterface<refusal_case> {
protected:
    const route_kind& kind() { return *GetParam().kind; }

    // A refused disable names the VLAN ("disable vlan 10") and its retry does not ("disable"), so
    // both forms get tested. The RID delete needs no line per kind, as all three join with RID 5.
    std::string line_of(road each, bool is_retry) {
        if (each == road::leave) return kind().leave;
        if (each == road::rid_delete) return "rid-delete rid 5";
        return is_retry ? kind().disable_all : kind().disable;
    }

    bool has_entry() {
        const route_name& route = kind().route;
        if (kind().is_mac) return tarvik_lookup_bd_group_entry(1, 10, tarvik_mac_addr(mac(route.group)));
        if (route.source != "*") return tarvik_lookup_bd_gs_entry(1, 10, ip(route.group), ip(route.source));
        const tarvik_bd_g_entry_t* const g = tarvik_lookup_bd_g_entry(1, 10, ip(route.group));
        // The group's entry alone is not enough: it must also have a route of its own.
        return g && has_own_route(*g);
    }

    // For a MAC group any static MAC record counts, as a case joins a single route. Otherwise the
    // exact key must be there, with source 0 standing for "*".
    bool has_record() {
        if (kind().is_mac) return !store().records(TARVIK_VELL_STATIC_MAC).empty();
        const uint32_t from = kind().route.source == "*" ? 0 : ip(kind().route.source);
        return store()
            .records(TARVIK_VELL_SNOOP)
            .contains(buffer_of(tarvik_vell_snoop_key{10, ip(kind().route.group), from}));
    }

    void expect_kept() {
        EXPECT_EQ(chip().to(kind().route), "eth1/1");
        EXPECT_THAT(chip().findings, IsEmpty());
        EXPECT_TRUE(has_entry());
        EXPECT_TRUE(has_record());
    }

    // The VLAN's entry must go too, since the case's route was the only one in VLAN 10.
    void expect_nothing_left() {
        const chip_view now = chip();
        EXPECT_THAT(now.routes, IsEmpty());
        EXPECT_THAT(now.findings, IsEmpty());
        // The line card keeps a MAC group's RID, and its index, for want of a VXLAN VLAN.
        if (!kind().is_mac) {
            EXPECT_EQ(now.indices_in_use, 0);
        }
        EXPECT_EQ(store().route_records(), 0);
        EXPECT_EQ(tarvik_lookup_dravo_vlan_entry(1, 10), nullptr);
    }

    // The setting is read for this start alone: it goes back to stateful at once, so that the
    // later start() restores what this life stored.
    void start_stateless() {
        set_setting("TARVIK_RESTART", "stateless");
        start();
        set_setting("TARVIK_RESTART", "stateful");
        peers().create_context(1);
    }

    void retry_and_take_apart() {
        send(line_of(GetParam().retry, true));
        // This gives back the RID's index, which expect_nothing_left counts. When the retry was
        // the RID delete itself, it is simply sent twice.
        if (!kind().is_mac) send("rid-delete rid 5");
        expect_nothing_left();
    }
};

INSTANTIATE_TEST_SUITE_P(, RefusedDelete, ValuesIn(every_case()), [](const auto& each) { return name_of(each.param); });

TEST_P(RefusedDelete, KeepsTheRouteUntilTheNextTry) {
    earlier_life([&] {
        start_stateless();
        send(kind().join);
        // Armed after the join, so that the refusal meets the delete and not the programming of
        // the route.
        fail(fault::chip_request);
        send(line_of(GetParam().refused, false));
        EXPECT_TRUE(stop_failing(fault::chip_request));
        EXPECT_THAT(take_log(), ContainsRegex("Hw delete .* failed"));
        expect_kept();
        if (!GetParam().restarts_between) retry_and_take_apart();
    });
    if (GetParam().restarts_between) {
        // The first check shows that the restart restored the route; without it the retry might
        // have nothing to delete.
        earlier_life([&] {
            start();
            expect_kept();
            retry_and_take_apart();
        });
    }
    // A record that the retry had left in the store would bring the route back here.
    start();
    expect_nothing_left();
}

// Nothing can name a route once its context is gone, so the context's delete asks the chip once more.
void PrintTo(const route_kind* each, std::ostream* out) { *out << each->name; }

// The parameter is a pointer, which the PrintTo above turns into a name instead of an address.
class RefusedContextDelete : public Embedded, public WithParamInterface<const route_kind*> {};

INSTANTIATE_TEST_SUITE_P(, RefusedContextDelete, Values(&group, &source, &mac_group),
                         [](const auto& each) { return std::string(each.param->name); });

TEST_P(RefusedContextDelete, LeavesNoRouteOnTheChip) {
    set_setting("TARVIK_RESTART", "stateless");
    start();
    peers().create_context(1);
    peers().create_context(2);
    peers().context = 2;
    send(GetParam()->join);
    fail(fault::chip_request);
    // One request is refused, so the route goes with the second one that this delete makes.
    peers().delete_context(2);
    EXPECT_TRUE(stop_failing(fault::chip_request));
    // Context 2 no longer exists, so the RID delete has to be sent in context 1.
    peers().context = 1;
    send("rid-delete rid 5");
    const chip_view now = chip();
    EXPECT_THAT(now.routes, IsEmpty());
    EXPECT_THAT(now.findings, IsEmpty());
}

}  // namespace
}  // namespace harness
