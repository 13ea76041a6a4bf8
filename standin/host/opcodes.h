// The opcodes and command ids that tarvik-host adds to the daemon's. docs/formats.md has their payloads.
#pragma once

#include "tarvik_wire/opcodes.h"

namespace standin {

enum host_opcode : uint32_t {
    OPC_CROSSBAR_REMOVE = 0x2fc25,  // a TLV array, as for the add opcodes; answered with an i32 status
    OPC_DR_UPDATE = 0x2fd01,        // olvan_snoop_dr_update_msg_t
    OPC_SNOOPING_INFO = 0x2fd02,    // any bytes, for the card layer
    OPC_DSG_INFO = 0x2fd03,         // any bytes, for the card layer
    OPC_TAP_AGGREGATION = 0x2fd04,  // one byte: whether it is on
    OPC_UPGRADE_IMAGES = 0x2fd05,   // the old and the new image version, with a NUL between them
};

constexpr bool is_crossbar_opcode(uint32_t opcode) {
    return opcode >= TARVIK_OPC_FABRIN_LINK_ADD && opcode <= OPC_CROSSBAR_REMOVE;
}

// The last two take their RID in the attribute TAG_OIFLIST_INDEX.
enum host_command : uint32_t {
    CMD_SHOW_OIFLISTS = 1200,
    CMD_SHOW_OIFLIST = 1201,
    CMD_SHOW_ALT_OIFLIST = 1202,
};

}  // namespace standin
