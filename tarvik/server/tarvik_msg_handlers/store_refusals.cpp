#include "tarvik_msg_handlers/store_refusals.h"

#include <set>

#include "tarvik_base/log.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_msg_handlers/di_programming.h"
#include "tarvik_vell/batch.h"

namespace {

bool is_di_file(uint32_t type) {
    return type == TARVIK_VELL_OIF || type == TARVIK_VELL_DI || type == TARVIK_VELL_VXLAN_DI ||
           type == TARVIK_VELL_DI_PD_INFO;
}

// The oiflist whose DI the record belongs to. Shared DIs and unreleased indices are keyed by their hardware index, and
// a left route by a number of its own.
std::optional<uint32_t> oiflist_of(const vell_unstorable_t& record) {
    if (!is_di_file(record.type) || record.dravo_id != TARVIK_DEFAULT_DRAVO) return std::nullopt;
    if (record.key.size() < sizeof(tarvik_vell_di_key)) return std::nullopt;
    const auto key = load<tarvik_vell_di_key>(record.key);
    const bool is_by_other = record.type == TARVIK_VELL_DI && (key.key_type == TARVIK_VELL_KEY_SHARED_DI ||
                                                               key.key_type == TARVIK_VELL_KEY_UNRELEASED_INDEX ||
                                                               key.key_type == TARVIK_VELL_KEY_LEFT_ROUTE);
    return is_by_other ? std::nullopt : std::optional(key.oiflist_index);
}

// Only a DI that routes name can go with them: the router ports and a VLAN's router-port DI carry no route of their
// own, and a shared DI belongs to the card layer's groups.
bool can_go(const tarvik_di_t& di) {
    return !is_shared(di) && di.common_di == 0 && di.oiflist_index != TARVIK_ROUTERG_OIFLIST;
}

size_t routes_on(const tarvik_di_t& di) {
    size_t routes = 0;
    for_each_user(di, [&](const tarvik_route_t& route) { routes += route.di.get() == &di ? 1 : 0; });
    return routes;
}

void report_lost(const vell_unstorable_t& record, const char* file) {
    TARVIK_ERROR("%s is full: a record with a key of %zu bytes is not stored, and a restart will not find it\n", file,
                 record.key.size());
}

void drop(uint32_t oiflist_index, const char* file) {
    const tarvik_di_t* const di = tarvik_di_index_db_find(oiflist_index);
    TARVIK_ERROR(
        "%s is full and cannot hold oiflist %u: it leaves chip and database, with dest index 0x%x and the "
        "routes on it: %zu\n",
        file, oiflist_index, di->dest_index, routes_on(*di));
    tarvik_drop_di(oiflist_index);
}

// A DI with several records that did not fit goes once; one that went before needs nothing more.
void account_for(const std::vector<vell_unstorable_t>& records) {
    std::set<uint32_t> dropped;
    for (const vell_unstorable_t& record : records) {
        const char* const file = tarvik_vell_file_name(record.type, record.dravo_id);
        const auto oiflist_index = oiflist_of(record);
        if (!oiflist_index) {
            report_lost(record, file);
            continue;
        }
        const tarvik_di_t* const di = tarvik_di_index_db_find(*oiflist_index);
        if (!di || dropped.contains(*oiflist_index)) continue;
        if (!can_go(*di)) {
            report_lost(record, file);
            continue;
        }
        dropped.insert(*oiflist_index);
        drop(*oiflist_index, file);
    }
}

}  // namespace

void tarvik_settle_store() {
    // Taking things out queues deletes, and whatever those bring the store to refuse is accounted for in turn.
    for (;;) {
        tarvik_vell_buf_settle();
        const std::vector<vell_unstorable_t> records = tarvik_vell_take_unstorable();
        if (records.empty()) return;
        account_for(records);
        tarvik_vell_buf_commit();
    }
}
