#include "standin/services/client.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

namespace standin {

namespace {

constexpr size_t largest_backlog = 16 << 20;
constexpr size_t largest_idle_buffer = 1 << 20;

// EAGAIN until the next edge; EINTR only until the next turn.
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

// A hang-up or an error is read or written to be found.
void client::notice(uint32_t events) {
    if ((events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) != 0) can_read_ = true;
    if ((events & (EPOLLOUT | EPOLLHUP | EPOLLERR)) != 0) can_write_ = true;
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

void client::read(size_t most) {
    if (!can_read_ || !wants_input() || most == 0) return;
    static std::array<uint8_t, 256 << 10> chunk;
    const ssize_t count = recv(socket_, chunk.data(), std::min(chunk.size(), most), 0);
    if (count > 0) {
        input_.add(bytes(chunk).first(static_cast<size_t>(count)));
        skip_unusable_frames();
    } else if (count == 0 || !must_wait()) {
        may_send_more_ = false;
    } else if (errno == EAGAIN) {
        can_read_ = false;
    }
}

// A client that has gone loses its answers; what it sent before is still handled.
void client::write() {
    const bytes output = output_.waiting();
    if (output.empty() || !can_write_) return;
    const ssize_t count = ::send(socket_, output.data(), output.size(), MSG_NOSIGNAL);
    if (count >= 0 || !must_wait()) {
        output_.take(count >= 0 ? static_cast<size_t>(count) : output.size());
    } else if (errno == EAGAIN) {
        can_write_ = false;
    }
}

void client::transfer(size_t most) {
    write();
    read(most);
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
