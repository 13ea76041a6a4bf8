// What the card layer can ask about interfaces and port-channels.

#include "platform/ifindex.h"
#include "tarvik_dest_index/interfaces.h"
#include "tests/support/fixtures.h"

namespace harness {
namespace {

using InterfaceLookup = Embedded;

// Expected both for an ifindex that the inventory does not list and for a port-channel that has no
// entry among the members, as opposed to the -1 of one that is known but unusable.
constexpr int service_status = 0x40290001;
// Put into the outputs before each call, so an expected 999 means that the call left that output
// alone. It fits both the 32-bit index and the 16-bit BD, and no case has it as a real value.
constexpr uint16_t unwritten = 999;

TEST_F(InterfaceLookup, SubInterfaceHasItsParentsMulticastIndexAndItsOwnBd) {
    start();
    inventory().interfaces = {{1, {.bd = 10, .mc_index = 7}},
                              {2, {.bd = 20}},
                              {11, {.bd = 11, .mc_index = 8}},
                              {21, {.bd = 21, .mc_index = 8}}};
    // 12 has a parent but is not an interface itself, 31 has a parent that is not listed, and 41
    // has parent 0.
    inventory().parents = {{11, 1}, {12, 1}, {21, 2}, {31, 3}, {41, 0}};
    const struct {
        const char* what;
        uint32_t ifindex;
        // The index is written before the BD is looked up: 12 fails on its own BD, yet still
        // returns index 7 of parent 1. Interface 11 has index 8 of its own and must answer 7 too,
        // with its own BD 11.
        std::tuple<int, uint32_t, uint16_t> status_index_bd;
    } cases[] = {
        {"plain", 1, {0, 7, 10}},
        {"without an index", 2, {-1, unwritten, unwritten}},
        {"unknown", 3, {service_status, unwritten, unwritten}},
        {"NVE, which needs no index", IF_INDEX_NVE, {0, 0, 0}},
        {"sub-interface", 11, {0, 7, 11}},
        {"unknown sub-interface", 12, {service_status, 7, unwritten}},
        {"parent without an index", 21, {-1, unwritten, unwritten}},
        {"unknown parent", 31, {service_status, unwritten, unwritten}},
        {"no parent", 41, {-1, unwritten, unwritten}},
    };
    for (const auto& each : cases) {
        uint32_t index = unwritten;
        uint16_t bd = unwritten;
        const int status = tarvik_olvan_mivo_get_mcidx_and_bd_info(each.ifindex, &index, &bd);
        EXPECT_EQ(std::tuple(status, index, bd), each.status_index_bd) << each.what;
    }
}

TEST_F(InterfaceLookup, OnlyAPortChannelThatIsUpListsItsMembers) {
    start();
    inventory().interfaces = {{lag(2), {.layer = 3, .state = IF_STATE_UP}},
                              {lag(3), {.layer = 3, .state = IF_STATE_UP}},
                              {lag(4), {.layer = 2, .state = 2}},
                              {lag(5), {.layer = 1, .state = IF_STATE_UP}}};
    // An entry without ports and no entry at all are different results: lag(6) gives -1 and a
    // count of 0, while lag(3) gives the service status and leaves the count unwritten.
    inventory().members = {{lag(2), {lag(2), {9, 3}}}, {lag(6), {lag(6)}}};
    const struct {
        const char* what;
        uint32_t pc;
        int status;
        uint32_t count;
        std::vector<uint32_t> members;
    } cases[] = {
        {"layer 2", lag(1), 0, 2, {eth(1, 1), eth(2, 1)}},
        {"layer 3, unsorted", lag(2), 0, 2, {9, 3}},
        {"unlisted", lag(3), service_status, unwritten},
        {"down", lag(4), -1, unwritten},
        {"layer 1", lag(5), -1, unwritten},
        {"empty", lag(6), -1, 0},
        {"unknown", 7, service_status, unwritten},
    };
    tarvik_port_array_t members;
    uint32_t count = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.what);
        // Both outputs outlive the pass, so they are reset here; otherwise the ports of one case
        // could satisfy the next.
        members = {};
        count = unwritten;
        EXPECT_EQ(tarvik_get_port_channel_members(each.pc, &members, &count), each.status);
        EXPECT_EQ(count, each.count);
        EXPECT_EQ(std::vector(members.begin(), members.end()), each.members);
    }
    // Either output missing fails the call, even for the port-channel that the first case lists
    // successfully.
    EXPECT_EQ(tarvik_get_port_channel_members(lag(1), nullptr, &count), -1);
    EXPECT_EQ(tarvik_get_port_channel_members(lag(1), &members, nullptr), -1);
    // lag(1) was answered with status 0 above, so only the failed allocation can account for the
    // -1.
    fail(fault::allocation);
    EXPECT_EQ(tarvik_get_port_channel_members(lag(1), &members, &count), -1);
}

}  // namespace
}  // namespace harness
