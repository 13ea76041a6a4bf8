// One connection to a queue's socket. It never blocks, and what it buffers is bounded: one frame on the way in, and
// on the way out a backlog beyond which its further messages wait.
#pragma once

#include <poll.h>

#include "platform/quib.h"
#include "standin/common/frame.h"

namespace standin {

class client {
public:
    client(int socket, quib_queue_t queue) : queue(queue), socket_(socket) {}
    ~client();
    client(const client&) = delete;
    client& operator=(const client&) = delete;

    pollfd interest() const;
    // Reads and writes what the socket allows.
    void transfer();

    bool has_message() const { return has_frame() && !is_backed_up(); }
    frame_header take_message(byte_buffer& payload);
    void send(bytes frame);

    bool is_backed_up() const;
    // It will send no more, and all that it sent has been taken and answered.
    bool is_finished() const { return !may_send_more_ && !has_frame() && output_.waiting().empty(); }

    const quib_queue_t queue;
    uint64_t arrival = 0;  // the place of its next message in the line; 0 when it has none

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
    void skip_unusable_frames();
    void read();
    void write();

    int socket_;
    bool may_send_more_ = true;
    fifo input_;
    fifo output_;
};

}  // namespace standin
