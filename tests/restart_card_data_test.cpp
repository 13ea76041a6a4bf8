// What a restart hands back to the card layer: links, ids, global records, VXLAN state and holders.

#include "standin/common/chip.h"
#include "standin/host/opcodes.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_frame/exits.h"
#include "tarvik_l2_db/groups.h"
#include "tarvik_l2_db/vlans.h"
#include "tarvik_vell/restore/restore.h"
#include "tests/support/card_calls.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// Fills the store through an earlier life or by writing records with put, then starts again, or
// calls one restore function, and looks at what reaches the card, the chip and the counters. A
// refused link or proxy id is counted as an error and the next one is tried, while global records
// end at the first invalid one. Tests of another card name it with use_card before start. Those
// that replace a card operation do so after boot and collect its calls in the shared list.
class CardData : public WritableStore {
protected:
    // Sends one link as an array with a single TLV, so the buffer is the array's header plus one
    // TLV. The opcode decides whether the link is added or removed.
    void announce(uint32_t opcode, const tarvik_xlink_info_t& link) {
        byte_buffer links(TLV_ARRAY_HEADER_SIZE + tlv_size_get(sizeof link));
        tlv_array_add_tlv(links, FABRIN_TLV_LINK, bytes_of(link));
        peers().ask(TARVIK_SAP_SYSTEM, opcode, links);
    }

    // For the card's operations, which can capture nothing.
    static inline std::vector<std::string> calls;
};

// A stored link that the card refuses at a restart is logged and counted, and the start goes on with the next one.
// Its record stays, so the next restart offers it again.
TEST_F(CardData, LinksOfAllContextsComeBackWithTheFirst) {
    earlier_life([&] {
        boot("line", program::host);
        announce(TARVIK_OPC_FABRIN_LINK_ADD, {.lunit = 0, .rslot = 20, .hglink = 1});
        announce(TARVIK_OPC_FABRIN_LINK_ADD, {.lunit = 0, .rslot = 20, .hglink = 2});
        // Link 2 is taken away again, so it must have no record and must not be offered at the
        // restart.
        announce(OPC_CROSSBAR_REMOVE, {.lunit = 0, .rslot = 20, .hglink = 2});
        peers().create_context(3);
        // The last link belongs to context 3. It still has to come back below, where start() is
        // all that runs and nothing creates that context.
        peers().context = 3;
        announce(TARVIK_OPC_FABRIN_LINK_ADD, {.lunit = 1, .rslot = 21, .runit = 3, .hglink = 4});
    });
    // The first link is refused.
    earlier_life([&] {
        // Armed before the start, so that the first stored link is the request that meets it.
        fail(fault::chip_request);
        start(program::host);
        EXPECT_THAT(take_log(), HasSubstr("tarvik_vell_restore_hg : link processing failed unit 0 hg link 1 \n"));
        // The card prints slots from 1: rslot 21 is shown as slot 22.
        EXPECT_THAT(show(TARVIK_CMD_SHOW_STATISTICS), StartsWith("crossbar unit 1 link 4 to slot 22 unit 3\n\nEntry"));
        EXPECT_EQ(counter("Number of vell fabrin recover"), 1);
        EXPECT_EQ(counter("Number of vell fabrin recover error"), 1);
        // The refused link keeps its record beside the good one, which is why the next start can
        // recover both.
        EXPECT_THAT(store().records(TARVIK_VELL_HG), SizeIs(2));
    });

    start(program::host);
    EXPECT_THAT(
        show(TARVIK_CMD_SHOW_STATISTICS),
        StartsWith("crossbar unit 0 link 1 to slot 21 unit 0\ncrossbar unit 1 link 4 to slot 22 unit 3\n\nEntry"));
    EXPECT_EQ(counter("Number of vell fabrin recover"), 2);
    EXPECT_EQ(counter("Number of vell fabrin recover error"), 0);
}

// Each refused link is counted apart, and the routes after the links come back all the same.
TEST_F(CardData, TwoRefusedLinksAndOneGoodOneAreCountedEach) {
    earlier_life([&] {
        boot("line", program::host);
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
        for (const uint16_t number : {1, 2, 3})
            announce(TARVIK_OPC_FABRIN_LINK_ADD, {.lunit = 0, .rslot = 20, .hglink = number});
    });
    // Links are restored before routes, so the two refusals fall on links 1 and 2, and link 3 and
    // the route get through.
    fail(fault::chip_request, 1, 2);
    start(program::host);
    EXPECT_TRUE(stop_failing(fault::chip_request));
    EXPECT_EQ(counter("Number of vell fabrin recover"), 1);
    EXPECT_EQ(counter("Number of vell fabrin recover error"), 2);
    EXPECT_THAT(store().records(TARVIK_VELL_HG), SizeIs(3));
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1");
    EXPECT_THAT(chip().findings, IsEmpty());
}

TEST_F(CardData, ProxyIdsGoBackToTheirAsics) {
    earlier_life([&] { boot(); });
    // Writes the record by hand, as a life with other ids would have left it.
    const auto put_id = [&](uint32_t key_type, uint8_t asic, uint32_t id) {
        put(TARVIK_VELL_PROXY_NH_ID, bytes_of(tarvik_vell_proxy_nh_key{key_type, asic}),
            bytes_of(tarvik_vell_proxy_nh_data{id}));
    };
    put_id(TARVIK_VELL_KEY_PROXY_EGRESS, 1, 71);
    put_id(TARVIK_VELL_KEY_PROXY_EGRESS, 9, 72);  // no such ASIC
    put_id(7, 0, 73);                             // any other type is an encap id
    start();

    EXPECT_THAT(show(TARVIK_CMD_SHOW_GLOBALS), HasSubstr("asic 1: 71\n\tg_proxy_encap_id:\n\t\tasic 0: 73\n"));
    // More than the two good records put here, as the earlier life stored ids of its own. The one
    // error is ASIC 9.
    EXPECT_EQ(counter("Number of vell proxy nh id recover"), 5);
    EXPECT_EQ(counter("Number of vell proxy nh id recover error"), 1);
}

TEST_F(CardData, GlobalRecordsGoBackByTypeUpToAnInvalidOne) {
    boot();
    for (const tarvik_vell_global_key key : {tarvik_vell_global_key{1}, {2}, {3}, {7, 0}, {7, 1}}) {
        // Type 3 gets a value of another size than the rest, so that the lengths noted below tell
        // which record went to which operation.
        put(TARVIK_VELL_GLOBAL, bytes_of(key), byte_buffer(key.key_type == 3 ? 168 : 16));
    }
    auto& card = tarvik_platform_info;
    card.restore_global_vxlan_egr_id = [](bytes value) { calls.push_back(formatted("egress %zu", value.size())); };
    card.restore_global_vxlan_encap_id = [](bytes value) { calls.push_back(formatted("encap %zu", value.size())); };
    card.restore_global_bud_node = [](bytes value) { calls.push_back(formatted("bud %zu", value.size())); };

    tarvik_vell_restore_global(1);
    EXPECT_THAT(calls, ElementsAre("egress 16", "encap 16", "bud 168"));
    EXPECT_EQ(counter("Number of vell global recover"), 3);
    // Both records of type 7 are invalid but one error is counted, so the restore ended at the
    // first and did not reach the second.
    EXPECT_EQ(counter("Number of vell global recover error"), 1);
}

TEST_F(CardData, OneFailingVxlanDatabaseDoesNotStopTheOther) {
    boot("corvet-line");
    // A result other than 0 is a failure. The VLAN database is still restored, and the failure
    // goes to the log.
    tarvik_platform_info.restore_vxlan_encap_db = [] { return 1U; };
    tarvik_platform_info.restore_vxlan_vlan_db = [] {
        calls.emplace_back("vlans");
        return 0U;
    };
    tarvik_vell_restore_vxlan_encap(1);
    EXPECT_THAT(calls, ElementsAre("vlans"));
    EXPECT_THAT(take_log(), HasSubstr("Retrieval of vxlan encap info failed"));
}

TEST_F(CardData, CorvetTakesBackItsDiDataAndCommonDisButNoProxyIds) {
    earlier_life([&] {
        boot("corvet-line");
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
        // A join without a group, for the VLAN's router ports. With own_oiflist they get a DI of
        // their own, which is linked to RID 5 as its common DI.
        send({join({.vlan = 10, .rid = 5, .ports = {eth(1, 2)}, .own_oiflist = true})});
    });
    use_card("corvet-line");
    start();

    const tarvik_di_t* const di = tarvik_di_index_db_find(5);
    // The router ports' DI follows RID 5 in the database's order.
    const tarvik_di_t* const vlan_router_ports = tarvik_di_index_db_next(5);
    ASSERT_TRUE(di && vlan_router_ports);
    EXPECT_EQ(di->pd_info, 1);
    EXPECT_EQ(vlan_router_ports->common_di, 5);
    EXPECT_THAT(store().records(TARVIK_VELL_PROXY_NH_ID), SizeIs(4));
    // The four ids are in the store, but this card is not given them at a restart, so neither is
    // the counter raised.
    EXPECT_EQ(counter("Number of vell proxy nh id recover"), 0);
}

// A life that ended after the chip let a DI's index go and before the store heard of it leaves the DI's records
// behind. The family's card layer programs the index again as the store has it, so that what the distributor sends
// again forwards where it did, and not to an index that forwards nowhere.
class CorvetCardData : public CardData, public WithParamInterface<std::string> {};
INSTANTIATE_TEST_SUITE_P(, CorvetCardData, Values("corvet-line", "corvet-fabric"), named_as_card);

TEST_P(CorvetCardData, IndexThatTheChipLetGoIsProgrammedAgain) {
    earlier_life([&] {
        boot(GetParam());
        // The leave takes the route off and keeps the RID's index, so the DI's records stay in the
        // store for the next life.
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1\nleave vlan 10 group 239.1.1.1 rid 5");
    });
    const byte_buffer di_key = buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_DI, 5});
    const uint32_t index = load<vell_di_info>(store().records(TARVIK_VELL_DI).at(di_key)).dest_index;
    // Puts chip and store at odds: the chip has let the index go while the DI's record still names
    // it.
    with_chip([&](standin::chip& card) {
        card.erase_index(index);
        card.mark_released(index);
    });
    use_card(GetParam());
    start();

    send("join vlan 10 group 239.1.1.2 rid 5 ports eth1/1");
    const route_name joined{10, "239.1.1.2"};
    EXPECT_EQ(chip().to(joined), GetParam() == "corvet-fabric" ? "modules 1" : "eth1/1");
    // The index must be the stored one. A fresh index would forward as well, and hide that the old
    // one was not programmed again.
    EXPECT_EQ(chip().routes.at(joined).index, index);
    EXPECT_THAT(chip().notes, Each(Not(HasSubstr("written on index"))));
}

// The router ports of a VLAN outlive the RID of their common DI; a restart drops the link that the delete left.
TEST_F(CardData, RouterPortsLoseTheLinkToACommonDiThatIsGone) {
    const byte_buffer link_key = buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_COMMON_DI, 0});
    earlier_life([&] {
        boot("corvet-line");
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
        send({join({.vlan = 10, .rid = 5, .ports = {eth(1, 2)}, .own_oiflist = true})});
        // RID 5 goes while the router ports still name it as their common DI.
        send("leave vlan 10 group 239.1.1.1 rid 5\n rid-delete rid 5");
    });
    // Counts the links by the type in their key, so that it does not matter which DI a link
    // belongs to.
    const auto links = [&] {
        size_t count = 0;
        for (const auto& [key, value] : store().records(TARVIK_VELL_DI)) {
            count += load<tarvik_vell_di_key>(key).key_type == TARVIK_VELL_KEY_COMMON_DI;
        }
        return count;
    };
    // The link has to outlive the delete, or the restart would have nothing to drop and the test
    // would prove nothing.
    ASSERT_EQ(links(), 1);
    use_card("corvet-line");
    start();

    EXPECT_THAT(take_log(), Not(HasSubstr("Restoration failed")));
    // RID 5 is gone, so the first DI in the database is that of the router ports.
    const tarvik_di_t* const vlan_router_ports = tarvik_di_index_db_first();
    ASSERT_NE(vlan_router_ports, nullptr);
    // 0 means no common DI. Dropping the link is no recovery error, and its record goes from the
    // store too, so a later restart does not meet it again.
    EXPECT_EQ(vlan_router_ports->common_di, 0);
    EXPECT_EQ(counter("Number of vell di recover error"), 0);
    EXPECT_EQ(links(), 0);
}

TEST_F(CardData, FabricDiHasItsModulesAgain) {
    earlier_life([&] {
        boot("fabric");
        // The route waits, so its index is programmed only after the restart, from the modules
        // that the restored DI has: eth1/1 and eth3/1 give 1 and 3.
        send("join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1,eth3/1 wait");
    });
    use_card("fabric");
    start();
    send("rid-update rid 5");
    EXPECT_EQ(chip().to({20, "01:00:5e:01:02:03"}), "modules 1,3");
}

TEST_F(CardData, FloodingRouteKeepsItsHolderAndItsSvi) {
    earlier_life([&] {
        boot();
        send("join vlan 10 group 239.1.1.1 rid 5 ports eth1/1");
    });
    // A snoop key with a VLAN and neither group nor source is the VLAN's flooding route. The
    // marker tells the restart whether the route had a holder when it was stored.
    const auto put_flooding_route = [&](uint16_t vlan, uint16_t flag, uint32_t marker) {
        put(TARVIK_VELL_SNOOP, bytes_of(tarvik_vell_snoop_key{vlan}),
            bytes_of(tarvik_vell_snoop_data{vlan, flag, marker, 0x2000001, 5}));
    };
    // VLAN 20 had its SVI up and a holder; VLAN 30 had neither, like a route that the chip had
    // refused.
    put_flooding_route(20, TARVIK_VELL_FLAG_SVI_UP, TARVIK_VELL_HAD_HOLDER);
    put_flooding_route(30, 0, TARVIK_HW_PTR_INVALID);
    start();

    const tarvik_vlan_entry_t* const programmed = tarvik_lookup_dravo_vlan_entry(1, 20);
    const tarvik_vlan_entry_t* const refused = tarvik_lookup_dravo_vlan_entry(1, 30);
    ASSERT_TRUE(programmed && refused);
    EXPECT_TRUE(programmed->svi_up && has_valid_handle(*programmed));
    EXPECT_FALSE(refused->svi_up || refused->hw_ptr);
    // Only VLAN 20's route counts, as VLAN 30's has no holder.
    EXPECT_EQ(counter("Total FLODO entries"), 1);
}

TEST_F(CardData, FixUpGivesAHolderToEachGroupThatHadOne) {
    earlier_life([&] {
        boot();
        // The third group has a source route and none of its own, so its group entry has no holder
        // to restore.
        send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1
                join vlan 10 group 239.1.1.2 rid 5
                join vlan 10 group 239.1.1.3 source 10.0.0.9 rid 5)");
    });
    // The card gives no holder to a route that it does not find.
    with_chip([](standin::chip& card) { card.erase_route({1, 10, ip("239.1.1.2"), 0}); });
    start();
    const auto holder = [](const char* group) { return tarvik_lookup_bd_g_entry(1, 10, ip(group))->hw_ptr; };
    // The card found no route for this group, so the restart left it without a holder, which is
    // the state that the fix-up is for.
    ASSERT_EQ(holder("239.1.1.2"), nullptr);

    tarvik_vell_restore_null_hw_ptr_entries(1);
    // A holder that the card did give keeps the route's real index; the fix-up must not overwrite
    // it.
    EXPECT_THAT(holder("239.1.1.1"), Pointee(chip().routes.at({10, "239.1.1.1"}).index));
    // The marker stands in for the index that the card could not tell, so the group again counts
    // as one that had a holder.
    EXPECT_THAT(holder("239.1.1.2"), Pointee(TARVIK_VELL_HAD_HOLDER));
    EXPECT_EQ(holder("239.1.1.3"), nullptr);
    // One group was fixed: the first had its holder already, and the third was never meant to have
    // one.
    EXPECT_EQ(counter("Number of vell null g recover"), 1);
}

}  // namespace
}  // namespace harness
