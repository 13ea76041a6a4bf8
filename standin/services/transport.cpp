// The message transport over Unix stream sockets, one per queue. A queue's handle is its SAP.

#include "standin/services/transport.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <set>
#include <span>
#include <utility>

#include "platform/ezo.h"
#include "standin/common/run_folder.h"
#include "standin/controls.h"
#include "standin/host/opcodes.h"
#include "standin/services/client.h"
#include "standin/services/input_budget.h"
#include "standin/services/machine.h"
#include "standin/services/timers.h"
#include "tarvik_wire/opcodes.h"

quib_queue_t fib_q_quib_tarvik = QUIB_NO_QUEUE;
quib_queue_t fib_q_quib_sys_tarvik = QUIB_NO_QUEUE;

namespace standin {

namespace {

constexpr uint64_t every_listener = 0;
// The tags of what the epoll instance watches: clients by their ids, which count up from 1, and these.
constexpr uint64_t interrupt_tag = UINT64_MAX;
constexpr uint64_t listener_tag = uint64_t{1} << 63;
constexpr int events_per_wait = 256;
// How long a client may hold the spent budget without adding to it.
constexpr std::chrono::seconds stall_limit{3};

struct outgoing {
    uint64_t receiver;
    byte_buffer frame;
};

std::map<quib_queue_t, int> listeners;
std::map<uint64_t, client> clients;
void (*frame_sent)(const frame_header&) = nullptr;
uint64_t last_client_id;
// Out of descriptors: new connections wait until a client leaves. Clients leave a few to tarvik's own files, which
// it opens while it runs (a chip table that grows, the trace file): without one it could not go on.
constexpr size_t reserved_descriptors = 8;
bool is_full;

// Sockets are watched so that a round costs what the clients that have something to say cost, however many others
// there are. The clients that something happened to are looked at again at the end of the round: whether they have
// work (`ready`), a message in the line, or are finished.
int watcher = -1;
int watched_interrupt = -1;
std::set<uint64_t> ready;
std::vector<uint64_t> touched;
// The clients with a message, by the place of its arrival.
std::map<uint64_t, uint64_t> line;
input_budget budget;

std::vector<outgoing> outbox;
byte_buffer payload_in_hand;

int the_watcher() {
    if (watcher < 0) watcher = epoll_create1(EPOLL_CLOEXEC);
    return watcher;
}

void watch(int operation, int socket, uint32_t events, uint64_t tag) {
    epoll_event event{.events = events, .data = {.u64 = tag}};
    epoll_ctl(the_watcher(), operation, socket, &event);
}

void watch_listeners(uint32_t events) {
    for (const auto& [queue, listener] : listeners) watch(EPOLL_CTL_MOD, listener, events, listener_tag | queue);
}

// The first descriptor that clients leave to tarvik's own files. The limit is read each time, since it may be
// changed from outside while the process runs.
int reserved_from() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
    return static_cast<int>(std::min<rlim_t>(limit.rlim_cur, INT_MAX)) - static_cast<int>(reserved_descriptors);
}

// A new descriptor takes the lowest free number, so the number that a duplicate gets is the one that the next
// client would get.
bool has_room_for_a_client(int listener, int reserved) {
    const int probe = fcntl(listener, F_DUPFD_CLOEXEC, 0);
    if (probe < 0) return false;
    close(probe);
    return probe < reserved;
}

void set_full(bool full) {
    if (full == is_full) return;
    is_full = full;
    watch_listeners(full ? 0 : uint32_t{EPOLLIN});
}

void accept_clients(quib_queue_t queue, int listener) {
    const int reserved = reserved_from();
    for (;;) {
        if (!has_room_for_a_client(listener, reserved)) return set_full(true);
        const int socket = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (socket < 0) return set_full(errno == EMFILE || errno == ENFILE);
        clients.try_emplace(++last_client_id, socket, queue).first->second.last_progress = clock_now();
        watch(EPOLL_CTL_ADD, socket, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, last_client_id);
        touched.push_back(last_client_id);
    }
}

// Each operation on a client that changes what it holds goes through here, to keep the budget.
template <class Operation>
void holding(uint64_t id, client& each, Operation operation) {
    const size_t before = each.held();
    operation();
    if (each.held() != before) each.last_progress = clock_now();
    budget.record(id, before, each.held(), touched);
    touched.push_back(id);
}

void drop(std::map<uint64_t, client>::iterator found) {
    const auto& [id, each] = *found;
    budget.forget(id, each.held(), touched);
    ready.erase(id);
    if (each.arrival != 0) line.erase(each.arrival);
    clients.erase(found);
    set_full(false);
}

// While the budget is spent, a client that holds much of it and has long given nothing more, or does not read its
// answers, is closed: it would hold up every frame beyond the floor for as long as it stays. Gives how long until the
// next of them could be due, when there is one.
std::optional<std::chrono::milliseconds> close_stalled_holders() {
    if (!budget.is_spent()) return std::nullopt;
    const auto now = clock_now();
    std::optional<std::chrono::steady_clock::time_point> next_due;
    for (const uint64_t id : budget.large_holders()) {
        const auto found = clients.find(id);
        if (found == clients.end() || !found->second.waits_on_its_peer()) continue;
        const auto due = found->second.last_progress + stall_limit;
        if (due <= now) {
            drop(found);
        } else if (!next_due || due < *next_due) {
            next_due = due;
        }
    }
    if (!next_due) return std::nullopt;
    return std::chrono::ceil<std::chrono::milliseconds>(*next_due - now);
}

// Messages are taken in the order in which they became complete. Of those that came together the system queue's
// go first, since it is there that contexts are made.
void look_again() {
    static uint64_t arrivals;
    while (!touched.empty()) {
        std::vector<std::pair<quib_queue_t, uint64_t>> batch;
        for (const uint64_t id : std::exchange(touched, {})) {
            if (const auto found = clients.find(id); found != clients.end())
                batch.emplace_back(found->second.queue, id);
        }
        std::sort(batch.begin(), batch.end());
        batch.erase(std::unique(batch.begin(), batch.end()), batch.end());
        for (const auto& [queue, id] : batch) {
            const auto found = clients.find(id);
            if (found == clients.end()) continue;
            client& each = found->second;
            if (each.is_finished()) {
                drop(found);
                continue;
            }
            if (each.arrival == 0 && each.has_message()) line.emplace(each.arrival = ++arrivals, id);
            const bool may_read = budget.allowance(id, each.held()) > 0;
            if (each.wants_input() && !may_read) budget.hold_back(id);
            if (each.has_work(may_read)) {
                ready.insert(id);
            } else {
                ready.erase(id);
            }
        }
    }
}

// One turn for each client that can move bytes now, in the order of their ids.
void take_turns() {
    for (const uint64_t id : std::vector<uint64_t>(ready.begin(), ready.end())) {
        client& each = clients.at(id);
        holding(id, each, [&] { each.transfer(budget.allowance(id, each.held())); });
    }
    look_again();
}

// A peer that connected while tarvik was busy, starting up say, is a listener too.
void broadcast(const byte_buffer& frame) {
    accept_clients(TARVIK_SAP_UPDATE, listeners.at(TARVIK_SAP_UPDATE));
    for (auto& [id, each] : clients) {
        if (each.queue != TARVIK_SAP_UPDATE || each.is_backed_up()) continue;
        each.send(frame);
        touched.push_back(id);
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
    if (interrupt >= 0 && interrupt != watched_interrupt) {
        watch(EPOLL_CTL_ADD, interrupt, EPOLLIN, interrupt_tag);
        watched_interrupt = interrupt;
    }
    if (const auto stall = close_stalled_holders(); stall && (!limit || *stall < *limit)) limit = stall;
    look_again();
    const bool had_work = !ready.empty();
    std::array<epoll_event, events_per_wait> events{};
    const int wait = had_work ? 0 : limit ? static_cast<int>(limit->count()) : -1;
    const int count = epoll_wait(the_watcher(), events.data(), events.size(), wait);
    for (const epoll_event& event : std::span(events).first(static_cast<size_t>(std::max(count, 0)))) {
        if (event.data.u64 == interrupt_tag) return socket_activity::interrupted;
    }
    for (const epoll_event& event : std::span(events).first(static_cast<size_t>(std::max(count, 0)))) {
        const uint64_t tag = event.data.u64;
        if ((tag & listener_tag) != 0) {
            const auto queue = static_cast<quib_queue_t>(tag & ~listener_tag);
            accept_clients(queue, listeners.at(queue));
        } else if (const auto found = clients.find(tag); found != clients.end()) {
            found->second.notice(event.events);
            touched.push_back(tag);
        }
    }
    look_again();
    take_turns();
    return count > 0 || had_work ? socket_activity::some : socket_activity::none;
}

std::optional<quib_queue_t> ready_queue() {
    return line.empty() ? std::nullopt : std::optional(clients.at(line.begin()->second).queue);
}

void reject_if_refused(const ezo_event_t& event, uint32_t result) {
    if (result == EZO_BAD_EVENT && event.category == EZO_EVENT_CAT_QUIB && event.msg.opcode == TARVIK_OPC_DRAVO_CREATE)
        ezo_quib_respond_reject(event.queue, event.msg);
}

void release_output() {
    for (const outgoing& each : std::exchange(outbox, {})) {
        if (each.receiver == every_listener) broadcast(each.frame);
        if (const auto receiver = clients.find(each.receiver); receiver != clients.end()) {
            receiver->second.send(each.frame);
            touched.push_back(each.receiver);
        }
        if (frame_sent) frame_sent(load<frame_header>(each.frame));
    }
    look_again();
}

}  // namespace standin

void standin::after_each_frame_sent(void (*sent)(const frame_header& header)) { frame_sent = sent; }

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
    watch(EPOLL_CTL_ADD, listener, EPOLLIN, listener_tag | queue);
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
    if (line.empty() || clients.at(line.begin()->second).queue != queue) {
        errno = EAGAIN;
        return -1;
    }
    const uint64_t id = line.begin()->second;
    client& first = clients.at(id);
    line.erase(line.begin());
    frame_header header{};
    holding(id, first, [&] { header = first.take_message(payload_in_hand); });
    *msg = {header.opcode, header.id, header.context, header.version, id, payload_in_hand.data(), header.length};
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
