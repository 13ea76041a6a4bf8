#include "standin/services/client.h"

#include <unistd.h>

#include <cerrno>

namespace standin {

namespace {

constexpr size_t largest_backlog = 16 << 20;
constexpr size_t largest_idle_buffer = 1 << 20;

bool must_wait() { return errno == EAGAIN || errno == EINTR; }

}  // namespace

void client::fifo::take(size_t count) {
    taken_ += count;
    // Moving the rest forward only when it is the smaller part keeps the cost per byte constant.
    if (taken_ < buffer_.size() - taken_) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<ptrdiff_t>(taken_));
    taken_ = 0;
    if (buffer_.empty() && buffer_.capacity() > largest_idle_buffer) buffer_.shrink_to_fit();
}

client::~client() { close(socket_); }

bool client::is_backed_up() const { return output_.waiting().size() > largest_backlog; }

bool client::has_frame() const {
    const bytes input = input_.waiting();
    return input.size() >= sizeof(frame_header) &&
           input.size() - sizeof(frame_header) >= load<frame_header>(input).length;
}

pollfd client::interest() const {
    const int events = (may_send_more_ && !has_frame() ? POLLIN : 0) | (output_.waiting().empty() ? 0 : POLLOUT);
    // A hang-up is reported whatever is asked for, so a socket that is of no interest has to be left out.
    return {events != 0 ? socket_ : -1, static_cast<short>(events)};
}

// Nothing here asks its clients anything, so a response or a reject from one is dropped.
void client::skip_unusable_frames() {
    while (input_.waiting().size() >= sizeof(frame_header)) {
        const auto header = load<frame_header>(input_.waiting());
        if (header.length > largest_payload) {
            may_send_more_ = false;
            return input_.take(input_.waiting().size());
        }
        if (header.kind == frame_kind::message || !has_frame()) return;
        input_.take(sizeof header + header.length);
    }
}

void client::read() {
    if (!may_send_more_ || has_frame()) return;
    static std::array<uint8_t, 256 << 10> chunk;
    const ssize_t count = recv(socket_, chunk.data(), chunk.size(), 0);
    if (count > 0) {
        input_.add(bytes(chunk).first(static_cast<size_t>(count)));
        skip_unusable_frames();
    } else if (count == 0 || !must_wait()) {
        may_send_more_ = false;
    }
}

// A client that has gone loses its answers; what it sent before is still handled.
void client::write() {
    const bytes output = output_.waiting();
    if (output.empty()) return;
    const ssize_t count = ::send(socket_, output.data(), output.size(), MSG_NOSIGNAL);
    if (count >= 0 || !must_wait()) output_.take(count >= 0 ? static_cast<size_t>(count) : output.size());
}

void client::transfer() {
    write();
    read();
}

frame_header client::take_message(byte_buffer& payload) {
    const auto header = load<frame_header>(input_.waiting());
    // A buffer of exactly the payload's size lets the sanitizers see a read beyond it.
    const bytes sent = input_.waiting().subspan(sizeof header, header.length);
    payload = byte_buffer(sent.begin(), sent.end());
    input_.take(sizeof header + header.length);
    skip_unusable_frames();
    arrival = 0;
    return header;
}

void client::send(bytes frame) {
    output_.add(frame);
    write();
}

}  // namespace standin
