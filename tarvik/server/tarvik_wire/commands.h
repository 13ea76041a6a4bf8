// The operator's commands, and the tags of their attributes and output fields (see platform/cmd.h).
#pragma once

#include <cstdint>

enum tarvik_command_t : uint32_t {
    TARVIK_CMD_SHOW_SNOOPING = 1100,
    TARVIK_CMD_SHOW_PENDING = 1102,
    TARVIK_CMD_SHOW_STATISTICS = 1103,
    TARVIK_CMD_SHOW_FORWARDING = 1104,
    TARVIK_CMD_SHOW_FUNCSTATS = 1110,
    TARVIK_CMD_SHOW_INTERNAL = 1111,
    TARVIK_CMD_CLEAR_STATISTICS = 1113,
    TARVIK_CMD_SHOW_GLOBALS = 1114,
    TARVIK_CMD_REGION_ROLE_1 = 1115,
    TARVIK_CMD_REGION_ROLE_2 = 1116,
    // Each history has a run of six ids, in the order of tarvik_history_command_t.
    TARVIK_CMD_VLAN_HISTORY = 1117,
    TARVIK_CMD_OIFLIST_HISTORY = 1123,
    TARVIK_CMD_XBAR_HISTORY = 1129,
};

enum tarvik_history_command_t : uint32_t {
    TARVIK_HISTORY_ENABLE,
    TARVIK_HISTORY_ENTRIES,
    TARVIK_HISTORY_RECORDS,
    TARVIK_HISTORY_CLEAR,
    TARVIK_HISTORY_SHOW,
    TARVIK_HISTORY_CONFIG,
};

// The tags of one of the three route displays. 0 stands for an attribute that the display does not take.
struct tarvik_route_tags_t {
    // Attributes; all but the context also tag the output.
    uint32_t dravo;
    uint32_t vlan;
    uint32_t group;
    uint32_t source;
    uint32_t mac;
    // Flags.
    uint32_t hw_counts;
    uint32_t pending;
    // Output only.
    uint32_t mac_column;
    uint32_t epoch;
    uint32_t rid;
    uint32_t dest_index;
};

constexpr tarvik_route_tags_t SNOOPING_TAGS{
    .dravo = 0x110e0003,
    .vlan = 0x110e0004,
    .group = 0x1e0e0005,
    .source = 0x1e0e0006,
    .hw_counts = 0x010e0001,
    .pending = 0x010e0002,
    .epoch = 0x110e000b,
    .rid = 0x110e000c,
    .dest_index = 0x220e000d,
};

constexpr tarvik_route_tags_t INTERNAL_TAGS{
    .dravo = 0x110e005c,
    .vlan = 0x110e0056,
    .group = 0x1e0e0057,
    .source = 0x1e0e0058,
    .mac = 0x0f0e005a,
    .pending = 0x010e0055,
    .mac_column = 0x0f0e005a,
    .epoch = 0x110e005e,
    .rid = 0x110e005f,
    .dest_index = 0x220e0060,
};

constexpr tarvik_route_tags_t FORWARDING_TAGS{
    .dravo = 0x110e0068,
    .vlan = 0x110e0064,
    .group = 0x1e0e0065,
    .source = 0x1e0e0066,
    .mac = 0x0f0e0067,
    .mac_column = 0x0f0e006e,
    .epoch = 0x110e006a,
    .rid = 0x110e006b,
    .dest_index = 0x220e006c,
};

enum tarvik_tag_t : uint32_t {
    TAG_REF_COUNT = 0x110e000e,
    TAG_SOURCE_COUNT = 0x110e000f,
    TAG_HW_COUNT = 0x110e0012,
    TAG_DRAVO = 0x110e0013,
    // The rows of the statistics count up from the first tag and stay at the last.
    TAG_FIRST_COUNTER = 0x110e0015,
    TAG_LAST_COUNTER = 0x110e0025,

    TAG_VLAN_HISTORY_ENTRIES = 0x110e0032,
    TAG_VLAN_HISTORY_RECORDS = 0x110e0034,
    TAG_VLAN_HISTORY_VLAN = 0x110e0038,
    TAG_VLAN_HISTORY_GROUP = 0x1e0e0039,
    TAG_VLAN_HISTORY_SOURCE = 0x1e0e003a,
    TAG_OIFLIST_HISTORY_ENTRIES = 0x110e003d,
    TAG_OIFLIST_HISTORY_RECORDS = 0x110e003f,
    TAG_OIFLIST_HISTORY_INDEX = 0x110e0043,

    TAG_OIF_NUMBER = 0x110901e3,
    TAG_OIF_NAME = 0x300901e4,
    TAG_OIFLIST_COUNT = 0x110901e7,
    TAG_OIFLIST_INDEX = 0x220901e9,
    TAG_OIFLIST_HW_INDEX = 0x220901ea,
    TAG_OIFLIST_MC_INDEX = 0x220901eb,
};
