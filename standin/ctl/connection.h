// A peer's end of a queue's socket. Nothing here waits without a time limit.
#pragma once

#include <functional>
#include <stdexcept>

#include "standin/common/frame.h"

namespace standin {

class held_folder;

// tarvik is not there, has gone, does not answer, or refuses.
struct peer_error : std::runtime_error {
    using runtime_error::runtime_error;
};

struct frame {
    frame_header header;
    byte_buffer payload;
};

// For a tarvik in the same thread: runs its loop until it is idle. It is called instead of waiting.
using pump = std::function<void()>;

class connection {
public:
    connection(const std::string& path, pump run_tarvik);
    // A socket of a checked run folder, reached through the folder's descriptor.
    connection(const held_folder& folder, const std::string& name, pump run_tarvik);
    ~connection();
    connection(const connection&) = delete;
    connection& operator=(const connection&) = delete;

    void send(const frame_header& header, bytes payload);
    void send_raw(bytes data);
    frame receive();

private:
    // `shown` names the socket in messages.
    connection(const std::string& path, const std::string& shown, pump run_tarvik);
    void wait_for(short event);
    void receive_exactly(mutable_bytes data);

    int socket_;
    pump run_tarvik_;
};

}  // namespace standin
