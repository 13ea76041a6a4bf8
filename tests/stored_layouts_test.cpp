// The records that joins leave in the store, byte by byte: the next version of tarvik has to read them.

#include "tarvik_msg_handlers/answers.h"
#include "tarvik_vell/di_records.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using StoredLayouts = Embedded;

// The records as "key = value" in hexadecimal, each value cut to the bytes that are tarvik's own.
std::vector<std::string> hex(const stored_records& records, size_t value_size = SIZE_MAX) {
    const auto digits = [](const byte_buffer& data, size_t size) {
        std::string text;
        for (size_t i = 0; i < std::min(size, data.size()); ++i) text += formatted("%02x", data[i]);
        return text;
    };
    std::vector<std::string> lines;
    for (const auto& [key, value] : records) lines.push_back(digits(key, SIZE_MAX) + "=" + digits(value, value_size));
    return lines;
}

// The blanks only set the fields apart.
std::string row(std::string text) {
    std::erase(text, ' ');
    return text;
}

TEST_F(StoredLayouts, SourceIsStoredWithItsParentAndItsDis) {
    boot();
    send(
        "join vlan 10 group 224.1.1.1 source 10.0.0.9 rid 5 ports eth1/2,eth1/1 alt-rid 0x80000005 "
        "alt-ports eth1/3 epoch 7");
    EXPECT_THAT(
        hex(store().records(TARVIK_VELL_SNOOP), 28),
        ElementsAre(row("0a00 010101e0 00000000 = 0a00 0000 ffffffff 00000000 00000000 00000000 00000000 00000000"),
                    row("0a00 010101e0 0900000a = 0a00 0000 01000000 01000002 05000000 02000002 05000080 07000000")));
    EXPECT_THAT(hex(store().records(TARVIK_VELL_DI)), ElementsAre(row("01000000 05000000 = 0100 0000 01000002"),
                                                                  row("01000000 05000080 = 0100 0000 02000002")));

    const stored_records hops = store().records(TARVIK_VELL_OIF);
    ASSERT_THAT(hops, SizeIs(2));
    EXPECT_EQ(hex(hops, 23)[0], row("02000000 05000000 0a00 0000 00000000 00000000 = "
                                    "00000000 0a00 0000 00000000 00000000 0200 00000000 00"));
    uint32_t cursor = 0;
    const tlv_t ports = tlv_array_get_next_tlv(bytes(hops.begin()->second).subspan(23), &cursor).value();
    EXPECT_EQ(ports.type, 2);
    EXPECT_THAT(byte_buffer(ports.value.begin(), ports.value.end()), ElementsAre(1, 1, 0, 1, 2, 1, 0, 1));
}

// A shared DI has no oiflist: its index stands in the key, and its value holds its references and modules.
TEST_F(StoredLayouts, SharedDiIsStoredByItsIndexWithItsReferencesAndModules) {
    boot("fabric");
    // A group holds one reference however often it is added.
    for (const char* address : {"01:00:5e:01:02:03", "01:00:5e:01:02:03", "01:00:5e:01:02:04"}) {
        const tarvik_l3_mac_group_t group{TARVIK_ADDR_MAC, mac(address)};
        tarvik_fm_l3_vlan_mac_update(&group, {{eth(1, 1), eth(3, 1)}}, {}, 20, 1, false, 0);
    }
    settle();
    EXPECT_THAT(hex(store().records(TARVIK_VELL_DI)),
                ElementsAre(row("05000000 01000002 = 02000000 0a" + std::string(62, '0'))));
}

// An index that the card would not take back outlives its DI: keyed by the index, with the DI's oiflist and card word.
TEST_F(StoredLayouts, IndexStillToReleaseIsStoredByItsIndex) {
    boot();
    send("join vlan 10 group 224.1.1.1 rid 5 ports eth1/1");
    send("leave vlan 10 group 224.1.1.1 rid 5");
    fail(fault::chip_request);
    send("rid-delete rid 5");
    EXPECT_THAT(hex(store().records(TARVIK_VELL_DI)), ElementsAre(row("06000000 01000002 = 05000000 01000000")));
}

TEST_F(StoredLayouts, WaitingRouteIsStoredWithDisThatHaveNoIndex) {
    boot();
    send("join vlan 10 group 224.1.1.1 source 10.0.0.9 rid 5 ports eth1/1 alt-rid 0x80000005 epoch 7 wait");
    EXPECT_THAT(hex(store().records(TARVIK_VELL_PENDING)),
                ElementsAre(row("05000000 0a00 010101e0 0900000a = 0a00 0000 05000080 07000000 00 000000")));
    EXPECT_THAT(hex(store().records(TARVIK_VELL_DI)), ElementsAre(row("01000000 05000000 = 0100 0000 00200000"),
                                                                  row("01000000 05000080 = 0000 0000 00200000")));
}

TEST_F(StoredLayouts, VxlanRecordGoesWithTheDisVxlanVlan) {
    boot();
    send("join vlan 20 mac 01:00:5e:01:02:03 rid 5 ports eth1/1 vxlan 20");
    EXPECT_THAT(hex(store().records(TARVIK_VELL_VXLAN_DI)),
                ElementsAre(row("02000000 05000000 = 05000000 01000002 14000000 01000000 02000000 03000000 00000000")));

    send("join vlan 10 group 239.1.1.1 rid 5");
    EXPECT_THAT(store().records(TARVIK_VELL_VXLAN_DI), IsEmpty());
}

TEST_F(StoredLayouts, HopsThatAreAlikeKeepARecordEach) {
    earlier_life([&] {
        boot();
        send({join({.vlan = 10,
                    .group = ip("239.1.1.1"),
                    .rid = 5,
                    .hops = {{{eth(1, 1)}}, {.fabric_port = eth(1, 9)}, {{eth(1, 2)}}},
                    .waits = true})});
    });
    EXPECT_THAT(hex(store().records(TARVIK_VELL_OIF), 0),
                ElementsAre(row("02000000 05000000 0a00 0000 00000000 00000000 ="),
                            row("02000000 05000000 0a00 0000 00000000 09010001 ="),
                            row("02000000 05000000 0a00 0100 00000000 00000000 =")));
    start();
    send("rid-update rid 5");
    EXPECT_EQ(chip().to({10, "239.1.1.1"}), "eth1/1,eth1/2,eth1/9");
    send("rid-delete rid 5");
    EXPECT_THAT(store().records(TARVIK_VELL_OIF), IsEmpty());
}

// No record of a bundle can hold so many ports, but a card layer can add to a hop.
TEST_F(StoredLayouts, HopTooLargeForItsTlvIsRefusedRatherThanCut) {
    boot();
    for (const uint32_t count : {16383, 16384}) {
        tarvik_vell_insert_nh(tarvik_di_create_next_hop({.ports = std::vector(count, eth(1, 1))}).get(), count);
    }
    settle();
    EXPECT_THAT(store().records(TARVIK_VELL_OIF), ElementsAre(Pair(_, SizeIs(Gt(16383 * 4)))));
    EXPECT_THAT(take_log(), HasSubstr("Error adding tlv type = 2 size 65536"));
}

}  // namespace
}  // namespace harness
