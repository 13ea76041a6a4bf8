// Loses each stored record in turn, erased or with a damaged value, before a restart. Whatever cannot come back, the
// chip forwards no route to the ports of a list that it was not joined on: not after the restart, not once a new list
// takes the lowest free index, and once the distributor has taken everything apart chip, allocator and store hold
// what a fresh create holds.

#include <random>

#include "tests/support/sweep.h"

namespace harness {
namespace {

enum class loss { erased, damaged };

struct record_loss {
    const char* card;
    vell_type file;
    loss how;
};

std::string name_of(const TestParamInfo<record_loss>& each) {
    std::string name = formatted("%s_records_of_file_%u_on_%s", each.param.how == loss::erased ? "erased" : "damaged",
                                 each.param.file, each.param.card);
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

std::ostream& operator<<(std::ostream& out, const record_loss& each) {
    return out << (each.how == loss::erased ? "erased" : "damaged") << " records of file " << each.file << " on "
               << each.card;
}

// Flooding routes of both contexts, installed by the host, beside the failure sweep's first bundles: every type of
// record, alternates and waiting routes included.
constexpr uint16_t flooded_vlan = 10;
constexpr uint32_t first_flooding_rid = 2;
constexpr uint32_t second_flooding_rid = 31;

// A list that the restart has not seen, which takes the lowest index that nothing reserves.
constexpr const char* new_list = "join vlan 30 group 239.30.0.1 rid 60 ports eth1/44\n";

story record_loss_story() {
    const std::string first = every_record_type_lines().front();
    story told;
    told.acts = {{act::create, 1, {}},
                 {act::create, 2, {}},
                 {act::bundle, 1, records_of(first)},
                 {act::bundle, 2, records_of(second_context)},
                 {act::retry, 1, {}},
                 {act::flood, 1, {}, flooded_vlan, first_flooding_rid},
                 {act::flood, 2, {}, flooded_vlan, second_flooding_rid},
                 {act::bundle, 1, records_of(new_list)}};
    context_story in_first;
    in_first.add(first);
    in_first.add(new_list);
    context_story in_second;
    in_second.add(second_context);
    told.end = {{act::bundle, 2, in_second.take_apart(false)},
                {act::bundle, 1, in_first.take_apart(true)},
                {act::erase, 2, {}},
                {act::erase, 1, {}},
                {act::create, 1, {}}};
    return told;
}

// Every byte changes, the same way in every run: the record keeps its length.
byte_buffer damaged(bytes value, uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> flip(1, UINT8_MAX);
    byte_buffer changed(value.begin(), value.end());
    for (uint8_t& each : changed) each ^= static_cast<uint8_t>(flip(random));
    return changed;
}

bool is_flooding_record(uint32_t service_id, bytes key) {
    const bool is_route_file =
        service_id == vell_service_id(TARVIK_VELL_SNOOP, 1) || service_id == vell_service_id(TARVIK_VELL_SNOOP, 2);
    if (!is_route_file || key.size() != sizeof(tarvik_vell_snoop_key)) return false;
    const auto route = load<tarvik_vell_snoop_key>(key);
    return route.group == 0 && route.source == 0;
}

std::string hex(bytes key) {
    std::string text;
    for (const uint8_t each : key) text += formatted("%02x", each);
    return text;
}

class RecordLossSweep : public Sweep, public WithParamInterface<record_loss> {
protected:
    void SetUp() override {
        story_ = record_loss_story();
        set_up(GetParam().card);
        // The story learnt where the new list's route forwards to; each life tells it without that list.
        joined_later_ = story_.acts.back();
        story_.acts.pop_back();
        // The card gives a new id where the record of one is lost.
        if (GetParam().file == TARVIK_VELL_PROXY_NH_ID) compared_by_keys_.insert(vell_service_id(GetParam().file, 1));
    }

    // The records of the swept file in both contexts, as the story leaves them.
    std::vector<std::pair<uint32_t, byte_buffer>> records_told() {
        EXPECT_EQ(tell_whole_story(), NOTHING_FAILED);
        const store_view told = store();
        std::vector<std::pair<uint32_t, byte_buffer>> found;
        for (const uint16_t context : {uint16_t{1}, uint16_t{2}}) {
            const uint32_t service_id = vell_service_id(GetParam().file, context);
            for (const auto& [key, value] : records_in(told, service_id)) found.emplace_back(service_id, key);
            if (GetParam().file == TARVIK_VELL_DRAVO) break;  // one file for all contexts
        }
        return found;
    }

    int tell_whole_story() {
        acts_done() = 0;
        return life([&] {
            first_start();
            return verdict_on(tell_story("in the story"), false);
        });
    }

    void lose(uint32_t service_id, const byte_buffer& key, uint32_t seed) {
        if (GetParam().how == loss::erased) return erase(service_id, key);
        const stored_records file = records_in(store(), service_id);
        put(service_id, key, damaged(file.at(key), seed));
    }

    int restart_without_it() {
        return life([&] {
            start();
            std::string complaints = unsound("after the restart");
            perform(joined_later_);
            complaints += unsound("after a join of a new list");
            complaints += take_apart("after the take-apart");
            return verdict_on(complaints, false);
        });
    }

private:
    act joined_later_;
};

std::vector<record_loss> every_loss() {
    std::vector<record_loss> all;
    for (const loss how : {loss::erased, loss::damaged}) {
        for (const char* card : {"line", "corvet-line", "k5z", "fabric", "pelmo2"}) {
            for (const vell_type file :
                 {TARVIK_VELL_DRAVO, TARVIK_VELL_SNOOP, TARVIK_VELL_PENDING, TARVIK_VELL_STATIC_MAC,
                  TARVIK_VELL_PENDING_MAC, TARVIK_VELL_HG, TARVIK_VELL_OIF, TARVIK_VELL_DI, TARVIK_VELL_PROXY_NH_ID,
                  TARVIK_VELL_GLOBAL, TARVIK_VELL_VXLAN_DI, TARVIK_VELL_MET, TARVIK_VELL_DI_PD_INFO,
                  TARVIK_VELL_VXLAN_ENCAP, TARVIK_VELL_VXLAN_VLAN_DB}) {
                all.push_back({card, file, how});
            }
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(, RecordLossSweep, ValuesIn(every_loss()), name_of);

TEST_P(RecordLossSweep, BeforeARestart) {
    const auto records = records_told();
    if (records.empty()) GTEST_SKIP() << "the story stores nothing in this file on this card";
    for (size_t ordinal = 0; ordinal < records.size(); ++ordinal) {
        const auto& [service_id, key] = records[ordinal];
        // Nothing names a flooding route whose record is lost, so nothing takes it off: it forwards to its own list's
        // ports on the index that the list's DI keeps, and to the next list's once the DI goes. The README says so.
        if (GetParam().how == loss::erased && is_flooding_record(service_id, key)) continue;
        SCOPED_TRACE(formatted("record %zu of service 0x%x, key %s", ordinal, service_id, hex(key).c_str()));
        ASSERT_EQ(tell_whole_story(), NOTHING_FAILED);
        lose(service_id, key, static_cast<uint32_t>(service_id * 1000 + ordinal));
        EXPECT_EQ(restart_without_it(), NOTHING_FAILED);
    }
}

}  // namespace
}  // namespace harness
