// Bundles and their records: what is refused, what is skipped, and what is counted.

#include "tarvik_dest_index/di_db.h"
#include "tarvik_wire/big_endian.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

// Each test starts after boot() and compares what a bundle leaves behind in the log, the chip, the
// store and the counters.
class Bundles : public Embedded {
protected:
    void SetUp() override { boot(); }

    // The answer has to repeat the payload byte for byte, for a refused bundle as well as for an
    // accepted one.
    void expect_echo(const byte_buffer& payload) {
        const frame answer = peers().ask(TARVIK_SAP_UPDATE, TARVIK_OPC_BUNDLE_1, payload);
        EXPECT_EQ(answer.header.kind, frame_kind::response);
        EXPECT_EQ(answer.payload, payload);
    }
};

record join_group(uint32_t number) {
    return join({.vlan = 10, .group = ip("239.1.0.0") + number, .rid = 5, .ports = {eth(1, 1)}});
}

// Works on its own copy. The size must not exceed the data's, since resize would then lengthen it.
byte_buffer cut(byte_buffer data, size_t size) {
    data.resize(size);
    return data;
}

// Shortens the value and keeps the type.
record cut(const record& whole, size_t size) { return {whole.type, cut(whole.value, size)}; }

byte_buffer with_byte(byte_buffer data, size_t offset, uint8_t value) {
    // at() throws for an offset beyond the end, so a mistaken offset in a case cannot go
    // unnoticed.
    data.at(offset) = value;
    return data;
}

record with_byte(const record& whole, size_t offset, uint8_t value) {
    return {whole.type, with_byte(whole.value, offset, value)};
}

TEST_F(Bundles, BadBundleIsRefusedWholeAndEchoed) {
    const byte_buffer good = bundle(1, std::vector{join_group(1), join_group(2)});
    // Bundle header, first record's header and first value. Cutting 3 bytes after this point
    // leaves the second record one byte short of its own 4-byte header.
    const size_t second_record = 7 + 4 + join_group(1).value.size();
    // Byte 5 is the low byte of num_msgs and byte 6 the version. Writing 3 to byte 5 therefore
    // counts three records where two follow.
    const struct {
        const char* name;
        byte_buffer payload;
        const char* result;
    } cases[] = {
        {"shorter than the xid", cut(good, 3), "0x820007"},
        {"shorter than the header", cut(good, 6), "0x820007"},
        {"no records", with_byte(good, 5, 0), "0x820007"},
        {"1501 records", bundle(1, std::vector(1501, join_group(1))), "0x820007"},
        {"one record fewer than counted", with_byte(good, 5, 3), "0x820007"},
        {"ends in a record's header", cut(good, second_record + 3), "0x820007"},
        {"ends in a value", cut(good, good.size() - 1), "0x820007"},
        {"version 2", with_byte(good, 6, 2), "0x830008"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        expect_echo(each.payload);
        EXPECT_THAT(take_log(), HasSubstr(std::string("Error in processing RONDEL msg - ") + each.result));
        // Several cases begin with a sound record, or even two. The chip must stay empty all the
        // same, which shows that the whole bundle is checked before its first record is applied.
        EXPECT_THAT(chip().routes, IsEmpty());
    }
    // Refused bundles count as acked, but their records do not count as received.
    EXPECT_EQ(counter("Number of RONDEL messages acked"), std::size(cases));
    EXPECT_EQ(counter("Total number of entries rcvd"), 0);

    // What follows the counted records is not looked at.
    expect_echo(with_byte(good, 5, 1));
    // The bundle still holds two sound joins, but it counts one, so only the first is installed.
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.0.1"})));
}

TEST_F(Bundles, MessageWithoutPayloadIsNotEchoed) {
    // Uses a connection of its own because the first message is not expected to be answered.
    connection distributor(folder.path() + "/sap-345.sock", [&] { settle(); });
    distributor.send({.opcode = TARVIK_OPC_BUNDLE_1, .id = 1, .context = 1}, {});
    distributor.send({.opcode = TARVIK_OPC_BUNDLE_1, .id = 2, .context = 1}, bundle(2, std::vector{join_group(1)}));
    // The first answer to arrive belongs to the second message, so the one without payload got
    // none before it.
    EXPECT_EQ(distributor.receive().header.id, 2);
    EXPECT_EQ(counter("Number of RONDEL messages rcvd"), 1);
}

TEST_F(Bundles, UnknownContextGetsItsEchoAndChangesNothing) {
    send({join_group(1)});
    peers().context = 9;
    // Disabling VLAN 0 means every VLAN. If this bundle reached the first context, it would remove
    // the route installed above.
    send({join_group(2), disable(0)});
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.0.1"})));
}

TEST_F(Bundles, BadRecordFailsAloneAndNothingOfItIsApplied) {
    // One route is in place and one waits, so that a partly applied record would show up in the
    // chip, the store or the number of DIs.
    const route installed{.vlan = 10, .group = ip("239.1.0.0"), .rid = 5, .ports = {eth(1, 1)}};
    const route waiting{.vlan = 10, .group = ip("239.2.0.0"), .rid = 6, .ports = {eth(1, 2)}, .waits = true};
    send({join(installed), join(waiting), router_ports({eth(1, 48)})});
    const std::string chip_before = chip().listing;
    const store_view store_before = store();

    // It would take the waiting route off its queue and make two DIs.
    const record move = join({.vlan = 10,
                              .group = waiting.group,
                              .rid = 7,
                              .ports = {eth(1, 3)},
                              .alt_rid = 8,
                              .alt_ports = {eth(1, 4)},
                              .old_rid = 6});
    const record ports = router_ports({eth(1, 47)});
    const record mac_group = join({.vlan = 20, .mac = mac("01:00:5e:01:02:03"), .rid = 7, .vxlan_vlan = 20});
    // The first hop follows the 53-byte IGMP header. From there, 4 and 7 are the high and low
    // bytes of nh_size, and 14 is the high byte of num_ports.
    constexpr size_t hop = 53;
    // Most cuts leave a value one byte below what its reader needs: 52 of 53, 88 of 89, 19 of 20,
    // 9 of 10 or 3 of 4. The others keep the header whole and break a block, a hop or a count,
    // which only the add readers look at.
    const std::pair<const char*, record> cases[] = {
        {"join without its last header byte", cut(move, 52)},
        {"join that ends in its hop", cut(move, hop + 10)},
        {"join that ends in its alternate ports", cut(move, move.value.size() - 1)},
        {"primary block longer than the value", with_byte(move, 45, 0xff)},
        {"more hops counted than sent", with_byte(move, 50, 9)},
        {"more alternate hops counted than sent", with_byte(move, 52, 2)},
        {"hop of size 0", with_byte(move, hop + 7, 0)},
        {"hop larger than the value", with_byte(move, hop + 4, 0xff)},
        {"more ports counted than sent", with_byte(move, hop + 14, 0xff)},
        {"leave", cut(leave(installed), 52)},
        {"RID update", cut(rid_update(6), 19)},
        {"RID delete", cut(rid_delete(5), 19)},
        {"router ports", cut(ports, ports.value.size() - 1)},
        {"empty disable", cut(disable(99), 0)},
        {"disable with half a VLAN", cut(disable(99), 3)},
        {"MAC disable", cut(mac_disable(99), 3)},
        {"MAC group that ends in its VXLAN block", cut(mac_group, mac_group.value.size() - 1)},
        {"MAC-group leave", cut({TARVIK_ROUTE_DEL, mac_group.value}, 88)},
        {"member change", cut(member_change(lag(1), eth(1, 1), true), 19)},
        {"SVI move", cut(svi_move(10, 1, 2), 9)},
        {"region change", cut(region_change(2), 3)},
    };
    for (const auto& [name, bad] : cases) {
        SCOPED_TRACE(name);
        // Drops earlier lines, so that the expectation below sees only what this case logs.
        take_log();
        const uint32_t joins = counter("Number of add message type rcvd");
        // The good join follows in the same bundle, to show that processing goes on after a bad
        // record. It repeats an installed route and so changes nothing itself.
        send({bad, join(installed)});
        EXPECT_THAT(take_log(), AllOf(HasSubstr("too short or names bytes outside"), HasSubstr("msg - 0x820001")));
        // Goes up by one, for the good join, even where the bad record is a join too.
        EXPECT_EQ(counter("Number of add message type rcvd"), joins + 1);
        EXPECT_EQ(chip().listing, chip_before);
        EXPECT_TRUE(store() == store_before);
        // The good routes account for two DIs. A move applied in part could have added its own.
        EXPECT_EQ(tarvik_get_di_db_entry_count(), 2);
    }
}

TEST_F(Bundles, RecordWithImpossibleIdsFailsWithItsWarning) {
    const uint32_t group = ip("239.1.1.1");
    // The route waits on RID 5, so it is in the store but not in the chip, and the cases below try
    // to disturb it.
    send({router_ports({eth(1, 48)}), join({.vlan = 10, .group = group, .rid = 5, .waits = true})});
    const store_view before = store();
    record update_without_index = rid_update(5);
    // Bytes 8 to 11 of a RID update are its destination index; all ones is RONDEL_NO_DEST_INDEX.
    store_be32(update_without_index.value, 8, 0xffffffff);

    // These records are long enough and their blocks are whole, so the readers accept them. They
    // are refused for their values, and each handler logs its own line.
    const struct {
        const char* name;
        record bad;
        const char* line;
    } cases[] = {
        {"RID 0 with an index", join({.vlan = 10, .group = group, .old_rid = 5}), "add_msg: returned err 0x82000c"},
        {"the router ports' RID", join({.vlan = 10, .group = group, .rid = 0x1fffc, .ports = {eth(1, 1)}}),
         "add_msg: returned err 0x82000c"},
        {"waiting on the router ports' RID", join({.vlan = 10, .group = group, .rid = 0x1fffc, .waits = true}),
         "add_msg: returned err 0x82000c"},
        {"the router ports' RID as alternate", join({.vlan = 10, .group = group, .rid = 6, .alt_rid = 0x1fffc}),
         "add_msg: returned err 0x82000c"},
        {"join in VLAN 0", join({.group = group, .rid = 6}), "add_msg: returned err 0x82000b"},
        {"leave in VLAN 0", leave({.group = group, .rid = 5}), "delete_msg: returned err 0x82000b"},
        {"update of RID 0", rid_update(0), "rid_update_msg: returned err 0x82000b"},
        {"RID update without an index", update_without_index, "rid_update_msg: returned err 0x82000b"},
        {"delete of an unknown RID", rid_delete(9), "rid_delete_msg: returned err 0x82000f"},
        {"router ports in two hops",
         {TARVIK_ROUTERG_UPDATE, join({.ports = {eth(1, 1)}, .hops = {{{eth(1, 2)}}}}).value},
         "routerg_update_msg: returned err 0x820011"},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        send({each.bad});
        EXPECT_THAT(take_log(), HasSubstr(each.line));
        // The waiting route is still missing here, and no index besides 0 has come into use.
        EXPECT_EQ(chip().listing, "router ports eth1/48\nindices in use 0\n");
        EXPECT_TRUE(store() == before);
    }
}

TEST_F(Bundles, UnknownRecordsAreCountedAndSteppedOver) {
    // Type 9 has a name yet counts as unknown, 14 is the first number past the names, and 0xffff
    // is the largest. Their values of 3, 0 and 300 bytes must be stepped over exactly, or the join
    // behind them would not be found.
    send({{TARVIK_ROUTE_DISABLE, {1, 2, 3}}, {14, {}}, {0xffff, byte_buffer(300, 1)}, join_group(1)});
    EXPECT_THAT(chip().routes, SizeIs(1));
    EXPECT_EQ(counter("Number of unknown message type"), 3);
    // Unknown records are part of the total: three of them and the join.
    EXPECT_EQ(counter("Total number of entries rcvd"), 4);
    EXPECT_THAT(take_log(), AllOf(HasSubstr("Unknown message tlv_type (9)"), Not(HasSubstr("Error in processing"))));
}

TEST_F(Bundles, DownloadRecordsCountOnlyUntilTheDownloadEnds) {
    // Sent before the download commences, and still applied: the flag is ignored only after the
    // end.
    send("join vlan 10 group 239.1.1.1 rid 5 download");
    peers().download(RONDEL_DOWNLOAD_COMMENCE);
    send("join vlan 10 group 239.1.1.2 rid 5 download");
    peers().download(RONDEL_DOWNLOAD_END);

    send({join({.vlan = 10, .group = ip("239.1.1.3"), .rid = 5, .download = true}),
          join({.vlan = 20, .mac = mac("01:00:5e:01:02:03"), .rid = 5, .pim = true, .download = true}),
          {TARVIK_ROUTERG_UPDATE, join({.ports = {eth(1, 48)}, .download = true}).value},
          leave({.vlan = 10, .group = ip("239.1.1.1"), .download = true}),
          join({.vlan = 10, .group = ip("239.1.1.4"), .rid = 5})});
    EXPECT_THAT(chip().routes, ElementsAre(Key(route_name{10, "239.1.1.2"}), Key(route_name{10, "239.1.1.4"})));
    EXPECT_EQ(chip().router_ports, "-");
    EXPECT_EQ(counter("Number of entries with download flag ignored"), 3);
    EXPECT_EQ(counter("Number of add message type rcvd"), 3);
    EXPECT_THAT(take_log(), Not(HasSubstr("Error in processing")));
}

TEST_F(Bundles, HeartbeatGoesOutBeforeEveryFiftiethRecord) {
    // Drops the calls made so far, so that only those of the next bundle are counted.
    take_platform_calls();
    send(std::vector(100, join_group(1)));
    EXPECT_THAT(take_platform_calls(), Contains("heartbeat").Times(2));
    // One more record brings a third heartbeat, which fits heartbeats before records 1, 51 and
    // 101: the count starts at 0, not at 1.
    send(std::vector(101, join_group(1)));
    EXPECT_THAT(take_platform_calls(), Contains("heartbeat").Times(3));
}

}  // namespace
}  // namespace harness
