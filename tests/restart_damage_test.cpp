// A restart from a damaged store: what can be read comes back, and the rest is logged and counted.

#include <set>

#include "platform/mfib.h"
#include "tarvik_dest_index/di_db.h"
#include "tarvik_l2_db/groups.h"
#include "tests/support/writable_store.h"

namespace harness {
namespace {

// Every test starts from the store that one earlier life wrote. The test damages its records first
// and calls start() afterwards, so that the restore is what meets the damage.
class DamagedStore : public WritableStore {
protected:
    // The counts in the tests follow from these joins. RIDs 5, 6, 0x80000006, 7 and 8 make five
    // DIs. RID 5 has a second hop for its fabric port, which makes six hops. Three groups are
    // stored as snoop routes, and the one marked wait goes to the pending file; of the two MAC
    // groups one is stored and one waits.
    void SetUp() override {
        earlier_life([&] {
            boot();
            send(R"(join vlan 10 group 239.1.1.1 rid 5 ports eth1/1,eth1/2 fabric-port eth1/30
                    join vlan 10 group 239.1.1.2 rid 6 ports eth1/3 alt-rid 0x80000006 alt-ports eth1/4
                    join vlan 10 group 239.1.1.3 rid 7 ports eth1/5
                    join vlan 10 group 239.1.1.4 rid 8 ports eth1/6 wait
                    join vlan 20 mac 01:00:5e:01:02:03 rid 7 pim
                    join vlan 20 mac 01:00:5e:01:02:04 rid 8 pim wait)");
        });
    }

    static byte_buffer di_key(uint32_t rid) { return buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_DI, rid}); }
    // The VLAN is fixed at 10, so this key cannot name a record of VLAN 20 or 30.
    static byte_buffer route_key(const std::string& group) { return buffer_of(tarvik_vell_snoop_key{10, ip(group)}); }
    // The fabric port is part of the key: RID 5 has two records on VLAN 10, one of them under
    // eth1/30. With the default of 0 the key names the hop without a fabric port.
    static byte_buffer hop_key(uint32_t rid, uint16_t vlan, uint32_t fabric_port = 0) {
        return buffer_of(
            tarvik_vell_nh_key{.di = {TARVIK_VELL_KEY_NEXT_HOP, rid}, .vlan = vlan, .fab_port = fabric_port});
    }

    // Grows the array by the padded size of each TLV before adding it, so that the TLV has room.
    // Without TLVs the result is the bare header.
    static byte_buffer tlv_array(const std::vector<tlv_t>& tlvs) {
        byte_buffer array(TLV_ARRAY_HEADER_SIZE);
        for (const tlv_t& tlv : tlvs) {
            array.resize(array.size() + tlv_size_get(static_cast<uint16_t>(tlv.value.size())));
            tlv_array_add_tlv(array, tlv.type, tlv.value);
        }
        return array;
    }

    // num_ports is written as given and not derived from the tail, so a record can promise more
    // ports than it carries. An existing hop of the same RID and VLAN is overwritten.
    void put_hop(uint32_t rid, uint16_t vlan, uint16_t num_ports, bytes tail) {
        byte_buffer value = buffer_of(tarvik_vell_nh_data{.vlan = vlan, .num_ports = num_ports});
        append(value, tail);
        put(TARVIK_VELL_OIF, hop_key(rid, vlan), value);
    }

    // Keeps the fixed part of the stored record and puts the tail in place of all that followed
    // it; an empty tail leaves the fixed part alone. The group must already have a record in the
    // snoop file, which a waiting group has not.
    void replace_card_data(const std::string& group, bytes tail) {
        byte_buffer value = store().records(TARVIK_VELL_SNOOP).at(route_key(group));
        value.resize(sizeof(tarvik_vell_snoop_data));
        append(value, tail);
        put(TARVIK_VELL_SNOOP, route_key(group), value);
    }

    static const tarvik_bd_g_entry_t* group(const std::string& address) {
        return tarvik_lookup_bd_g_entry(1, 10, ip(address));
    }
    // Dereferences the lookup unchecked, so the DI has to exist. Callers first assert the number
    // of recovered DIs, which ends the test before a null pointer is reached.
    static std::vector<uint32_t> ports_of(uint32_t rid) {
        std::vector<uint32_t> ports;
        for (const auto& hop : hops_of(*tarvik_di_index_db_find(rid))) {
            ports.insert(ports.end(), hop.phy_ports.begin(), hop.phy_ports.end());
        }
        return ports;
    }

    uint32_t recovered(const std::string& kind) { return counter("Number of vell " + kind + " recover"); }
    uint32_t lost(const std::string& kind) { return counter("Number of vell " + kind + " recover error"); }
};

TEST_F(DamagedStore, RecordsOfImpossibleLengthAreSkipped) {
    const struct {
        vell_type file;
        const char* kind;
        uint32_t sound_records;
    } files[] = {
        {TARVIK_VELL_PROXY_NH_ID, "proxy nh id", 4},
        {TARVIK_VELL_OIF, "nh", 6},
        {TARVIK_VELL_DI, "di", 5},
        {TARVIK_VELL_SNOOP, "snoop", 3},
        {TARVIK_VELL_PENDING, "pending snoop", 1},
        {TARVIK_VELL_STATIC_MAC, "macg", 1},
        {TARVIK_VELL_PENDING_MAC, "pending macg", 1},
    };
    // Each file gains a record with a long key and one with a short value, right behind its first.
    for (const auto& each : files) {
        // The explicit pair type copies the record and makes its key writable, so the changes
        // below do not touch the sound record.
        auto [key, value] = std::pair<byte_buffer, byte_buffer>(*store().records(each.file).begin());
        byte_buffer long_key = key;
        long_key.resize(200);
        put(each.file, long_key, value);
        // Flipping the lowest bit gives a key of the right length that differs from the first one.
        // The sound record is not overwritten, and only the value's length is wrong.
        key.back() ^= 1;
        put(each.file, key, bytes(value).first(3));
    }
    for (const vell_type file : {TARVIK_VELL_HG, TARVIK_VELL_VXLAN_DI, TARVIK_VELL_GLOBAL, TARVIK_VELL_DRAVO}) {
        put(file, byte_buffer{0}, {});
    }
    start();

    EXPECT_THAT(take_log(), HasSubstr("impossible length"));
    for (const auto& each : files) {
        EXPECT_EQ(recovered(each.kind), each.sound_records) << each.kind;
        EXPECT_EQ(lost(each.kind), 2) << each.kind;
    }
    EXPECT_EQ(lost("fabrin"), 1);
    EXPECT_EQ(lost("global"), 1);
}

TEST_F(DamagedStore, RouteNeedsItsDiButNotItsAlternate) {
    erase(TARVIK_VELL_DI, di_key(7));
    erase(TARVIK_VELL_DI, di_key(0x80000006));
    start();

    EXPECT_THAT(take_log(), AllOf(HasSubstr("OIFLIST 7 not available for route src 0.0.0.0 grp 239.1.1.3"),
                                  HasSubstr("OIFLIST 7 not available for route grp 01:00:5e:01:02:03")));
    EXPECT_EQ(lost("snoop"), 1);
    EXPECT_EQ(lost("macg"), 1);
    EXPECT_EQ(group("239.1.1.3"), nullptr);
    ASSERT_NE(group("239.1.1.2"), nullptr);
    EXPECT_EQ(group("239.1.1.2")->alt_di.get(), nullptr);
}

// Such a route can no longer be served, and nothing reserves its index. It leaves chip and store, and its index is
// free again: the next list that gets the index forwards to its own ports alone.
TEST_F(DamagedStore, RouteWhoseDiIsLostLeavesChipAndStore) {
    // Read before the restart, while the chip still has the earlier life's route; the new list
    // further down is expected to get this very index.
    const uint32_t index = chip().routes.at({10, "239.1.1.3"}).index;
    erase(TARVIK_VELL_DI, di_key(7));
    start();

    const chip_view restored = chip();
    EXPECT_EQ(restored.to({10, "239.1.1.3"}), "no route");
    EXPECT_EQ(restored.to({20, "01:00:5e:01:02:03"}), "no route");
    EXPECT_THAT(restored.findings, IsEmpty());
    send("join vlan 30 group 239.9.9.9 rid 9 ports eth1/9");
    const chip_view after = chip();
    EXPECT_EQ(after.routes.at({30, "239.9.9.9"}).index, index);
    EXPECT_THAT(after.findings, IsEmpty());
    EXPECT_FALSE(store().records(TARVIK_VELL_SNOOP).contains(route_key("239.1.1.3")));
    // The fixture stored one MAC group, on RID 7, so the file is empty once that is removed. The
    // waiting MAC group has its record in the pending file.
    EXPECT_THAT(store().records(TARVIK_VELL_STATIC_MAC), IsEmpty());
}

// A source takes its group's record along, unless the group comes back by itself.
TEST_F(DamagedStore, SourceWhoseDiIsLostTakesItsGroupRecordAlong) {
    earlier_life([&] {
        start();
        send(R"(join vlan 10 group 239.1.1.5 source 10.0.0.1 rid 9 ports eth1/9
                join vlan 10 group 239.1.1.1 source 10.0.0.1 rid 9 ports eth1/9)");
    });
    erase(TARVIK_VELL_DI, di_key(9));
    start();

    EXPECT_EQ(chip().to({10, "239.1.1.5", "10.0.0.1"}), "no route");
    EXPECT_THAT(chip().findings, IsEmpty());
    EXPECT_EQ(pending_count(), 2) << "a message, so that the batch is committed";
    const stored_records routes = store().records(TARVIK_VELL_SNOOP);
    EXPECT_FALSE(routes.contains(route_key("239.1.1.5")));
    EXPECT_TRUE(routes.contains(route_key("239.1.1.1")));
    EXPECT_EQ(routes.size(), 3);
}

// Where the card refuses to take such a route off, its index stays taken and its record stays for the next restart.
TEST_F(DamagedStore, RouteWhoseDiIsLostKeepsItsIndexWhileTheCardRefuses) {
    const uint32_t index = chip().routes.at({10, "239.1.1.3"}).index;
    erase(TARVIK_VELL_DI, di_key(7));
    earlier_life([&] {
        // The fault covers the restore and is lifted before the join, so the card refuses the
        // removal but can still program the new list.
        fail(fault::chip_request, 1, 1000);
        start();
        stop_failing(fault::chip_request);
        send("join vlan 30 group 239.9.9.9 rid 9 ports eth1/9");
        const chip_view after = chip();
        EXPECT_NE(after.routes.at({30, "239.9.9.9"}).index, index);
        EXPECT_EQ(after.to({10, "239.1.1.3"}), "eth1/5");
        EXPECT_THAT(after.findings, IsEmpty());
    });
    EXPECT_TRUE(store().records(TARVIK_VELL_SNOOP).contains(route_key("239.1.1.3")));
    // This restart runs without the fault and finds the kept record, so the removal is tried again
    // and succeeds.
    start();
    EXPECT_EQ(chip().to({10, "239.1.1.3"}), "no route");
    EXPECT_THAT(chip().findings, IsEmpty());
}

TEST_F(DamagedStore, DiIsMadeOfTheHopsThatAreLeft) {
    erase(TARVIK_VELL_OIF, hop_key(5, 10, eth(1, 30)));
    // Three ports are promised; one is there, behind a TLV of another type.
    put_hop(7, 10, 3, tlv_array({{9, bytes_of(eth(1, 9))}, {TARVIK_VELL_TLV_PORTS, bytes_of(eth(1, 5))}}));
    // The ports' TLV reaches beyond the value.
    const byte_buffer whole = tlv_array({{TARVIK_VELL_TLV_PORTS, bytes_of(eth(1, 3))}});
    // One byte short, the ports' TLV is dropped but the hop stays. DI 6 thus still has the number
    // of hops it promises and is not among the losses.
    put_hop(6, 10, 1, bytes(whole).first(whole.size() - 1));
    // VLAN 12 makes this a new key beside the hop on VLAN 10, so DI 8 has two hops where its
    // record says one.
    put_hop(8, 12, 1, tlv_array({{TARVIK_VELL_TLV_PORTS, bytes_of(eth(1, 7))}}));
    start();

    // Each DI whose record promises another number of hops is counted as a loss, and is made all the same.
    EXPECT_THAT(take_log(), AllOf(HasSubstr("oiflist_index 5 has 2 next hops stored and 1 found"),
                                  HasSubstr("oiflist_index 8 has 1 next hops stored and 2 found")));
    EXPECT_EQ(lost("di"), 2);
    ASSERT_EQ(recovered("di"), 5);
    EXPECT_EQ(tarvik_di_index_db_find(5)->num_nhs, 1);
    EXPECT_THAT(ports_of(5), ElementsAre(eth(1, 1), eth(1, 2)));
    EXPECT_THAT(ports_of(6), IsEmpty());
    EXPECT_THAT(ports_of(7), ElementsAre(eth(1, 5)));
    EXPECT_THAT(ports_of(8), ElementsAre(eth(1, 6), eth(1, 7)));
}

TEST_F(DamagedStore, DiTooLargeForTheBufferIsSkipped) {
    // Neither VLAN has a hop of RID 6 yet, so both records are added. Together they promise 80000
    // ports but carry none: the size that does not fit comes from the promised number, not from
    // the stored bytes.
    for (const uint16_t vlan : {uint16_t{11}, uint16_t{12}}) put_hop(6, vlan, 40000, tlv_array({}));
    start();

    EXPECT_THAT(take_log(), HasSubstr("oiflist_index 6 do not fit"));
    EXPECT_EQ(tarvik_di_index_db_find(6), nullptr);
    EXPECT_EQ(lost("di"), 1);
    ASSERT_EQ(recovered("di"), 4);
    EXPECT_THAT(ports_of(7), ElementsAre(eth(1, 5)));
}

// The card takes a route's handle from its data, and without any from its index.
TEST_F(DamagedStore, RouteComesBackWithWhatIsLeftOfItsCardData) {
    const uint32_t handle = 0x1234;
    // The TLV of unknown type comes first, so the handle is found only if the restore logs that
    // one and reads on.
    replace_card_data("239.1.1.1", tlv_array({{2, bytes_of(0U)}, {TARVIK_VELL_TLV_ROUTE_DATA, bytes_of(handle)}}));
    replace_card_data("239.1.1.2", {});
    // Nine bytes of 0xff hold no usable route data, so this route is expected to fall back to its
    // index just like the one with no data.
    replace_card_data("239.1.1.3", byte_buffer(9, 0xff));
    start();

    EXPECT_THAT(take_log(), ContainsRegex("tarvik_vell_restore_snoop_entries:[0-9]+ Unknown TLV type: 2 "));
    ASSERT_EQ(recovered("snoop"), 3);
    EXPECT_EQ(*group("239.1.1.1")->hw_ptr, handle);
    for (const char* const address : {"239.1.1.2", "239.1.1.3"}) {
        EXPECT_EQ(*group(address)->hw_ptr, chip().routes.at({10, address}).index) << address;
    }
}

// Each line of a restore is headed with the name of the restore, whichever helper writes it.
TEST_F(DamagedStore, RestoreLinesNameTheirRestore) {
    set_setting("TARVIK_TRACE", "1");
    start();
    const std::string log = take_log();
    // List 5 shows two next hops because its fabric port has a hop of its own.
    for (const char* const line : {
             "tarvik_vell_restore_di, key oif list index 0x5, num_nhs is 2, ",
             "tarvik_vell_get_nhs: idx 5 type ",
             "tarvik_vell_get_nhs, Total size is ",
             "tarvik_vell_restore_snoop_entries Recovered vell data bd:10, group:239.1.1.1, ",
             "tarvik_vell_restore_snoop_entries, Entering num_tlv ",
             "tarvik_vell_restore_static_mac_entries Recovered vell data bd:20, group:01:00:5e:01:02:03 ",
         }) {
        EXPECT_THAT(log, HasSubstr(line));
    }
}

// Only a fabric module shares DIs, and only it gives their indices back: elsewhere such a record reserves nothing.
TEST_F(DamagedStore, SharedDiOfAnotherKindOfCardIsSkipped) {
    std::set<uint32_t> stored_indices;
    for (const auto& [key, value] : store().records(TARVIK_VELL_DI)) {
        stored_indices.insert(load<vell_di_info>(value).dest_index);
    }
    // Finds the lowest index above the base that no stored DI uses. With base + 1 to base + 5
    // taken, for example, it would be base + 6.
    uint32_t free_index = IPMC_INDEX_BASE + 1;
    while (stored_indices.contains(free_index)) ++free_index;
    put(TARVIK_VELL_DI, buffer_of(tarvik_vell_di_key{TARVIK_VELL_KEY_SHARED_DI, free_index}),
        buffer_of(tarvik_vell_shared_di_data{.ref_count = 1, .modules = {2}}));
    start();

    EXPECT_EQ(lost("di"), 1);
    EXPECT_EQ(recovered("di"), 5);
    send("join vlan 10 group 239.1.1.9 rid 9 ports eth1/9");
    // Had the skipped record reserved its index, this join would have been given another one.
    EXPECT_EQ(chip().routes.at({10, "239.1.1.9"}).index, free_index);
}

TEST_F(DamagedStore, WaitingMacGroupOfAnotherAddressTypeIsNotQueued) {
    put(TARVIK_VELL_PENDING_MAC, bytes_of(tarvik_vell_pending_static_mac_key{8, 30, {.type = TARVIK_ADDR_IPV4}}),
        bytes_of(tarvik_vell_pending_static_mac_data{.vlan = 30}));
    start();
    EXPECT_EQ(lost("pending macg"), 1);
    // The two are the fixture's waiting routes, one group and one MAC group; the damaged record
    // would have made it three.
    EXPECT_EQ(pending_count(), 2);
}

}  // namespace
}  // namespace harness
