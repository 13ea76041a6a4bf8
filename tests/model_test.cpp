// Random traffic against a plain map of what should be forwarded, across restarts and SIGKILL, on every card.

#include <regex>
#include <sstream>

#include "standin/common/run_folder.h"
#include "tarvik_msg_handlers/answers.h"
#include "tests/support/card_calls.h"
#include "tests/support/distributor.h"
#include "tests/support/fixtures.h"
#include "tests/support/sweep.h"

namespace harness {
namespace {

struct trial {
    const char* card;
    uint32_t seed;
    bool keeps_groups = false;  // the card keeps the (*, G)s that are left, flooding on them
};

std::string name_of(const TestParamInfo<trial>& each) {
    std::string name =
        formatted("%s_seed_%u%s", each.param.card, each.param.seed, each.param.keeps_groups ? "_keeping_groups" : "");
    return test_name(name);
}

// The MAC groups of L3 VLANs, which a fabric module's card layer adds and deletes itself, in context 1.
class fabric_groups {
public:
    struct update {
        route_name name;
        std::vector<uint32_t> ports;
        bool is_delete;
    };

    fabric_groups(uint32_t seed, const card_kind& card) : random_(seed), card_(card) {}

    // Adds a group, adds it again with the same or other ports, or deletes it.
    update next() {
        const auto vlan = static_cast<uint16_t>(40 + random_() % 2);
        const route_name name{vlan, formatted("01:00:5e:02:00:%02x", static_cast<unsigned>(1 + random_() % 2))};
        if (groups_.contains(name) && random_() % 3 == 0) return forget(name);
        static constexpr uint32_t ports[] = {eth(1, 5), eth(2, 5), eth(3, 5)};
        std::vector<uint32_t> to{ports[random_() % 3]};
        if (random_() % 2 == 0) to.push_back(ports[random_() % 3]);
        groups_[name] = to;
        last_ = {name, to, false};
        return last_;
    }

    void clear() { groups_.clear(); }

    // The last add again, as the card layer makes it after a restart that came before the chip had answered it.
    std::optional<update> again() const {
        const auto found = groups_.find(last_.name);
        if (found == groups_.end() || found->second != last_.ports) return std::nullopt;
        return last_;
    }

    std::vector<update> deletes() {
        std::vector<update> all;
        while (!groups_.empty()) all.push_back(forget(groups_.begin()->first));
        return all;
    }

    void add_expected(forwarding& routes) const {
        for (const auto& [name, ports] : groups_) routes[name] = card_.destinations(ports);
    }
    size_t count() const { return groups_.size(); }

private:
    update forget(route_name name) {
        groups_.erase(name);
        last_ = {};
        return {std::move(name), {}, true};
    }

    std::mt19937 random_;
    card_kind card_;
    std::map<route_name, std::vector<uint32_t>> groups_;
    update last_;
};

// Everything that drives the switch, and so knows what it should do. It is made again from its seed after each
// restart, and brought up to date without sending anything.
struct traffic {
    static constexpr int context_period = 40;

    explicit traffic(const trial& each)
        : card(each.card),
          seed(each.seed),
          keeps_groups(each.keeps_groups),
          first(each.seed, each.card, 1, true),
          l3(each.seed + 1, card) {
        if (keeps_groups) first.keep_groups();
    }

    // Gives whether the second context comes or goes before the bundle.
    bool toggles_context(int bundle) const { return bundle % context_period == context_period / 2; }
    // Contexts 2 and 3 take turns, so that each is created and deleted more than once, and each anew after the
    // other's delete.
    static uint16_t next_context(int bundle) { return static_cast<uint16_t>(2 + bundle / (2 * context_period) % 2); }

    card_kind card;
    uint32_t seed;
    bool keeps_groups;
    distributor first;
    std::optional<distributor> second;
    fabric_groups l3;
};

class Model : public Embedded, public WithParamInterface<trial> {
protected:
    // A brix card restores no routes, so it has one life.
    const int lives = std::string(GetParam().card) == "brix" ? 1 : 4;
    static constexpr int bundles_per_life = 120;

    // One bundle in each context, and on a fabric module an L3 MAC-group update. Nothing is sent while `sends` is
    // false: the models are only brought to where an earlier life left them.
    void step(traffic& world, int bundle, bool sends) {
        if (world.toggles_context(bundle)) {
            if (!world.second) {
                world.second.emplace(world.seed + bundle, GetParam().card, world.next_context(bundle), true);
                if (world.keeps_groups) world.second->keep_groups();
                if (sends) peers().create_context(world.second->context());
            } else {
                const std::vector<record> last = world.second->last_bundle();
                const uint16_t context = world.second->context();
                world.second.reset();
                if (sends) {
                    send_in(context, last);
                    peers().delete_context(context);
                }
            }
        }
        const std::vector<record> records = world.first.next_bundle(20);
        if (sends) send_in(1, records);
        if (world.second) {
            const std::vector<record> others = world.second->next_bundle(10);
            if (sends) send_in(world.second->context(), others);
        }
        if (world.card.is_fabric) {
            if (world.first.cleared_all_mac_groups()) world.l3.clear();
            const fabric_groups::update update = world.l3.next();
            if (sends) apply(update);
        }
    }

    // What a restart brings after it: the updates whose answers never came, again. Part of the traffic, so also
    // replayed.
    void join_again(traffic& world, bool sends) {
        const std::vector<record> first = world.first.joins_again();
        if (sends) send_in(1, first);
        if (world.second) {
            const std::vector<record> second = world.second->joins_again();
            if (sends) send_in(world.second->context(), second);
        }
        const auto update = world.l3.again();
        if (update && sends) apply(*update);
    }

    // The restore's lines for stored routes whose list it could not find, but for the (*, G)s stored without a RID:
    // they have no list to restore, and forward nothing until a join gives them one.
    static std::vector<std::string> skipped_routes(const std::string& log, const traffic& world) {
        std::set<std::string> parents = world.first.groups_without_a_rid();
        if (world.second) parents.merge(world.second->groups_without_a_rid());
        static const std::regex without_rid("OIFLIST 0 not available for route src 0\\.0\\.0\\.0 grp (\\S+)$");
        std::vector<std::string> skipped;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("not available") == std::string::npos) continue;
            std::smatch found;
            if (!std::regex_search(line, found, without_rid) || !parents.contains(found[1])) skipped.push_back(line);
        }
        return skipped;
    }

    void send_in(uint16_t context, const std::vector<record>& records) {
        peers().context = context;
        send(records);
        peers().context = 1;
    }

    void apply(const fabric_groups::update& update) {
        const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, mac(update.name.group)};
        ASSERT_TRUE(
            tarvik_fm_l3_vlan_mac_update(&group, update.ports, {}, update.name.vlan, 1, false, update.is_delete))
            << update.name;
        settle();
    }

    static size_t pending_records(const store_view& stored, uint16_t context) {
        return stored.records(TARVIK_VELL_PENDING, context).size() +
               stored.records(TARVIK_VELL_PENDING_MAC, context).size();
    }

    void expect_chip(const traffic& world) {
        forwarding routes = world.first.expected();
        if (world.second) routes.merge(world.second->expected());
        world.l3.add_expected(routes);
        const chip_view now = chip();
        ASSERT_THAT(now.findings, IsEmpty());
        ASSERT_THAT(forwarding_of(now), ContainerEq(routes));
        ASSERT_EQ(now.router_ports, world.first.expected_router_ports());
    }

    void expect_model_state(const traffic& world) {
        ASSERT_NO_FATAL_FAILURE(expect_chip(world));

        census counts = world.first.expected_counts();
        counts.groups += world.l3.count();
        ASSERT_EQ(count_entries(1), counts);
        // The card counts what is on its chip.
        const size_t kept = world.first.expected_kept_groups();
        ASSERT_EQ(counter("Total (*, G) entries"), counts.groups + kept);
        ASSERT_EQ(counter("Total (S, G) entries"), counts.sources);
        ASSERT_EQ(counter("Total HW entries"), counts.groups + kept + counts.sources);
        ASSERT_EQ(pending_count(), counts.waiting);
        const store_view stored = store();
        ASSERT_EQ(pending_records(stored, 1), world.first.expected_pending_records());
        if (world.second) {
            const uint16_t context = world.second->context();
            ASSERT_EQ(count_entries(context), world.second->expected_counts());
            ASSERT_EQ(pending_records(stored, context), world.second->expected_pending_records());
        }
        ASSERT_EQ(miscounts(), "");
    }

    // A life starts where the one before ended, SIGKILL-like, with the answers of its last bundle never given.
    void live(int life) {
        traffic world(GetParam());
        const int first_bundle = life * bundles_per_life;
        for (int bundle = 0; bundle < first_bundle; ++bundle) {
            if (bundle != 0 && bundle % bundles_per_life == 0) join_again(world, false);
            step(world, bundle, false);
        }
        use_card(GetParam().card);
        keep_groups_on_leave(GetParam().keeps_groups);
        start();
        peers().create_context(1);
        if (world.second) peers().create_context(world.second->context());
        // This card makes the DIs of routes on PIM-enabled VLANs, which the distributor then sends.
        tarvik_platform_info.ip_route_di_on_mroute_enabled_vlan = [] { return true; };
        // A restore that skips a stored route loses what chip and store keep.
        EXPECT_THAT(skipped_routes(take_log(), world), IsEmpty());
        if (life > 0) {
            SCOPED_TRACE("the joins again after the restart");
            ASSERT_NO_FATAL_FAILURE(join_again(world, true));
            ASSERT_NO_FATAL_FAILURE(expect_model_state(world));
        }

        const bool is_last = life + 1 == lives;
        for (int bundle = first_bundle; bundle < first_bundle + bundles_per_life; ++bundle) {
            SCOPED_TRACE(formatted("life %d, bundle %d", life, bundle));
            hold_answers(!is_last && bundle + 1 == first_bundle + bundles_per_life);
            ASSERT_NO_FATAL_FAILURE(step(world, bundle, true));
            // With its answers held, only the chip can be judged before the end.
            if (!is_last && bundle + 1 == first_bundle + bundles_per_life) return expect_chip(world);
            ASSERT_NO_FATAL_FAILURE(expect_model_state(world));
        }
        if (is_last) {
            ASSERT_NO_FATAL_FAILURE(expect_nothing_left(world));
        }
    }

    // All is left, deleted and cleared: what remains is what a new context 1 has.
    void expect_nothing_left(traffic& world) {
        SCOPED_TRACE("the end");
        if (world.second) {
            send_in(world.second->context(), world.second->last_bundle());
            peers().delete_context(world.second->context());
            world.second.reset();
        }
        for (const fabric_groups::update& update : world.l3.deletes()) apply(update);
        send_in(1, world.first.last_bundle());
        ASSERT_NO_FATAL_FAILURE(expect_model_state(world));
        EXPECT_EQ(chip().indices_in_use, 0);
        const store_view stored = store();
        EXPECT_EQ(stored.route_records(), 0);

        const size_t blocks = tracked_blocks();
        peers().delete_context(1);
        peers().create_context(1);
        send({router_ports({})});
        EXPECT_EQ(stored.files, store().files);
        EXPECT_EQ(blocks, tracked_blocks());
    }
};

INSTANTIATE_TEST_SUITE_P(, Model,
                         Values(trial{"line", 1}, trial{"line", 2}, trial{"corvet-line", 3}, trial{"brix", 4},
                                trial{"k5z", 5}, trial{"fabric", 6}, trial{"corvet-fabric", 7}, trial{"pelmo2", 8},
                                trial{"line", 17, true}, trial{"corvet-line", 18, true}),
                         name_of);

TEST_P(Model, ChipAndCountersFollowTheTrafficAcrossRestarts) {
    // A life that failed leaves nothing that the next one could be judged by.
    for (int life = 0; life + 1 < lives && !HasFailure(); ++life) earlier_life([&] { live(life); });
    if (!HasFailure()) live(lives - 1);
}

class Kill : public Spawned, public WithParamInterface<trial> {
protected:
    using clock = std::chrono::steady_clock;

    // The global router-port DI keeps its records once it had ports, so the first state has them too.
    void SetUp() override {
        boot(GetParam().card);
        send({router_ports({})});
    }

    void expect_model_state() {
        const census counts = model.expected_counts();
        const chip_view now = chip();
        ASSERT_THAT(now.findings, IsEmpty());
        ASSERT_THAT(forwarding_of(now), ContainerEq(model.expected()));
        ASSERT_EQ(now.router_ports, model.expected_router_ports());
        ASSERT_EQ(counter("Total (*, G) entries"), counts.groups);
        ASSERT_EQ(counter("Total (S, G) entries"), counts.sources);
        ASSERT_EQ(counter("Total HW entries"), counts.groups + counts.sources);
        ASSERT_EQ(pending_count(), counts.waiting);
    }

    // Each route forwards to the ports of a list that it was on before the bundle or within it.
    void expect_only_joined_destinations(const chip_view& now) {
        const auto& allowed = model.destinations_during_last_bundle();
        for (const auto& [name, to] : forwarding_of(now)) {
            const auto found = allowed.find(name);
            ASSERT_TRUE(found != allowed.end() && found->second.contains(to))
                << name << " forwards to " << to << ", the ports of no list that it was joined on";
        }
    }

    // Gives whether the bundle was acknowledged all the same.
    bool kill_while_sending(const std::vector<record>& records, clock::duration delay) {
        connection updates(socket_path(folder.path(), TARVIK_SAP_UPDATE), {});
        updates.send({.opcode = TARVIK_OPC_BUNDLE_1, .id = 1, .context = 1}, bundle(1, records));
        for (const auto moment = clock::now() + delay; clock::now() < moment;) continue;
        kill();
        try {
            while (updates.receive().header.kind != frame_kind::response) continue;
            return true;
        } catch (const peer_error&) {
            return false;
        }
    }

    // SIGKILL while a start restores.
    void kill_while_starting(clock::duration delay) {
        process starting({"tarvik"});
        for (const auto moment = clock::now() + delay; clock::now() < moment;) continue;
        starting.stop(SIGKILL);
    }

    // How long a start takes, to strike within the next one.
    clock::duration timed_start() {
        const auto began = clock::now();
        start();
        return clock::now() - began;
    }

    void tell_rounds(bool kills_again);

    distributor model{GetParam().seed, GetParam().card};
};
INSTANTIATE_TEST_SUITE_P(, Kill,
                         Values(trial{"line", 9}, trial{"line", 10}, trial{"corvet-line", 11}, trial{"k5z", 13},
                                trial{"fabric", 14}, trial{"corvet-fabric", 15}, trial{"pelmo2", 16}),
                         name_of);

// With `kills_again`, rounds take turns: the resend goes through; it is killed too; and so is the restart after that.
void Kill::tell_rounds(bool kills_again) {
    constexpr size_t most_records = 200;
    const store_view at_first = store();
    std::mt19937 random(GetParam().seed);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(formatted("round %d", round));
        // How long one bundle takes tells when to strike at the next: before, in or after its handling.
        const std::vector<record> first = model.next_bundle(most_records);
        const auto sent = clock::now();
        send(first);
        ASSERT_NO_FATAL_FAILURE(expect_model_state());
        const auto delay = (clock::now() - sent) * (random() % 150) / 100;

        const std::vector<record> second = model.next_bundle(most_records);
        bool was_acknowledged = kill_while_sending(second, delay);
        // The chip keeps what the bundle wrote so far, and may be ahead of the store until the resend.
        const chip_view while_down = chip();
        ASSERT_NO_FATAL_FAILURE(expect_only_joined_destinations(while_down));
        if (was_acknowledged) {
            // The card erases the indices that the bundle gave back once the store holds that, after the
            // acknowledgement has left: a kill right then leaves them programmed and allocated to no one. Named by no
            // route or remap, which would be findings of their own, they wait for the start to free them.
            std::vector<std::string> findings = while_down.findings;
            std::erase_if(findings, [](const std::string& line) {
                return line.starts_with("index ") && line.ends_with(" is programmed but not allocated");
            });
            ASSERT_THAT(findings, IsEmpty());
        }

        // The restart moves no route; it frees only indices that no route names and nothing reserved.
        const clock::duration starting = timed_start();
        ASSERT_EQ(forwarding_of(chip()), forwarding_of(while_down));
        ASSERT_EQ(chip().router_ports, while_down.router_ports);
        if (kills_again && !was_acknowledged && round % 3 != 0) {
            SCOPED_TRACE(round % 3 == 1 ? "killed again in the resend" : "killed in the resend and in the restart");
            was_acknowledged = kill_while_sending(second, delay * (random() % 150) / 100);
            ASSERT_NO_FATAL_FAILURE(expect_only_joined_destinations(chip()));
            if (round % 3 == 2) {
                kill_while_starting(starting * (random() % 100) / 100);
                ASSERT_NO_FATAL_FAILURE(expect_only_joined_destinations(chip()));
            }
            start();
        }
        if (!was_acknowledged) send(second);
        ASSERT_NO_FATAL_FAILURE(expect_model_state());
    }
    send(model.last_bundle());
    ASSERT_NO_FATAL_FAILURE(expect_model_state());
    EXPECT_EQ(chip().indices_in_use, 0);
    EXPECT_EQ(store().files, at_first.files);
}

TEST_P(Kill, NothingAcknowledgedIsLost) { tell_rounds(false); }

TEST_P(Kill, NothingAcknowledgedIsLostThroughKillsInTheResendAndTheRestart) { tell_rounds(true); }

// Long stories of joins with alternates, their leaves and RID deletes leave a store that many pages were taken from and
// given back; it opens again after SIGKILL, and after SIGTERM that follows a context delete.
class LongStoryKill : public Spawned, public WithParamInterface<const char*> {
protected:
    static constexpr int joins = 1400;

    void SetUp() override { boot(GetParam()); }

    void tell_joins_leaves_and_deletes() {
        std::string joined;
        std::string left;
        std::string deleted;
        for (int each = 0; each < joins; ++each) {
            const int rid = 1 + each;
            const std::string route = formatted("vlan %d group 239.%d.%d.%d", 10 + each % 4, 1 + each / 62500,
                                                each / 250 % 250, 1 + each % 250);
            joined += formatted("join %s rid %d ports eth1/%d alt-rid 0x%x alt-ports eth1/%d\n", route.c_str(), rid,
                                1 + each % 40, 0x80000000 + rid, 1 + (each + 7) % 40);
            left += formatted("leave %s rid %d\n", route.c_str(), rid);
            if (each % 2 == 0) deleted += formatted("rid-delete rid %d\n", rid);
        }
        send(joined);
        ASSERT_THAT(chip().routes, SizeIs(card_kind(GetParam()).takes_ip_routes ? joins : 0));
        send(left);
        send(deleted);
    }

    // The stateful start opens the store, and the switch takes updates again.
    void expect_a_working_start(bool creates) {
        start();
        ASSERT_THAT(chip().findings, IsEmpty());
        if (creates) peers().create_context(1);
        send("join vlan 10 group 239.9.9.9 rid 9999 ports eth1/9");
        const card_kind card(GetParam());
        const std::vector<uint32_t> ports{eth(1, 9)};
        EXPECT_EQ(chip().to({10, "239.9.9.9"}),
                  card.takes_ip_routes && card.installs(ports) ? card.destinations(ports) : "no route");
    }
};

INSTANTIATE_TEST_SUITE_P(, LongStoryKill, ValuesIn(every_card), named_as_card);

TEST_P(LongStoryKill, OpensAfterSigkill) {
    tell_joins_leaves_and_deletes();
    kill();
    expect_a_working_start(false);
}

TEST_P(LongStoryKill, OpensAfterAContextDeleteAndSigterm) {
    tell_joins_leaves_and_deletes();
    peers().delete_context(1);
    const outcome end = tarvik.value().stop(SIGTERM);
    tarvik.reset();
    ASSERT_NE(end.status, 128 + SIGKILL) << end.err;
    expect_a_working_start(true);
}

}  // namespace
}  // namespace harness
