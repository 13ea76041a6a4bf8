// Adding to the three histories. An adder gives -1 for a missing argument, else the library's result; a marker tells
// the reader which place in the program wrote the record.
#pragma once

#include <cstdint>

struct tarvik_bd_g_entry_t;
struct tarvik_bd_gs_entry_t;
struct tarvik_di_t;
struct tarvik_vlan_entry_t;
struct tarvik_xlink_info_t;

// The transaction id of the bundle being applied, as received; 0 between bundles.
extern uint32_t bt_xid;

enum tarvik_bt_vlan_op_t : uint8_t {
    TARVIK_BT_CREATE,
    TARVIK_BT_DI_UPDATE,
    TARVIK_BT_DESTROY,
    TARVIK_BT_RECOVER_CREATE,
    TARVIK_BT_CREATE_RESPONSE,
    TARVIK_BT_CREATE_DUMMY_G,
    TARVIK_BT_RECOVER_DUMMY_G,
};
enum tarvik_bt_vlan_type_t : uint8_t { TARVIK_BT_L2_RID };

// Records the (S,G) when there is one, else the (*,G).
int TARVIK_VLAN_BT_ADD_REC(const tarvik_vlan_entry_t* vlan, const tarvik_bd_g_entry_t* g,
                           const tarvik_bd_gs_entry_t* gs, uint8_t op, uint8_t type, uint32_t xid, uint32_t marker);

enum tarvik_bt_oiflist_op_t : uint8_t {
    TARVIK_BT_OIFLIST_ADD,
    TARVIK_BT_OIFLIST_PC_UPDATE,
    TARVIK_BT_OIFLIST_DI_UPDATE,
    TARVIK_BT_OIFLIST_DELETE,
    TARVIK_BT_OIFLIST_RECOVER_ADD,
    TARVIK_BT_OIFLIST_RECOVER_ADD_PD,
};

int TARVIK_L2_OIFLIST_BT_ADD_REC(const tarvik_di_t* di, uint8_t op, uint32_t marker);

enum tarvik_bt_xbar_type_t : uint32_t { TARVIK_BT_XBAR_QEL_MODE = 1, TARVIK_BT_XBAR_NOTIF, TARVIK_BT_XBAR_LINK };
enum tarvik_bt_xbar_op_t : uint8_t {
    TARVIK_BT_XBAR_UNDEFINED,
    TARVIK_BT_XBAR_UP,
    TARVIK_BT_XBAR_DOWN,
    TARVIK_BT_XBAR_RECOVER,
    TARVIK_BT_XBAR_SET_QEL_MODE,
    TARVIK_BT_XBAR_RESET_QEL_MODE,
    TARVIK_BT_XBAR_START_NOTIF,
    TARVIK_BT_XBAR_STOP_NOTIF,
};

// Only the link type needs a link.
int TARVIK_XBAR_BT_ADD_REC(const tarvik_xlink_info_t* link, uint32_t type, uint8_t op);
