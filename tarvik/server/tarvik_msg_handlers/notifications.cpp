/*
 * Handles events about snooping, DSG and tap aggregation, turning their payloads into state or
 * calls to the card layer. DR updates set or clear bits in a shared VLAN bitmap, and the
 * many-to-one update reads that bitmap to tell the card for each group whether we are the DR. DR
 * updates must therefore arrive before the many-to-one update that depends on them. Other payloads
 * are handed on unread or converted to a configuration first.
 */
#include "tarvik_msg_handlers/notifications.h"

#include "tarvik_msg_handlers/handlers.h"
#include "tarvik_msg_handlers/unit.h"
#include "tarvik_wire/messages.h"

tarvik_vlan_bitmap_t g_snoop_vlan_dr_list;
uint32_t g_snoop_enable_many_to_one_enhance;

namespace {

// The cast lets one comparison cover both ends: -1 becomes 4294967295 and falls outside.
bool is_in_bitmap(int vlan) { return static_cast<uint32_t>(vlan) <= TARVIK_MAX_VLAN; }
// Bits count from the top of each byte: VLAN 10 lies in byte 1 under 0x80 >> 2, which is 0x20.
uint8_t mask_of(int vlan) { return static_cast<uint8_t>(0x80 >> vlan % 8); }

// A null event becomes an empty payload, so the callers have one case to refuse instead of two.
bytes payload_of(const ezo_event_t* event) { return event ? quib_payload_get(message_of(*event)) : bytes{}; }

// The default argument is evaluated at the call, so the log names the handler that refused and not
// this helper.
uint32_t refuse(bytes payload, const char* handler = __builtin_FUNCTION()) {
    if (payload.empty()) TARVIK_ERROR("%s:msg is NULL!\n", handler);
    refuse_payload(payload, handler);
    return TARVIK_REFUSED;
}

// Hands a payload to the card unread, if the card wants it.
uint32_t pass_on(bytes payload, uint32_t (*operation)(bytes), const char* unwanted_text) {
    if (payload.empty()) {
        TARVIK_ERROR("Error- Null payload\n");
        return EZO_BAD_EVENT;
    }
    if (!operation) {
        TARVIK_TRACE("%s", unwanted_text);
    } else if (operation(payload) == 0) {
        TARVIK_TRACE("is success \n");
    }
    return 0;
}

}  // namespace

void tarvik_vlan_bitmap_set(tarvik_vlan_bitmap_t* bitmap, int vlan) {
    if (is_in_bitmap(vlan)) bitmap->bits[vlan / 8] |= mask_of(vlan);
}

void tarvik_vlan_bitmap_clear(tarvik_vlan_bitmap_t* bitmap, int vlan) {
    if (is_in_bitmap(vlan)) bitmap->bits[vlan / 8] &= static_cast<uint8_t>(~mask_of(vlan));
}

// A VLAN outside the bitmap reads as not set, and the range check runs before the byte is touched.
bool tarvik_vlan_bitmap_test(const tarvik_vlan_bitmap_t* bitmap, int vlan) {
    return is_in_bitmap(vlan) && (bitmap->bits[vlan / 8] & mask_of(vlan)) != 0;
}

uint32_t tarvik_ezo_olvan_snoop_dr_update(ezo_event_t* event) {
    const auto msg = read_dr_update(payload_of(event));
    if (!msg) return refuse(payload_of(event));
    (msg->we_are_dr ? tarvik_vlan_bitmap_set : tarvik_vlan_bitmap_clear)(&g_snoop_vlan_dr_list,
                                                                         static_cast<int>(msg->vlan));
    return 0;
}

uint32_t tarvik_ezo_many_to_one_enhance_update(ezo_event_t* event, ezo_event_list_t** /*follow_ups*/) {
    if (!libutils_is_card_brix()) {
        TARVIK_TRACE("one-to-many-enhance is not supported on this platform\n");
        return 0;
    }
    const auto msg = read_many_to_one(payload_of(event));
    if (!msg) return refuse(payload_of(event));

    g_snoop_enable_many_to_one_enhance = msg->enable != 0;
    // Cleared before the test below, so a disable tells the card that we are not the DR for every
    // group in the message. The bits of other VLANs go too, and stay clear until new DR updates
    // arrive.
    if (msg->enable == 0) tarvik_vlan_bitmap_clear_all(&g_snoop_vlan_dr_list);
    const bool we_are_dr = tarvik_vlan_bitmap_test(&g_snoop_vlan_dr_list, msg->vlan);
    TARVIK_TRACE("%s Received vlan: %d grp_count :%d we_are_dr: %d en/dis %d\n", __func__, msg->vlan, msg->group_count,
                 we_are_dr, msg->enable);

    for (uint32_t i = 0; i < msg->group_count; ++i) {
        const uint32_t group = group_at(*msg, i);
        TARVIK_TRACE("Route ii: %d (*, %s) in vlan: %d grp_count :%d we_are_dr: %d\n", i, ip_addr_str(group), msg->vlan,
                     msg->group_count, we_are_dr);
        // A refused group is traced and the loop goes on, so one failure does not hold back the
        // groups after it.
        if (tarvik_platform_info.pgm_many_to_one_enhance(0, group, msg->vlan, we_are_dr) != 0) {
            TARVIK_TRACE("QUORBEL %s: @@@ Error in many-to-one notify", __func__);
        }
    }
    return 0;
}

uint32_t tarvik_quenta_process_dsg_info(ezo_event_t* event) {
    TARVIK_TRACE("recieved dsg info quib from quenta\n");
    return pass_on(payload_of(event), tarvik_platform_info.process_dsg_info, "process_dsg_info is NULL \n");
}

uint32_t tarvik_olvan_process_igmp_snp_info(ezo_event_t* event) {
    TARVIK_TRACE("recieved quib from olvan for snooping.\n");
    return pass_on(payload_of(event), tarvik_platform_info.process_igmp_snp_info, "process_igmp_snp_info is NULL \n");
}

uint32_t tarvik_polmgr_process_tap_agg_config(ezo_event_t* event) {
    if (!event) {
        TARVIK_TRACE("%s : event is NULL\n", __func__);
        return TARVIK_REFUSED;
    }
    pltfm_config_t config{};
    // A nonzero status is returned as it is, before the configuration is read.
    if (const int status = pltfm_config_acl_to_struct(&config, payload_of(event))) {
        TARVIK_TRACE("payload conversion error, status 0x%x", status);
        return static_cast<uint32_t>(status);
    }
    // The card is asked only when aggregation is on; otherwise the event succeeds with nothing
    // done.
    const uint32_t status = config.tap_aggregation_enabled ? tarvik_platform_info.process_tap_agg_config() : 0;
    if (status != 0) TARVIK_TRACE("%s - Error in updating mcidx for tap agg\n", __func__);
    return status;
}
