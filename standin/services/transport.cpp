// The message transport over Unix stream sockets, one per queue. A queue's handle is its SAP.

#include "standin/services/transport.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/ezo.h"
#include "standin/common/run_folder.h"
#include "standin/controls.h"
#include "standin/host/opcodes.h"
#include "standin/services/client.h"
#include "standin/services/machine.h"
#include "tarvik_wire/opcodes.h"

quib_queue_t fib_q_quib_tarvik = QUIB_NO_QUEUE;
quib_queue_t fib_q_quib_sys_tarvik = QUIB_NO_QUEUE;

namespace standin {

namespace {

constexpr uint64_t every_listener = 0;

struct outgoing {
    uint64_t receiver;
    byte_buffer frame;
};

std::map<quib_queue_t, int> listeners;
std::map<uint64_t, client> clients;
uint64_t last_client_id;
// Out of descriptors: new connections wait until a client leaves.
bool is_full;

std::vector<outgoing> outbox;
byte_buffer payload_in_hand;

void accept_clients(quib_queue_t queue, int listener) {
    for (int socket; (socket = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
        clients.try_emplace(++last_client_id, socket, queue);
    }
    if (errno == EMFILE || errno == ENFILE) is_full = true;
}

void drop_finished_clients() {
    if (std::erase_if(clients, [](const auto& entry) { return entry.second.is_finished(); }) > 0) is_full = false;
}

// Messages are taken in the order in which they became complete. Of those that came together the system queue's
// go first, since it is there that contexts are made.
void stamp_arrivals() {
    static uint64_t arrivals;
    for (const auto& [queue, listener] : listeners) {
        for (auto& [id, each] : clients) {
            if (each.queue == queue && each.arrival == 0 && each.has_message()) each.arrival = ++arrivals;
        }
    }
}

auto longest_waiting() {
    auto first = clients.end();
    for (auto each = clients.begin(); each != clients.end(); ++each) {
        const uint64_t arrival = each->second.arrival;
        if (arrival != 0 && (first == clients.end() || arrival < first->second.arrival)) first = each;
    }
    return first;
}

// A peer that connected while tarvik was busy, starting up say, is a listener too.
void broadcast(const byte_buffer& frame) {
    accept_clients(TARVIK_SAP_UPDATE, listeners.at(TARVIK_SAP_UPDATE));
    for (auto& [id, each] : clients) {
        if (each.queue == TARVIK_SAP_UPDATE && !each.is_backed_up()) each.send(frame);
    }
}

int post(quib_queue_t queue, uint64_t receiver, const frame_header& header, bytes payload) {
    if (!listeners.contains(queue) || payload.size() > largest_payload) {
        errno = EINVAL;
        return -1;
    }
    append_frame(outbox.emplace_back(outgoing{receiver}).frame, header, payload);
    return 0;
}

int answer(quib_queue_t queue, const quib_msg_t& request, frame_kind kind, bytes payload) {
    return post(queue, request.sender, {0, request.opcode, request.id, request.dravo_id, request.opcode_version, kind},
                payload);
}

}  // namespace

socket_activity serve_sockets(std::optional<std::chrono::milliseconds> limit, int interrupt) {
    std::vector<pollfd> watched{{interrupt, POLLIN}};
    for (const auto& [queue, listener] : listeners) watched.push_back({is_full ? -1 : listener, POLLIN});
    for (const auto& [id, each] : clients) watched.push_back(each.interest());
    const int ready = poll(watched.data(), watched.size(), limit ? static_cast<int>(limit->count()) : -1);
    if (watched.front().revents != 0) return socket_activity::interrupted;

    auto result = watched.begin() + 1;
    const uint64_t last_watched = last_client_id;
    for (const auto& [queue, listener] : listeners) {
        if (result++->revents != 0) accept_clients(queue, listener);
    }
    for (auto& [id, each] : clients) {
        if (id > last_watched || result++->revents != 0) each.transfer();
    }
    drop_finished_clients();
    stamp_arrivals();
    return ready > 0 ? socket_activity::some : socket_activity::none;
}

std::optional<quib_queue_t> ready_queue() {
    const auto first = longest_waiting();
    return first == clients.end() ? std::nullopt : std::optional(first->second.queue);
}

void release_output() {
    for (const outgoing& each : std::exchange(outbox, {})) {
        if (each.receiver == every_listener) broadcast(each.frame);
        if (const auto receiver = clients.find(each.receiver); receiver != clients.end())
            receiver->second.send(each.frame);
    }
    drop_finished_clients();
    stamp_arrivals();
}

}  // namespace standin

using namespace standin;

quib_queue_t quib_bind(uint32_t /*domain*/, uint32_t sap, const quib_bind_options_t& /*options*/,
                       const char* /*description*/) {
    errno = EADDRINUSE;
    if (fails(fault::bind)) return QUIB_NO_QUEUE;

    // The run folder is ours alone, so a socket that lies there is a leftover.
    const held_folder& folder = taken_folder();
    const std::string name = socket_name(sap);
    unlinkat(folder.descriptor(), name.c_str(), 0);
    const sockaddr_un address = socket_address(folder.path_of(name));
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (listener < 0) return QUIB_NO_QUEUE;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, SOMAXCONN) != 0) {
        close(listener);
        return QUIB_NO_QUEUE;
    }

    const auto queue = static_cast<quib_queue_t>(sap);
    listeners[queue] = listener;
    (sap == TARVIK_SAP_SYSTEM ? fib_q_quib_sys_tarvik : fib_q_quib_tarvik) = queue;
    return queue;
}

int quib_options_set(quib_queue_t queue, uint32_t /*opcode*/, uint16_t /*options*/) {
    if (listeners.contains(queue) && !fails(fault::queue_options)) return 0;
    errno = EINVAL;
    return -1;
}

const char* quib_opc_name_get(uint32_t opcode) {
    if (is_crossbar_opcode(opcode)) return "CROSSBAR_LINKS";
    switch (opcode) {
        case TARVIK_OPC_DRAVO_CREATE: return "DRAVO_CREATE";
        case TARVIK_OPC_DRAVO_DELETE: return "DRAVO_DELETE";
        case TARVIK_OPC_CLI: return "CLI";
        case TARVIK_OPC_BUNDLE_1:
        case TARVIK_OPC_BUNDLE_2:
        case TARVIK_OPC_BUNDLE_3:
        case TARVIK_OPC_BUNDLE_4:
        case TARVIK_OPC_BUNDLE_5: return "RONDEL_UPDATE";
        case TARVIK_OPC_UPGRADE: return "UPGRADE";
        case TARVIK_OPC_RONDEL_UP: return "RONDEL_UP";
        case TARVIK_OPC_RONDEL_DOWNLOAD: return "RONDEL_DOWNLOAD";
        case TARVIK_OPC_MANY_TO_ONE_ENHANCE: return "MANY_TO_ONE_ENHANCE";
        default: return "OTHER";
    }
}

int ezo_quib_recv(quib_queue_t queue, quib_msg_t* msg, const ezo_recv_options_t& /*options*/) {
    const auto first = longest_waiting();
    if (first == clients.end() || first->second.queue != queue) {
        errno = EAGAIN;
        return -1;
    }
    const frame_header header = first->second.take_message(payload_in_hand);
    *msg = {header.opcode,          header.id,    header.context, header.version, first->first,
            payload_in_hand.data(), header.length};
    return 0;
}

int ezo_quib_send(quib_queue_t queue, quib_address_t /*to*/, uint32_t opcode, bytes payload,
                  const ezo_send_options_t& options) {
    return post(queue, every_listener, {.opcode = opcode, .context = options.dravo_id}, payload);
}

int ezo_quib_send_response(quib_queue_t queue, bytes payload, const quib_msg_t& request) {
    return answer(queue, request, frame_kind::response, payload);
}

int ezo_quib_respond_reject(quib_queue_t queue, const quib_msg_t& request) {
    return answer(queue, request, frame_kind::reject, {});
}
