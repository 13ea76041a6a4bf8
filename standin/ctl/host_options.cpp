/*
 * Adds the command words for crossbar events and notifications, and turns what follows them into
 * payload bytes. The option parsers store their values in one shared message while the command
 * line is parsed; the chosen action then reads it, together with wanted.context, and passes the
 * bytes to ctl::crossbar or ctl::notify. Nothing resets the message, so it serves one command per
 * process.
 */
#include "standin/ctl/host_options.h"

#include <charconv>

#include "platform/tlv.h"
#include "standin/ctl/commands.h"
#include "standin/ctl/options.h"
#include "standin/host/opcodes.h"
#include "tarvik_base/xlink.h"

namespace standin::ctl {
namespace {

// What the words of a host message add up to, beside the context.
struct host_message {
    tarvik_xlink_info_t link{};
    olvan_snoop_dr_update_msg_t dr{};
    byte_buffer payload;
    std::string from_image;
    std::string to_image;
} message;

// The match is exact, so "Yes" is neither word; it gives nullopt and is not taken for a no.
std::optional<bool> parse_word_pair(const std::string& text, const char* yes, const char* no) {
    if (text == yes) return true;
    if (text == no) return false;
    return std::nullopt;
}
std::optional<bool> parse_yes_no(const std::string& text) { return parse_word_pair(text, "yes", "no"); }
std::optional<bool> parse_on_off(const std::string& text) { return parse_word_pair(text, "on", "off"); }

std::optional<byte_buffer> parse_hex(const std::string& text) {
    // The limit counts bytes, two digits each. An empty text passes and gives an empty buffer,
    // which is not the same as nullopt.
    if (text.size() % 2 != 0 || text.size() / 2 > largest_payload) return std::nullopt;
    byte_buffer data(text.size() / 2);
    for (size_t at = 0; at < text.size(); at += 2) {
        const char* const digits = text.data() + at;
        // Each pair of digits becomes one byte: "0102ff" gives 01, 02 and ff. The test of end is
        // needed because from_chars stops quietly at the first character that is no digit: "1g"
        // would otherwise pass as 1.
        const auto [end, fault] = std::from_chars(digits, digits + 2, data[at / 2], 16);
        if (fault != std::errc() || end != digits + 2) return std::nullopt;
    }
    return data;
}

// One link in one TLV, which is what the link manager sends for each link that changes.
void send_crossbar_event(uint32_t opcode) {
    // Sized for the array header and a single TLV; adding a second one needs a larger buffer.
    byte_buffer tlvs(TLV_ARRAY_HEADER_SIZE + tlv_size_get(sizeof message.link));
    tlv_array_add_tlv(tlvs, FABRIN_TLV_LINK, bytes_of(message.link));
    ctl::crossbar(wanted.context, opcode, tlvs);
}

void add_crossbar(CLI::App& root) {
    CLI::App& crossbar = *add_group(root, "crossbar", "Crossbar link events, as the link manager sends them");
    crossbar.footer(
        "Only tarvik-host takes them. 'show statistics' lists the links that are up, "
        "'history crossbar show' the events.");
    CLI::App& add =
        *add_action(crossbar, "add", "A link came up", [] { send_crossbar_event(TARVIK_OPC_FABRIN_LINK_ADD); });
    CLI::App& remove =
        *add_action(crossbar, "remove", "A link went down", [] { send_crossbar_event(OPC_CROSSBAR_REMOVE); });
    // Both commands take the same words and fill the same link; only the opcode in their action
    // differs.
    for (CLI::App* each : {&add, &remove}) {
        // Makes a setter for a one-byte field of the link. The cast loses nothing as long as the
        // option's range ends at UINT8_MAX.
        const auto keep = [](uint8_t tarvik_xlink_info_t::*field) {
            return [field](uint32_t value) { message.link.*field = static_cast<uint8_t>(value); };
        };
        add_value(*each, "--link", "NUMBER", "The link's number on its unit", number_in(0, UINT16_MAX),
                  [](uint32_t value) { message.link.hglink = static_cast<uint16_t>(value); })
            ->required();
        add_value(*each, "--unit", "NUMBER", "The local unit (default 0)", number_in(0, UINT8_MAX),
                  keep(&tarvik_xlink_info_t::lunit));
        // People count slots from 1 and the message from 0, so slot 1 is stored as 0 and slot 256
        // as 255. This is why the range ends one above UINT8_MAX.
        add_value(*each, "--to-slot", "SLOT", "The remote slot, from 1", number_in(1, UINT8_MAX + 1),
                  [](uint32_t slot) { message.link.rslot = static_cast<uint8_t>(slot - 1); })
            ->required();
        add_value(*each, "--to-unit", "NUMBER", "The remote unit (default 0)", number_in(0, UINT8_MAX),
                  keep(&tarvik_xlink_info_t::runit));
    }
    add.add_flag_callback(
        "--partial", [] { message.link.connectivity = 1; }, "Only partly connected, which counts as down");
}

void add_notifications(CLI::App& root) {
    CLI::App& notify = *add_group(root, "notify", "Notifications of the port services and the policy manager");
    notify.footer("Only tarvik-host takes them.");
    // The sap and opcode are fixed when the command is added, but the payload is read only when
    // the action runs, after the option has filled it.
    const auto tell = [](uint32_t sap, uint32_t opcode) {
        return [sap, opcode] { ctl::notify(wanted.context, sap, opcode, message.payload); };
    };

    CLI::App& dr = *add_action(notify, "dr", "Whether this switch is the designated router of a VLAN", [] {
        // Filled in the action, not by a parser, because the struct is complete only when both
        // --vlan and STATE have been stored.
        message.payload.assign(bytes_of(message.dr).begin(), bytes_of(message.dr).end());
        ctl::notify(wanted.context, TARVIK_SAP_UPDATE, OPC_DR_UPDATE, message.payload);
    });
    add_value(dr, "--vlan", "VLAN", "The VLAN", number_in(0, TARVIK_MAX_VLAN), [](uint32_t vlan) {
        message.dr.vlan = vlan;
    })->required();
    add_value(dr, "STATE", "yes|no", "yes: it is; no: it is not", parse_yes_no, [](bool is_dr) {
        message.dr.we_are_dr = is_dr;
    })->required();

    // The two commands differ only in name, help and opcode. The bytes are passed on as given,
    // without a look at their meaning.
    for (const auto& [name, help, opcode] :
         {std::tuple{"snooping-info", "IGMP snooping information", OPC_SNOOPING_INFO},
          std::tuple{"dsg-info", "DSG information", OPC_DSG_INFO}}) {
        add_value(*add_action(notify, name, std::string(help) + " for the card layer", tell(TARVIK_SAP_UPDATE, opcode)),
                  "BYTES", "HEX", "The bytes, such as 0102ff", parse_hex,
                  [](const byte_buffer& data) { message.payload = data; })
            ->required();
    }

    // The payload is a single byte, 1 for on and 0 for off.
    add_value(*add_action(notify, "tap-aggregation", "Tap aggregation on or off",
                          tell(TARVIK_SAP_UPDATE, OPC_TAP_AGGREGATION)),
              "STATE", "on|off", "on or off", parse_on_off, [](bool on) { message.payload = {on}; })
        ->required();

    CLI::App& images = *add_action(notify, "upgrade-images", "The versions of the images of an upgrade", [] {
        // The two versions are parted by one zero byte, and none follows the second: 1.2 and 1.3
        // make 7 bytes. The end of the second is known only from the payload's length.
        message.payload.assign(message.from_image.begin(), message.from_image.end());
        message.payload.push_back(0);
        message.payload.insert(message.payload.end(), message.to_image.begin(), message.to_image.end());
        ctl::notify(wanted.context, TARVIK_SAP_SYSTEM, OPC_UPGRADE_IMAGES, message.payload);
    });
    images.footer("An upgrade message without versions (opcode version 0) then takes its versions from these.");
    images.add_option("FROM", message.from_image, "The old version, such as 1.2")->required();
    images.add_option("TO", message.to_image, "The new version, such as 1.3")->required();
}

}  // namespace

void add_host_messages(CLI::App& root) {
    add_crossbar(root);
    add_notifications(root);
}

}  // namespace standin::ctl
