#include "tarvik_msg_handlers/unit.h"

#include "tarvik_msg_handlers/contexts.h"

uint32_t tarvik_msgh_event_check_opcode(const ezo_event_t* event, ezo_event_list_t** follow_ups, uint32_t opcode) {
    if (!event) return EZO_BAD_ARGUMENT;
    if (follow_ups) *follow_ups = nullptr;
    if (opcode == 0) return EZO_OK;

    const bool has_message = event->category == EZO_EVENT_CAT_QUIB || event->category == EZO_EVENT_CAT_STDBY_QUIB ||
                             event->category == EZO_EVENT_CAT_STDBY_BUFFER;
    return follow_ups && has_message && quib_opc_get(message_of(*event)) == opcode ? EZO_OK : EZO_BAD_ARGUMENT;
}

const quib_msg_t& message_of(const ezo_event_t& event) {
    return event.category == EZO_EVENT_CAT_STDBY_BUFFER ? *ezo_buffered_msg(event) : event.msg;
}

tarvik_dravo_entry_t* tarvik_set_current_dravo_context(const quib_msg_t& msg) {
    const uint16_t dravo_id = quib_src_dravo_id_get(msg);
    TARVIK_TRACE("%s: Rcvd msg for DRAVO id %d\n", __func__, dravo_id);
    current_dravo_context = tarvik_dravo_find(dravo_id);
    if (!current_dravo_context) current_dravo_context = tarvik_dravo_bring_back(dravo_id);
    if (current_dravo_context) TARVIK_TRACE("%s: Found DRAVO context for DRAVO id %d\n", __func__, dravo_id);
    return current_dravo_context;
}

bool has_usable_context(const char* handler) {
    if (!current_dravo_context) return false;
    if (current_dravo_context->dravo_id != 0) return true;
    if (handler) {
        TARVIK_ERROR("%s: Dravo id NULL\n", handler);
    } else {
        TARVIK_ERROR("Dravo id NULL\n");
    }
    return false;
}

uint32_t tarvik_get_dravo_vlan_to_bd(uint16_t /*dravo_id*/, uint16_t vlan, uint16_t* bd) {
    *bd = vlan;
    return 0;
}

std::optional<tarvik_route_key_t> key_in_vlan(uint16_t vlan, const char* handler) {
    tarvik_route_key_t key{.vlan = vlan};
    if (tarvik_get_dravo_vlan_to_bd(current_dravo_id(), vlan, &key.bd) == 0) return key;
    TARVIK_ERROR("%s: dravo %d vlan %d to BD failed\n", handler, current_dravo_id(), vlan);
    tarvik_msgh_count_warning(TARVIK_ERR_DATABASE);
    return std::nullopt;
}

uint32_t refuse_payload(bytes payload, const char* handler) {
    if (!payload.empty())
        TARVIK_ERROR("%s: payload of %zu bytes is too short or out of range\n", handler, payload.size());
    return EZO_BAD_EVENT;
}
