/*
 * Opens a Unix stream socket and carries frames over it: send writes a header and its payload as
 * one run of bytes, and receive reads a header first, then as many bytes as it names. The socket
 * does not block, so a call that cannot go on ends in wait_for, which runs the pump where there is
 * one and otherwise polls with a time limit.
 */
#include "standin/ctl/connection.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "standin/common/run_folder.h"

namespace standin {

namespace {

constexpr int patience_seconds = 30;

[[noreturn]] void gone() { throw peer_error("tarvik closed the connection"); }

}  // namespace

connection::connection(const std::string& path, pump run_tarvik) : connection(path, path, std::move(run_tarvik)) {}

connection::connection(const held_folder& folder, const std::string& name, pump run_tarvik)
    : connection(folder.path_of(name), folder.path() + '/' + name, std::move(run_tarvik)) {}

connection::connection(const std::string& path, const std::string& shown, pump run_tarvik)
    : socket_(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)), run_tarvik_(std::move(run_tarvik)) {
    const sockaddr_un address = socket_address(path);
    if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
    // Kept before close, which may change errno. The close is needed because a constructor that
    // throws gets no destructor call.
    const std::string reason = std::strerror(errno);
    close(socket_);
    throw peer_error("no tarvik is running at " + shown + " (" + reason + ")");
}

connection::~connection() { close(socket_); }

void connection::wait_for(short event) {
    // Judges the errno of the call that just failed, so nothing may come between that call and
    // this one.
    if (errno != EAGAIN && errno != EINTR) gone();
    if (run_tarvik_) run_tarvik_();
    pollfd watched{socket_, event};
    // With a pump nothing is waited for: it has already run until idle, so a socket that is still
    // not ready will not become so.
    if (poll(&watched, 1, run_tarvik_ ? 0 : patience_seconds * 1000) == 0) throw peer_error("tarvik does not answer");
}

void connection::send(const frame_header& header, bytes payload) {
    byte_buffer data;
    append_frame(data, header, payload);
    send_raw(data);
}

void connection::send_raw(bytes data) {
    while (!data.empty()) {
        const ssize_t count = ::send(socket_, data.data(), data.size(), MSG_NOSIGNAL);
        if (count < 0) wait_for(POLLOUT);
        if (count > 0) data = data.subspan(static_cast<size_t>(count));
    }
}

void connection::receive_exactly(mutable_bytes data) {
    while (!data.empty()) {
        const ssize_t count = recv(socket_, data.data(), data.size(), 0);
        if (count == 0) gone();
        if (count < 0) wait_for(POLLIN);
        if (count > 0) data = data.subspan(static_cast<size_t>(count));
    }
}

frame connection::receive() {
    std::array<uint8_t, sizeof(frame_header)> header{};
    receive_exactly(header);
    frame received{load<frame_header>(header)};
    // Checked before the resize, so that a wrong length cannot claim a huge buffer.
    if (received.header.length > largest_payload) throw peer_error("tarvik sent an oversized frame");
    received.payload.resize(received.header.length);
    receive_exactly(received.payload);
    return received;
}

}  // namespace standin
