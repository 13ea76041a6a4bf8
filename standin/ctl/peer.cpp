/*
 * Turns requests into frames on two connections, one for the system queue and one for every other,
 * and finds their answers by message id. `post` numbers frames from one counter for both
 * connections, and `next_response` reads until the newest number is answered, so a request must be
 * finished before the next is posted. State reports met on the way wait in `reports_` until
 * `take_reports` collects them. A message without an answer is followed by a show command, whose
 * answer proves that the message was handled.
 */
#include "standin/ctl/peer.h"

#include <utility>

#include "standin/common/command_format.h"
#include "standin/common/run_folder.h"
#include "standin/host/opcodes.h"
#include "tarvik_wire/big_endian.h"
#include "tarvik_wire/commands.h"

namespace standin {

namespace {

// How many of the records fit into one bundle.
size_t bundle_length(std::span<const record> records) {
    // Two bytes of type and two of length, as `bundle` writes them ahead of each value.
    constexpr size_t record_header_size = 4;
    size_t size = RONDEL_BUNDLE_HEADER_SIZE;
    size_t count = 0;
    for (; count < std::min<size_t>(records.size(), RONDEL_MAX_RECORDS); ++count) {
        size += record_header_size + records[count].value.size();
        // Leaving here skips the increment, so the record that would overflow the payload is left
        // for the next bundle.
        if (size > largest_payload) break;
    }
    return count;
}

}  // namespace

byte_buffer request_payload(const command& command) {
    byte_buffer payload;
    // The header carries the cookie's length, because the cookie stands between it and the first
    // attribute. Its second field is the opposite of `is_config`.
    append(payload, bytes_of(request_header{command.id, !command.is_config, command.is_no_form,
                                            static_cast<uint16_t>(command.cookie.size())}));
    append(payload, command.cookie);
    for (const attribute& each : command.attributes) {
        append(payload, bytes_of(attribute_header{each.tag, static_cast<uint32_t>(each.value.size())}));
        append(payload, each.value);
    }
    return payload;
}

peer::peer(const std::string& run_folder, const pump& run_tarvik)
    : system_(socket_path(run_folder, TARVIK_SAP_SYSTEM), run_tarvik),
      updates_(socket_path(run_folder, TARVIK_SAP_UPDATE), run_tarvik) {}

peer::peer(const held_folder& run_folder, const pump& run_tarvik)
    : system_(run_folder, socket_name(TARVIK_SAP_SYSTEM), run_tarvik),
      updates_(run_folder, socket_name(TARVIK_SAP_UPDATE), run_tarvik) {}

void peer::post(uint32_t sap, uint32_t opcode, bytes payload, uint8_t version) {
    // Ids start at 1, so the initial 0 of `last_rejected_id_` does not match the first messages.
    queue(sap).send({.opcode = opcode, .id = ++last_id_, .context = context, .version = version}, payload);
}

frame peer::next_response(uint32_t sap) {
    for (;;) {
        frame received = queue(sap).receive();
        // A reject is noted even when it belongs to an earlier id than the one waited for; `tell`
        // depends on that. Frames that are neither the awaited answer nor a state report are
        // dropped.
        if (received.header.kind == frame_kind::reject) last_rejected_id_ = received.header.id;
        if (received.header.kind != frame_kind::message && received.header.id == last_id_) return received;
        const auto body = read_plain<tarvik_report_msg_t>(received.payload);
        if (received.header.opcode == TARVIK_OPC_STATE_REPORT && body)
            reports_.push_back({received.header.context, *body});
    }
}

frame peer::ask(uint32_t sap, uint32_t opcode, bytes payload, uint8_t version) {
    post(sap, opcode, payload, version);
    return next_response(sap);
}

// A connection's messages are handled in order, so the answer to a command that does nothing says that all before
// it are done.
void peer::catch_up(uint32_t sap) { ask(sap, TARVIK_OPC_CLI, request_payload({TARVIK_CMD_SHOW_FUNCSTATS})); }

bool peer::tell(uint32_t sap, uint32_t opcode, bytes payload, uint8_t version) {
    post(sap, opcode, payload, version);
    // Kept before `catch_up` raises `last_id_`. If the message is 7, the show command is 8: a
    // reject of 7 is noted while waiting for 8, and the comparison then gives false.
    const uint32_t id = last_id_;
    catch_up(sap);
    return last_rejected_id_ != id;
}

void peer::create_context(uint16_t id) { tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_DRAVO_CREATE, bytes_of(id)); }
void peer::delete_context(uint16_t id) { tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_DRAVO_DELETE, bytes_of(id)); }
void peer::download(rondel_download_phase_t phase) {
    tell(TARVIK_SAP_UPDATE, TARVIK_OPC_RONDEL_DOWNLOAD, bytes_of(phase));
}

void peer::upgrade(tarvik_upgrade_type_t type, uint16_t slot) {
    // The type fills bytes 0 and 1, the slot bytes 2 and 3, and the rest stays zero.
    std::array<uint8_t, TARVIK_UPGRADE_MSG_SIZE> msg{};
    store_be16(msg, 0, type);
    store_be16(msg, 2, slot);
    ask(TARVIK_SAP_UPDATE, TARVIK_OPC_UPGRADE, msg);
}

size_t peer::send(std::span<const record> records, const progress& acknowledged) {
    size_t bundles = 0;
    for (size_t sent = 0; sent < records.size(); ++bundles) {
        const size_t length = bundle_length(records.subspan(sent));
        // The transaction number in the bundle is the id that `ask` is about to give the frame, so
        // nothing may be posted between these two lines.
        const byte_buffer payload = bundle(last_id_ + 1, records.subspan(sent, length));
        // An acknowledgement is the same payload sent back byte for byte. Anything else ends the
        // sending, with the earlier bundles already delivered.
        if (ask(TARVIK_SAP_UPDATE, TARVIK_OPC_BUNDLE_1, payload).payload != payload) {
            throw peer_error("a bundle was not acknowledged");
        }
        sent += length;
        if (acknowledged) acknowledged(bundles + 1, sent);
    }
    return bundles;
}

size_t peer::bundles_for(std::span<const record> records) {
    size_t bundles = 0;
    // Cuts with the same `bundle_length` as `send`, so both arrive at the same number.
    for (size_t sent = 0; sent < records.size(); ++bundles) sent += bundle_length(records.subspan(sent));
    return bundles;
}

answer peer::run_page(const command& command) {
    post(TARVIK_SAP_SYSTEM, TARVIK_OPC_CLI, request_payload(command), 0);
    answer page{};
    for (;;) {
        // One page may come in several frames under the same id. Their texts are joined, while
        // cookie and status are taken from the latest; any status but `more` ends the page.
        const byte_buffer payload = next_response(TARVIK_SAP_SYSTEM).payload;
        const auto header = read_plain<answer_header>(payload);
        // The cookie length comes from the frame itself, so it is checked before the iterators
        // below step over it.
        if (!header || payload.size() < sizeof *header + header->cookie_length) throw peer_error("malformed answer");

        const auto cookie = payload.begin() + sizeof *header;
        page.cookie.assign(cookie, cookie + header->cookie_length);
        page.text.append(cookie + header->cookie_length, payload.end());
        page.is_ok = header->status == answer_status::ok;
        if (header->status != answer_status::more) return page;
    }
}

answer peer::run(command command) {
    answer whole = run_page(command);
    while (whole.is_ok && !whole.cookie.empty()) {
        // Taking the cookie leaves `whole` without one, so a listing that ends at a refused page
        // does not seem to have more to come.
        command.cookie = std::exchange(whole.cookie, {});
        answer page = run_page(command);
        // For other commands a refused page replaces all text gathered so far.
        if (!page.is_ok && command.id != CMD_SHOW_OIFLISTS) return page;
        if (!page.is_ok) {
            // After a full last page the listing ends by refusing the next. But tarvik refuses in the same words when
            // the oiflist that the cookie names has been deleted, and then the rest is missing.
            const bool is_whole = run_page({CMD_SHOW_OIFLIST, {{TAG_OIFLIST_INDEX, command.cookie}}}).is_ok;
            return is_whole ? whole : answer{false, "The oiflists changed while they were listed; try again."};
        }
        whole.text += page.text;
        whole.cookie = std::move(page.cookie);
    }
    return whole;
}

bool peer::context_exists() { return run({TARVIK_CMD_SHOW_SNOOPING, {{SNOOPING_TAGS.hw_counts}}}).is_ok; }

std::vector<report> peer::take_reports() {
    // Reading up to the show command's answer also collects the reports that were queued ahead of
    // it on this connection.
    catch_up(TARVIK_SAP_UPDATE);
    return std::exchange(reports_, {});
}

std::optional<tarvik_report_msg_t> peer::readiness() {
    // Throws away older reports, so that what is found below came after this call. The last report
    // for this context wins, and without one the result is empty.
    take_reports();
    tell(TARVIK_SAP_SYSTEM, TARVIK_OPC_RONDEL_UP, {});
    std::optional<tarvik_report_msg_t> latest;
    for (const report& each : take_reports()) {
        if (each.context == context) latest = each.body;
    }
    return latest;
}

}  // namespace standin
