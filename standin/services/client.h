// One connection to a queue's socket. It never blocks, and what it buffers is bounded: one frame on the way in, and
// on the way out a backlog beyond which it is not read and its further messages wait.
//
// The socket is watched edge-triggered: an event says that it may have become readable or writable, and the client
// remembers that until a read or a write finds it would block.
#pragma once

#include <chrono>
#include <cstddef>

#include "platform/quib.h"
#include "standin/common/frame.h"

namespace standin {

class client {
public:
    client(int socket, quib_queue_t queue) : queue(queue), socket_(socket) {}
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    int socket() const { return socket_; }
    void notice(uint32_t events);
    // It would read, and may, or has output and may write.
    bool has_work(bool may_read) const { return (can_read_ && wants_input() && may_read) || can_write_now(); }
    // A client that does not read its answers is not read either: what it sends would only wait.
    bool wants_input() const { return may_send_more_ && !has_frame() && !is_backed_up(); }
    // What it holds can only move on by its peer's doing: its socket has nothing more of the frame, or its peer does
    // not read its answers. A whole frame that waits for its turn is no such case.
    bool waits_on_its_peer() const { return (!can_read_ && !has_frame()) || is_backed_up(); }
    // Writes what the socket takes, and reads up to `most` bytes.
    void transfer(size_t most);

    bool has_message() const { return has_frame() && !is_backed_up(); }
    frame_header take_message(byte_buffer& payload);
    void send(bytes frame);

    bool is_backed_up() const;
    // It will send no more, and all that it sent has been taken and answered.
    bool is_finished() const { return !may_send_more_ && !has_frame() && output_.waiting().empty(); }
    // The input that it holds: the frame that it is sending, or one that waits to be taken.
    size_t held() const { return input_.waiting().size(); }

    const quib_queue_t queue;
    uint64_t arrival = 0;  // the place of its next message in the line; 0 when it has none
    std::chrono::steady_clock::time_point last_progress;  // when what it holds last changed

private:
    // Bytes that are added at the back and taken from the front.
    class fifo {
    public:
        bytes waiting() const { return bytes(buffer_).subspan(taken_); }
        void add(bytes more) { append(buffer_, more); }
        void take(size_t count);

    private:
        byte_buffer buffer_;
        size_t taken_ = 0;
    };

    bool has_frame() const;
    bool can_write_now() const { return can_write_ && !output_.waiting().empty(); }
    void skip_unusable_frames();
    void read(size_t most);
    void write();

    int socket_;
    bool may_send_more_ = true;
    // Until a read or a write would block. A new connection may have something already.
    bool can_read_ = true;
    bool can_write_ = true;
    fifo input_;
    fifo output_;
};

}  // namespace standin
