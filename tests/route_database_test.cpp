// The forwarding database: VLANs, groups, sources and MAC groups, their counts, and when each goes.

#include "platform/dakor.h"
#include "tarvik_base/errors.h"
#include "tarvik_l2_db/contexts.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/mac_groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Inserts, rewrites and deletes routes in the forwarding database and checks the counts that
// decide how long each entry lives. A VLAN entry has one tree of IP groups, which in turn hold
// sources, and another of MAC groups. Inserting a source makes its group as a parent if needed and
// holds a reference on it; deletes work upwards, so the last reference frees the group and the
// last group frees the VLAN, unless a hardware handle holds it. Most checks call the database
// directly, while some send joins and leaves and look at the chip and the store.
constexpr uint32_t group = 0xef010101;
constexpr tarvik_target_t somewhere{.epoch = 3, .rid = 5, .dest_index = 0x55, .alt_rid = 6, .alt_dest_index = 0x66};
// Has no alternate, so writing it over the target above must also clear alt_rid 6 and
// alt_dest_index 0x66 to 0.
constexpr tarvik_target_t elsewhere{.epoch = 4, .rid = 7, .dest_index = 0x77};
constexpr tarvik_mc_addr_t mac_group = tarvik_mac_addr({0x01, 0x00, 0x5e, 1, 2, 3});

// In VLAN 10, which is BD 100, of context 1.
class RouteDatabase : public Embedded {
protected:
    void SetUp() override { boot(); }

    // Each insert overwrites is_new, so a test has to read it before the next one. The key is BD
    // first, then VLAN.
    tarvik_bd_g_entry_t* insert_group(uint32_t address, const tarvik_target_t& target = somewhere) {
        return tarvik_insert_bd_g_entry(1, {100, 10, address}, target, &is_new);
    }
    tarvik_bd_gs_entry_t* insert_source(uint32_t address, uint32_t source, const tarvik_target_t& target = somewhere) {
        return tarvik_insert_bd_gs_entry(1, {100, 10, address, source}, target, &is_new, false);
    }
    tarvik_bd_group_entry_t* insert_mac(const tarvik_mc_addr_t& address, const tarvik_target_t& target = somewhere) {
        return tarvik_insert_bd_mac_entry(1, {.bd = 100, .vlan = 10, .mc_addr = address}, target, &is_new);
    }
    // Looked up afresh on each call, so after a delete it gives null and not a pointer to a freed
    // entry.
    static tarvik_vlan_entry_t* vlan() { return tarvik_lookup_dravo_vlan_entry(1, 10); }
    static tarvik_bd_g_entry_t* parent() { return tarvik_lookup_bd_g_entry(1, 10, group); }

    bool is_new = false;
};

// References are the sources plus one if the group was joined itself: a mere parent of one source
// has 1 and 1, a joined group with one source 2 and 1.
auto Counts(uint32_t references, uint32_t sources) {
    return Pointee(AllOf(Field("ref_count", &tarvik_bd_g_entry_t::ref_count, references),
                         Field("num_bd_gs_entries", &tarvik_bd_g_entry_t::num_bd_gs_entries, sources)));
}

// Copies the values, in the order that the FieldsAre checks list them.
auto fields_of(const tarvik_route_t* route) {
    return std::tuple(route->epoch, route->rid, route->dest_index, route->alt_rid, route->alt_dest_index);
}

TEST_F(RouteDatabase, RoutesOfEveryKindAreCountedAndTheLastTakesItsVlanAlong) {
    const size_t blocks = tracked_blocks();
    insert_group(group + 1);
    insert_source(group, 1);
    insert_source(group, 2);
    insert_mac(mac_group);
    // The VLAN counts group + 1, the parent of both sources and the MAC group; sources count only
    // in their parent.
    EXPECT_EQ(vlan()->num_bd_g_entries, 3);
    ASSERT_THAT(parent(), Counts(2, 2));
    EXPECT_TRUE(tarvik_check_if_bd_g_v3(parent()));

    EXPECT_TRUE(tarvik_delete_bd_gs_entry(1, 10, group, 1));
    EXPECT_THAT(parent(), Counts(1, 1));
    EXPECT_EQ(tarvik_lookup_bd_gs_entry(1, 10, group, 1), nullptr);
    EXPECT_NE(tarvik_lookup_bd_gs_entry(1, 10, group, 2), nullptr);
    EXPECT_TRUE(tarvik_delete_bd_gs_entry(1, 10, group, 2));
    EXPECT_EQ(parent(), nullptr);
    EXPECT_TRUE(tarvik_delete_bd_g_entry(1, 10, group + 1));
    // Only the MAC group is left: the parent went with its second source, and group + 1 was
    // deleted.
    EXPECT_EQ(vlan()->num_bd_g_entries, 1);
    EXPECT_TRUE(tarvik_delete_bd_group_entry(1, 10, mac_group));
    EXPECT_EQ(vlan(), nullptr);
    EXPECT_EQ(tracked_blocks(), blocks);
}

TEST_F(RouteDatabase, SecondInsertRewritesTheRouteAndCountsNothing) {
    const auto check = [&](const auto& insert) {
        const tarvik_route_t* const entry = insert(somewhere);
        EXPECT_TRUE(is_new);
        EXPECT_THAT(fields_of(entry), FieldsAre(3, 5, 0x55, 6, 0x66));
        // The entry is rewritten in place, so pointers to it stay valid.
        EXPECT_EQ(insert(elsewhere), entry);
        EXPECT_FALSE(is_new);
        EXPECT_THAT(fields_of(entry), FieldsAre(4, 7, 0x77, 0, 0));
    };
    check([&](const tarvik_target_t& target) { return insert_group(group, target); });
    check([&](const tarvik_target_t& target) { return insert_source(group, 1, target); });
    check([&](const tarvik_target_t& target) { return insert_mac(mac_group, target); });
    // The group has its own reference and that of one source. The VLAN counts the group and the
    // MAC group, and none of the three rewrites.
    EXPECT_THAT(parent(), Counts(2, 1));
    EXPECT_EQ(vlan()->num_bd_g_entries, 2);
}

TEST_F(RouteDatabase, DeleteOfWhatIsNotThereChangesNothing) {
    insert_source(group, 1);
    insert_mac(mac_group);
    // The one reference belongs to the source. A delete that took it would free the parent while
    // its source still needs it.
    EXPECT_FALSE(tarvik_delete_bd_g_entry(1, 10, group)) << "it is only a parent";
    EXPECT_FALSE(tarvik_delete_bd_g_entry(1, 11, group));
    EXPECT_FALSE(tarvik_delete_bd_gs_entry(2, 10, group, 1));
    EXPECT_FALSE(tarvik_delete_bd_gs_entry(1, 10, group + 1, 1));
    EXPECT_FALSE(tarvik_delete_bd_gs_entry(1, 10, group, 2));
    EXPECT_FALSE(tarvik_delete_bd_group_entry(1, 10, TARVIK_MAC_FLODO_GROUP));
    EXPECT_FALSE(tarvik_delete_vlan_entry(1, vlan())) << "it has groups";
    EXPECT_THAT(parent(), Counts(1, 1));
    EXPECT_EQ(vlan()->num_bd_g_entries, 2);
}

TEST_F(RouteDatabase, GroupHoldsOneReferenceOfItsOwnAndForgetsItsRouteWithIt) {
    const tarvik_di_ptr di = tarvik_di_alloc(5, nullptr);
    tarvik_target_t target = somewhere;
    target.di = target.alt_di = di.get();
    tarvik_hw_ptr_t holder = 1;
    insert_source(group, 1);
    // Three inserts of the group still add a single reference, which with that of the source makes
    // 2.
    insert_group(group, {});
    insert_group(group, {});
    insert_group(group, target)->hw_ptr = &holder;
    EXPECT_THAT(parent(), Counts(2, 1));

    // Gives back the group's own reference, from 2 to 1, and clears the route and both DI
    // pointers. The hardware handle stays with the entry, which goes on as a parent.
    EXPECT_TRUE(tarvik_delete_bd_g_entry(1, 10, group));
    ASSERT_THAT(parent(), Counts(1, 1));
    EXPECT_THAT(fields_of(parent()), FieldsAre(0, 0, 0, 0, 0));
    EXPECT_EQ(parent()->di.get(), nullptr);
    EXPECT_EQ(parent()->alt_di.get(), nullptr);
    EXPECT_EQ(parent()->hw_ptr, &holder);

    // Joining again takes the own reference back, so the delete of the source goes from 2 to 1 and
    // the group remains.
    insert_group(group, target);
    tarvik_delete_bd_gs_entry(1, 10, group, 1);
    EXPECT_THAT(parent(), Counts(1, 0));
}

TEST_F(RouteDatabase, GroupThatIsJoinedAgainOutlivesItsSources) {
    send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
            join vlan 10 group 239.1.1.1 source 10.0.0.9 rid 6 ports eth1/2)");
    send("leave vlan 10 group 239.1.1.1");
    // The entry still stands as the parent of the source, but the chip must not forward the group
    // by it.
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "no route");

    send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    send("leave vlan 10 group 239.1.1.1 source 10.0.0.9");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    send("leave vlan 10 group 239.1.1.1");
    EXPECT_THAT(chip().routes, IsEmpty());
    EXPECT_EQ(store().route_records(), 0);
}

TEST_F(RouteDatabase, WalksRunInUnsignedOrderAndAVlanDeleteFreesAllBelow) {
    const size_t blocks = tracked_blocks();
    // The addresses lie on both sides of the sign bit: a signed compare would put 0x80000000 and
    // 0xffffffff before 1.
    for (const uint32_t address : {0x80000000U, 1U, 0xffffffffU, 0x7fffffffU}) insert_source(address, address);
    for (const uint8_t first : {0x81, 0x01}) insert_mac(tarvik_mac_addr({first, 0, 0, 0, 0, 1}));
    tarvik_mc_addr_t same_mac = tarvik_mac_addr({0x01, 0, 0, 0, 0, 1});
    // The rest bytes are no part of the key, so this insert finds the entry of 0x01 and the walk
    // below meets two MAC groups, not three.
    same_mac.rest[0] = 9;
    insert_mac(same_mac);

    std::vector<uint32_t> seen;
    // Both walks append to the same list, first the four IP groups, then the first byte of each
    // MAC.
    tarvik_db_tree_walk(
        *vlan()->g_tree, [](auto* entry, auto& list) { list.push_back(entry->group); }, seen);
    tarvik_db_tree_walk(
        *vlan()->group_tree, [](auto* entry, auto& list) { list.push_back(entry->group.mac[0]); }, seen);
    EXPECT_THAT(seen, ElementsAre(1, 0x7fffffff, 0x80000000, 0xffffffff, 0x01, 0x81));

    tarvik_vlan_tree_t& vlans = *tarvik_dravo_find(1)->vlan_tree;
    // Frees the VLAN with its groups, sources and MAC groups, as the block count shows, so the
    // delete by number after it finds nothing.
    EXPECT_TRUE(tarvik_vlan_delete_from_avl_itr(vlans, avl_get_first(vlans)));
    EXPECT_FALSE(tarvik_vlan_delete(vlans, 10));
    EXPECT_EQ(tracked_blocks(), blocks);
}

TEST_F(RouteDatabase, VlanKeepsItsBdAndFollowsAMacGroupIntoMacLookup) {
    current_dravo_context = tarvik_dravo_find(1);
    insert_group(group);
    EXPECT_EQ(vlan()->lookup_mode, TARVIK_LOOKUP_IP);
    // A differing BD does not fail the insert. The VLAN keeps 100, and each of the two inserts
    // with 101 counts one mismatch.
    EXPECT_NE(tarvik_insert_bd_g_entry(1, {101, 10, group}, somewhere, &is_new), nullptr);
    EXPECT_NE(tarvik_insert_bd_gs_entry(1, {101, 10, group, 1}, somewhere, &is_new, false), nullptr);
    EXPECT_EQ(vlan()->bd, 100);
    EXPECT_EQ(counter("Number of bd mismatch"), 2);

    const tarvik_di_ptr di = tarvik_di_alloc(5, nullptr);
    di->vxlan_vlan = 3000;
    // A mark that shows whether the MAC insert overwrites the whole flooding group.
    vlan()->flodo_group.rest[0] = 9;
    insert_mac(mac_group, {.di = di.get()});
    // The first insert took 3000 from its DI; a rewrite without a DI leaves it in place.
    EXPECT_EQ(insert_mac(mac_group, {})->vxlan_vlan_id, 3000);
    EXPECT_EQ(vlan()->lookup_mode, TARVIK_LOOKUP_MAC);
    EXPECT_EQ(tarvik_mc_addr_cmp(vlan()->flodo_group, TARVIK_MAC_FLODO_GROUP), 0);
    EXPECT_EQ(vlan()->flodo_group.rest[0], 9) << "only the type and the MAC are set";
}

TEST_F(RouteDatabase, FloodingIndexGoesToTheGroupsThatFloodAndItsHandleHoldsTheVlan) {
    // Three cases are set up: group + 1 is joined without sources, group + 2 is joined and has
    // one, and group is only a parent.
    const auto* const joined = insert_group(group + 1);
    const auto* const joined_with_source = insert_group(group + 2);
    insert_source(group + 2, 1);
    insert_source(group, 1);
    const auto flooding = [](const tarvik_bd_g_entry_t* entry) {
        return std::pair(entry->flodo_dest_index, entry->flodo_di_changed);
    };

    // This key starts with the VLAN and then the BD, the other way round from the insert keys.
    tarvik_update_flodo_entry(1, {10, 100, 8, 0x88, 1, TARVIK_LOOKUP_MAC, TARVIK_MAC_FLODO_GROUP});
    EXPECT_THAT(flooding(parent()), Pair(100, false)) << "the other lookup mode's groups are not visited";
    ASSERT_EQ(tarvik_update_flodo_entry(1, {10, 100, 9, 0x99, 2}), vlan());
    // Only the mere parent is marked as changed. The joined group with a source takes 0x99
    // unmarked, the one without sources keeps 100, and a new group starts with the VLAN's 0x99.
    EXPECT_THAT(flooding(parent()), Pair(0x99, true));
    EXPECT_THAT(flooding(joined_with_source), Pair(0x99, false));
    EXPECT_THAT(flooding(joined), Pair(100, false));
    EXPECT_THAT(flooding(insert_group(group + 3)), Pair(0x99, false));

    tarvik_hw_ptr_t holder = 1;
    // With a handle set, the VLAN stays when its last group is deleted, and only the explicit
    // delete below removes it.
    tarvik_update_flodo_entry(1, {20, 200, 9, 0x99, 2})->hw_ptr = &holder;
    tarvik_insert_bd_g_entry(1, {200, 20, group}, somewhere, &is_new);
    EXPECT_TRUE(tarvik_delete_bd_g_entry(1, 20, group));
    ASSERT_NE(tarvik_lookup_dravo_vlan_entry(1, 20), nullptr);
    EXPECT_TRUE(tarvik_delete_vlan_entry(1, tarvik_lookup_dravo_vlan_entry(1, 20)));
}

TEST_F(RouteDatabase, NewRouteTakesTheVpnOfItsSviOrTheDefault) {
    EXPECT_EQ(insert_group(group)->vpn_id, 1);
    inventory().svi_vpns[10] = 7;
    EXPECT_EQ(insert_group(group)->vpn_id, 1) << "it is not new";
    // The source is new and asks for the VPN itself, although its parent keeps VPN 1.
    EXPECT_EQ(insert_source(group, 1)->vpn_id, 7);
    EXPECT_EQ(insert_group(group + 1)->vpn_id, 7);

    // The queries are for the SVI's ifindex, its state and its VPN.
    for (const unsigned query : {2, 3}) {
        // When the state or the VPN can't be had, the insert still succeeds and falls back to VPN
        // 1. Only the ifindex, the first query, is required.
        fail(fault::port_query, query);
        EXPECT_EQ(insert_group(group + query)->vpn_id, 1) << query;
    }
    const size_t blocks = tracked_blocks();
    fail(fault::port_query);
    EXPECT_EQ(insert_group(group + 4), nullptr);
    // This failure sets no error number, so the null result is the only sign of it.
    EXPECT_EQ(tarvik_errnum, 0);
    EXPECT_EQ(tracked_blocks(), blocks);
    // The groups are group, group + 1, group + 2 and group + 3; the failed group + 4 was not
    // counted.
    EXPECT_EQ(vlan()->num_bd_g_entries, 4);
    EXPECT_THAT(take_log(), HasSubstr("Unable to get the SVI index for vlan 10"));
}

TEST_F(RouteDatabase, ParentAsksForTheFloodingIndexOnlyOnceItCanBeMade) {
    // Makes the VLAN entry with flooding index 0, so that a parent has to ask for one.
    tarvik_update_flodo_entry(1, {10, 100, 8, 0, 1});
    fail(fault::port_query);
    EXPECT_EQ(insert_source(group, 1), nullptr) << "no SVI index";
    // The insert gave up at the SVI query, before it asked for the index. The second try gets 100
    // and stores it in both the VLAN and the parent.
    EXPECT_EQ(vlan()->flodo_dest_index, 0);

    ASSERT_NE(insert_source(group, 1), nullptr);
    EXPECT_EQ(vlan()->flodo_dest_index, 100) << "the BD's flooding index";
    EXPECT_EQ(parent()->flodo_dest_index, 100);
}

TEST_F(RouteDatabase, InsertLogsItsStepsInOrderUnderItsOwnName) {
    current_dravo_context = tarvik_dravo_find(1);
    insert_group(group);
    mfib_disable_tracing = 0;
    // Drops what was logged so far, so the checks see only the inserts below.
    take_log();
    // The pattern between the two texts spans line breaks. Both texts are used as regular
    // expressions, so a literal dot has to be escaped, as in the count below.
    const auto in_order = [](const std::string& first, const std::string& then) {
        return ContainsRegex(first + "(.|\n)*" + then);
    };

    fail(fault::port_query);
    EXPECT_EQ(insert_group(group + 1), nullptr);
    // The route is written before the SVI is asked for, so this line is logged even though the
    // insert then fails.
    EXPECT_THAT(take_log(), in_order("Updating rid 5 dest_index 0x55 alt_rid 6 dest_index 0x66 group 0xef010102",
                                     "Unable to get the SVI index for vlan 10"));
    insert_mac(mac_group);
    EXPECT_THAT(take_log(), in_order("Updating rid 5 dest_index 0x55 alt_rid 6 alt_dest_index 0x66 vxlan_vlan_id:0",
                                     "num_bd_g_entries 1\\."));

    tarvik_insert_bd_g_entry(1, {101, 10, group}, somewhere, &is_new);
    EXPECT_THAT(take_log(), HasSubstr("tarvik_insert_bd_g_entry: BD mismatch between vlan_entry vlan 10 bd 100"));
    // A VLAN that already has an index would not ask for one, and the third query would not be
    // that for the flooding index.
    vlan()->flodo_dest_index = 0;
    fail(fault::port_query, 3);  // after the parent's SVI index and state
    tarvik_insert_bd_gs_entry(1, {101, 10, group + 2, 1}, somewhere, &is_new, false);
    EXPECT_THAT(take_log(), AllOf(HasSubstr("tarvik_insert_bd_gs_entry: BD mismatch between vlan_entry vlan 10"),
                                  HasSubstr("tarvik_insert_bd_gs_entry: Error in getting flood DI for bd 101")));
}

TEST_F(RouteDatabase, InsertWithoutMemoryFailsAndLeavesTheCountsRight) {
    const std::function<const void*()> inserts[] = {
        [&] { return insert_group(group); },
        [&] { return insert_source(group, 1); },
        [&] { return insert_mac(mac_group); },
    };
    const size_t blocks = tracked_blocks();
    for (const auto& insert : inserts) {
        // Fails the first allocation, then the second and so on, until an insert finishes without
        // reaching the failing one. The test thus needs no number of allocations for each kind of
        // route.
        for (unsigned nth = 1;; ++nth) {
            // Starts each round from an empty tree, so the insert makes the VLAN again. The block
            // count then shows that the round before leaked nothing.
            avl_destroy(tarvik_dravo_find(1)->vlan_tree);
            ASSERT_EQ(tracked_blocks(), blocks);
            fail(fault::allocation, nth);
            const void* const entry = insert();
            if (!stop_failing(fault::allocation)) break;

            SCOPED_TRACE(nth);
            EXPECT_EQ(entry, nullptr);
            EXPECT_EQ(tarvik_errnum, 0x830002);
            // A half-made entry left by the failure would make this insert report an existing
            // route or count it twice.
            EXPECT_NE(insert(), nullptr);
            EXPECT_TRUE(is_new);
            EXPECT_EQ(vlan()->num_bd_g_entries, 1);
            // One reference is right both for a joined group and for the parent of one source;
            // after a MAC insert there are no IP groups to check.
            for (const auto* each : entries_of(vlan()->g_tree)) EXPECT_EQ(each->ref_count, 1);
        }
    }
    EXPECT_EQ(tarvik_insert_bd_g_entry(2, {100, 10, group}, somewhere, &is_new), nullptr) << "no such context";
    // A missing context gives the same error number as a failed allocation.
    EXPECT_EQ(tarvik_errnum, 0x830002);
}

}  // namespace
}  // namespace harness
