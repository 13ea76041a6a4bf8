// What tarvikctl does. Each prints its answer and throws a peer_error when it is refused.
#pragma once

#include <chrono>

#include "standin/ctl/peer.h"

namespace standin::ctl {

// A request that tarvik cannot take as it stands, found before or by tarvik.
struct bad_usage : std::runtime_error {
    using runtime_error::runtime_error;
};

// How long a command waits for a tarvik whose sockets are not there yet.
extern std::chrono::milliseconds patience;

void create_context(uint16_t context);
void delete_context(uint16_t context);
// '-' is standard input. Throws a bad_line, with nothing sent, when the file cannot be read or understood.
void send(uint16_t context, const std::string& file);
void download(uint16_t context, rondel_download_phase_t phase);
void upgrade(uint16_t context, tarvik_upgrade_type_t type);

// A size that tarvik refuses is bad usage, not a refusal.
enum class refusal { refused, bad_usage };
void run(uint16_t context, const command& command, refusal meaning = refusal::refused);

// The messages that only tarvik-host takes. A crossbar event is answered with a status, which has to be 0.
void crossbar(uint16_t context, uint32_t opcode, bytes tlvs);
void notify(uint16_t context, uint32_t sap, uint32_t opcode, bytes payload);

// Both read the store and the chip, also while no tarvik runs. With `check`, the chip's findings in place of its
// listing; throws when there are any.
void list_chip(bool check);
void list_contexts();

}  // namespace standin::ctl
