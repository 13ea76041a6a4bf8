// Who the card is, and its VXLAN and policy operations. The chip has no tables for those; the calls are noted.

#include "standin/card/card.h"

#include "platform/ifindex.h"
#include "tarvik_base/print.h"
#include "tarvik_dest_index/di.h"

using namespace standin;

// Fills tarvik's operation table with functions that answer from the settings, the inventory and a
// few globals, or only note that they were called. At a start, tarvik_platform_hw_init builds the
// gate, clears the chip where nothing is to be kept, and lets each installer set its entries. The
// operations that can be refused note the call first and ask chip_refuses afterwards, so a refused
// call is noted too.
uint8_t my_slot;
uint8_t SW_CARD_ID_IS_CORVET_FAMILY;
ravl_tree_t tarvik_vxlan_budnode_ipmc;
uint32_t tarvik_vxlan_budnode_tree_init;

namespace {

// The VLAN is added to this base: VLAN 100 gets oiflist index 0x40000064.
constexpr uint32_t vlan_router_oiflists = 0x40000000;

bool qel_mode;

// The layer writes nothing into its own three files.
void one_word(uint32_t* size) { *size = sizeof(uint32_t); }

// The functions capture nothing and read my_slot and the settings when called, so a later change
// of either shows without another install.
void install_identity(tarvik_platform_info_t& table) {
    table.is_card_fabric = [] { return settings().card.is_fabric; };
    table.is_card_lc = [] { return !settings().card.is_fabric; };
    table.is_mod_mymod = [](uint16_t module) { return module == my_slot; };
    // Compared at full width: with my_slot 3, module 259 is not local, though its low byte is 3.
    table.is_mod_num_local = [](uint32_t module) { return module == my_slot; };
    table.is_slot_myslot = [](uint8_t slot) { return slot == my_slot; };
    table.is_fm_igmp_enabled = [] { return true; };
    table.is_mfib_qel_mode = [] { return qel_mode; };
    table.set_mfib_qel_mode = [](uint8_t mode) {
        qel_mode = mode != 0;
        return 0U;
    };
    table.get_table_id_for_svi_vlan = [](uint16_t vlan) -> uint32_t { return vlan; };
}

void install_vxlan(tarvik_platform_info_t& table) {
    table.is_vxlan_vlan = [](uint16_t vlan) { return inventory().vxlan_vlans.contains(vlan); };
    table.display_vxlan_vlan_info = [](cmd_request_t* request, uint16_t wanted) {
        for (const uint16_t vlan : inventory().vxlan_vlans) {
            if (wanted == 0 || wanted == vlan) tarvik_printf(request, "VXLAN VLAN %d\n", vlan);
        }
    };
    // Computed, not reserved: a VLAN gets the same index at each call, and there is nothing to
    // give back.
    table.alloc_vxlan_vlan_rid_idx = [](uint16_t vlan, uint32_t* oiflist_index) {
        *oiflist_index = vlan_router_oiflists + vlan;
        return 0U;
    };
    table.pgm_vxlan_mrouter_idx = [](tarvik_di_t* di, uint16_t vlan, bool is_delete) {
        note_call("%s VXLAN router ports of vlan %u, common oiflist %u", is_delete ? "delete" : "set", vlan,
                  di->common_di);
        return chip_refuses() ? chip_failure : 0;
    };
    table.pgm_per_vlan_routerg = [](uint16_t vlan, tarvik_di_t* di) {
        // A null di is allowed here and is noted as oiflist 0.
        note_call("set router ports of vlan %u to oiflist %u", vlan, di ? di->oiflist_index : 0);
        return chip_refuses() ? chip_failure : 0;
    };
    table.pgm_routerg_port_to_svi = [](const tarvik_di_next_hop_t* hops, uint16_t) {
        note_call("push %u router ports to the SVIs", num_ports(*hops));
    };
}

void install_notifications(tarvik_platform_info_t& table) {
    table.pgm_many_to_one_enhance = [](uint32_t, uint32_t group, uint16_t vlan, bool we_are_dr) {
        note_call("many-to-one vlan %u group %s dr %d", vlan, ipv4_text(group).c_str(), we_are_dr);
        return chip_refuses() ? chip_failure : 0;
    };
    // Only the size is used, so a payload of any content, even an empty one, succeeds.
    table.process_dsg_info = [](bytes payload) {
        note_call("DSG information of %zu bytes", payload.size());
        return 0U;
    };
    table.process_igmp_snp_info = [](bytes payload) {
        note_call("snooping information of %zu bytes", payload.size());
        return 0U;
    };
    table.process_tap_agg_config = [] {
        note_call("tap aggregation");
        return chip_refuses() ? chip_failure : 0;
    };
}

}  // namespace

const platform_info_t platform_info{one_word, one_word, one_word, one_word, one_word, one_word};

// Tells only pelmo2 apart; every other family gets 1.
int get_sw_card_id(uint16_t* id) {
    *id = settings().card.family == card_model::pelmo2 ? SW_CARD_ID_PELMO2 : 1;
    return 0;
}

bool libutils_is_card_corvet() { return settings().card.family == card_model::corvet; }
bool libutils_is_card_brix() { return settings().card.family == card_model::brix; }
bool libutils_is_card_k5z() { return settings().card.family == card_model::k5z; }
bool libutils_is_switch_opmode_k5z() { return libutils_is_card_k5z(); }

namespace {
// Empty until tarvik_platform_hw_init runs, so gate() and the_chip() must not be used before that.
std::optional<chip_gate> the_gate;
}  // namespace

chip_gate& standin::gate() { return *the_gate; }

void tarvik_platform_hw_init(tarvik_platform_info_t* operations, bool stateful) {
    // Replaces the gate of an earlier start; a reference taken from gate() before this is no
    // longer valid.
    the_gate.emplace(taken_folder(), chip_tables::access::write);
    // A brix card restores no routes, so it must not go on forwarding by them.
    if (!stateful || libutils_is_card_brix()) {
        the_chip().reset();
        the_gate->reset();
    }
    // Comes after the possible reset, so that it works on what is still on the chip. The release
    // of an index later asks the gate how many routes or remaps name it.
    the_gate->count(chip_file());
    install_identity(*operations);
    install_route_operations(*operations, stateful);
    install_index_operations(*operations);
    install_fabric_operations(*operations);
    install_vxlan(*operations);
    install_notifications(*operations);
}

// Writes the place even when the lookup fails, so check the status first. The port is the low byte
// of the ifindex: 0x1a000205 gives port 5.
int tarvik_get_ifidx_mod_port_unit(uint32_t ifindex, tarvik_port_place_t* place) {
    quenta_port_info_t port{};
    const int status = quenta_lib_dravo_ifidx_info_get(PORTS_DRAVO, ifindex, &port);
    *place = {.module = port.module, .port = ifindex % 256};
    return status;
}

// The policy manager's payload is one byte here: whether tap aggregation is on.
int pltfm_config_acl_to_struct(pltfm_config_t* config, bytes payload) {
    // The config stays untouched on this path.
    if (payload.empty()) return EINVAL;
    config->tap_aggregation_enabled = payload[0] != 0;
    return 0;
}
