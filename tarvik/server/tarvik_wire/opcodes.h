// Transport addresses and opcodes.
#pragma once

#include <cstdint>

constexpr uint32_t TARVIK_SAP_SYSTEM = 198;
constexpr uint32_t TARVIK_SAP_UPDATE = 345;

enum tarvik_opcode_t : uint32_t {
    TARVIK_OPC_DRAVO_CREATE = 0x1e5,
    TARVIK_OPC_DRAVO_DELETE = 0x1e8,
    TARVIK_OPC_CLI = 0x1dff,

    // The distributor has five opcodes for bundles; tarvik treats them alike.
    TARVIK_OPC_BUNDLE_1 = 0x1280e,
    TARVIK_OPC_BUNDLE_2 = 0x12804,
    TARVIK_OPC_BUNDLE_3 = 0x12835,
    TARVIK_OPC_BUNDLE_4 = 0x1283a,
    TARVIK_OPC_BUNDLE_5 = 0x1280f,
    TARVIK_OPC_UPGRADE = 0x12806,
    TARVIK_OPC_RONDEL_UP = 0x12807,
    TARVIK_OPC_RONDEL_DOWNLOAD = 0x12808,
    TARVIK_OPC_MANY_TO_ONE_ENHANCE = 0x1283e,
    TARVIK_OPC_STATE_REPORT = 0x12c01,

    // Any other opcode that is handed to the crossbar handler removes links.
    TARVIK_OPC_FABRIN_LINK_ADD = 0x2fc21,
    TARVIK_OPC_FABRIN_LINK_ADD_LAST = 0x2fc24,
};
