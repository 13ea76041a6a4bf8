// The message transport.
#pragma once

#include "platform/bytes.h"

using quib_queue_t = int32_t;
constexpr quib_queue_t QUIB_NO_QUEUE = -1;

// A received message, read through the functions below. It may lie at any address.
struct [[gnu::packed]] quib_msg_t {
    uint32_t opcode;
    uint32_t id;
    uint16_t dravo_id;
    uint8_t opcode_version;
    uint64_t sender;
    const uint8_t* payload;
    uint32_t payload_size;
};

struct quib_bind_options_t {
    uint32_t version;
    uint16_t queue_count;
    uint16_t reserved;
    uint32_t queue_depth;
    uint32_t owner;
    uint32_t flags;
    uint32_t timeout;
};
static_assert(sizeof(quib_bind_options_t) == 24);

struct quib_address_t {
    uint32_t node;
    uint16_t sap;
};

// QUIB_NO_QUEUE with errno set on failure.
quib_queue_t quib_bind(uint32_t domain, uint32_t sap, const quib_bind_options_t& options, const char* description);
// -1 with errno set on failure.
int quib_options_set(quib_queue_t queue, uint32_t opcode, uint16_t options);

// Empty for a message without payload; valid until the next message is received.
inline bytes quib_payload_get(const quib_msg_t& msg) { return {msg.payload, msg.payload_size}; }
inline uint32_t quib_opc_get(const quib_msg_t& msg) { return msg.opcode; }
inline uint8_t quib_opc_version_get(const quib_msg_t& msg) { return msg.opcode_version; }
inline uint32_t quib_msg_id_get(const quib_msg_t& msg) { return msg.id; }
inline uint16_t quib_src_dravo_id_get(const quib_msg_t& msg) { return msg.dravo_id; }
const char* quib_opc_name_get(uint32_t opcode);

// The host's queues. Everything tarvik sends leaves through them, also when it runs as a daemon.
extern quib_queue_t fib_q_quib_tarvik;
extern quib_queue_t fib_q_quib_sys_tarvik;
