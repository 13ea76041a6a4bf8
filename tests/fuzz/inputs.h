// The inputs of the fuzzers that take several things at once.
//
//   input := item*
//   item  := kind:u8 length:u8 content:byte[length]
#pragma once

#include <algorithm>

#include "standin/common/frame.h"
#include "standin/host/opcodes.h"
#include "tarvik_vell/files.h"

namespace harness {

struct item {
    uint8_t kind;
    bytes content;
};

// What is cut short gives what there is.
inline item take_item(bytes& rest) {
    if (rest.size() < 2) return {0, std::exchange(rest, {})};
    const item taken{rest[0], rest.subspan(2, std::min<size_t>(rest[1], rest.size() - 2))};
    rest = rest.subspan(2 + taken.content.size());
    return taken;
}

inline void append_item(standin::byte_buffer& to, size_t kind, bytes content) {
    to.insert(to.end(), {static_cast<uint8_t>(kind), static_cast<uint8_t>(content.size())});
    standin::append(to, content);
}

// The kind of a message: its position here, and the opcode version in the top bit.
constexpr uint32_t fuzzed_opcodes[] = {
    TARVIK_OPC_DRAVO_CREATE,    TARVIK_OPC_DRAVO_DELETE,      TARVIK_OPC_UPGRADE,
    TARVIK_OPC_RONDEL_UP,       TARVIK_OPC_RONDEL_DOWNLOAD,   TARVIK_OPC_MANY_TO_ONE_ENHANCE,
    TARVIK_OPC_FABRIN_LINK_ADD, standin::OPC_CROSSBAR_REMOVE, standin::OPC_DR_UPDATE,
    standin::OPC_SNOOPING_INFO, standin::OPC_DSG_INFO,        standin::OPC_TAP_AGGREGATION,
    standin::OPC_UPGRADE_IMAGES};

// A stored record is two items, key and value. The key's kind is the position of its file here.
constexpr vell_type fuzzed_files[] = {TARVIK_VELL_DRAVO,      TARVIK_VELL_SNOOP,       TARVIK_VELL_PENDING,
                                      TARVIK_VELL_STATIC_MAC, TARVIK_VELL_PENDING_MAC, TARVIK_VELL_HG,
                                      TARVIK_VELL_OIF,        TARVIK_VELL_DI,          TARVIK_VELL_PROXY_NH_ID,
                                      TARVIK_VELL_GLOBAL,     TARVIK_VELL_VXLAN_DI,    TARVIK_VELL_DI_PD_INFO,
                                      TARVIK_VELL_VXLAN_ENCAP};

}  // namespace harness
