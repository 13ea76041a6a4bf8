/*
 * Walks the trees of the database in this process and holds the counters stored in its entries
 * against what the walk finds. One pass of the auditor gives both results: a census of the context
 * visited last, and a text of complaints that grows over all contexts visited. start_over drives
 * the database through a peer instead, until context 1 is the one it has just made.
 */
#include "tests/support/audit.h"

#include "tarvik_base/linked.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/contexts.h"

namespace harness {

namespace {

struct auditor {
    void expect(const char* what, size_t count, size_t found) {
        if (count != found) complaints += standin::formatted("%s is %zu for %zu entries\n", what, count, found);
    }

    void visit(const tarvik_bd_g_entry_t& g) {
        const size_t sources = entries_of(g.s_tree).size();
        expect("num_bd_gs_entries", g.num_bd_gs_entries, sources);
        // Each source holds one reference and the group's own route one more: two sources under a
        // group that was not joined itself make 2.
        expect("ref_count", g.ref_count, sources + has_own_route(g));
        total.groups += has_own_route(g);
        total.sources += sources;
    }

    void visit(const tarvik_vlan_entry_t& vlan) {
        const size_t mac_groups = entries_of(vlan.group_tree).size();
        expect("num_bd_g_entries", vlan.num_bd_g_entries, entries_of(vlan.g_tree).size() + mac_groups);
        for (const tarvik_bd_g_entry_t* g : entries_of(vlan.g_tree)) visit(*g);
        total.groups += mac_groups;
    }

    void visit(const tarvik_rid_entry_t& rid) {
        size_t queued = 0;
        for ([[maybe_unused]] const auto& route : linked(rid.pending_q)) ++queued;
        expect("num_entries", rid.num_entries, queued);
        total.waiting += queued;
    }

    void visit(const tarvik_dravo_entry_t& context) {
        // The totals belong to one context, while the complaints go on growing.
        total = {};
        for (const tarvik_vlan_entry_t* vlan : entries_of(context.vlan_tree)) visit(*vlan);
        for (const tarvik_rid_entry_t* rid : entries_of(context.rid_tree)) visit(*rid);
        // Compared last, as total.waiting is complete once the RIDs are walked.
        expect("pending_entries", context.stats->pending_entries, total.waiting);
    }

    census total{};
    std::string complaints;
};

}  // namespace

census count_entries(uint16_t context) {
    auditor audit;
    // The context must exist, as the result is dereferenced unchecked.
    audit.visit(*tarvik_dravo_find(context));
    return audit.total;
}

std::string miscounts() {
    auditor audit;
    for (const tarvik_dravo_entry_t* context : *tarvik_dravo_tree) audit.visit(*context);
    return audit.complaints;
}

void start_over(standin::peer& peers) {
    peers.context = 1;
    if (!tarvik_dravo_find(1)) peers.create_context(1);
    std::vector<standin::record> deletes;
    // Gathered first and sent after the loop, so that the deletes do not change the tree under the
    // walk.
    for (const tarvik_di_t* di : *tarvik_di_index_tree) deletes.push_back(standin::rid_delete(di->oiflist_index));
    peers.send(deletes);

    while (!tarvik_dravo_tree->empty()) peers.delete_context((*tarvik_dravo_tree->begin())->dravo_id);
    peers.create_context(1);
    peers.take_reports();
}

}  // namespace harness
