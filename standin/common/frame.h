// A message on a socket: this header, little-endian, and then the payload.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <bit>
#include <string>
#include <vector>

#include "platform/bytes.h"

namespace standin {

using byte_buffer = std::vector<uint8_t>;

inline void append(byte_buffer& to, bytes more) { to.insert(to.end(), more.begin(), more.end()); }

enum class frame_kind : uint8_t { message, response, reject };

struct frame_header {
    uint32_t length;
    uint32_t opcode;
    uint32_t id;  // a response or reject repeats the id and opcode of its request
    uint16_t context;
    uint8_t version;
    frame_kind kind;
};
static_assert(sizeof(frame_header) == 16 && std::endian::native == std::endian::little);

constexpr uint32_t largest_payload = 16 << 20;

inline void append_frame(byte_buffer& to, frame_header header, bytes payload) {
    header.length = static_cast<uint32_t>(payload.size());
    append(to, bytes_of(header));
    append(to, payload);
}

inline sockaddr_un socket_address(const std::string& path) {
    sockaddr_un address{.sun_family = AF_UNIX};
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

}  // namespace standin
