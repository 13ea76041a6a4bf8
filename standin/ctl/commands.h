// What tarvikctl does. Each prints its answer and throws a peer_error when it is refused.
#pragma once

#include "standin/ctl/peer.h"

namespace standin::ctl {

void create_context(uint16_t context);
void delete_context(uint16_t context);
// '-' is standard input. Throws a bad_line, with nothing sent, when the file cannot be read or understood.
void send(uint16_t context, const std::string& file);
void download(uint16_t context, rondel_download_phase_t phase);
void upgrade(uint16_t context, tarvik_upgrade_type_t type);
void run(uint16_t context, const command& command);
void list_chip();

}  // namespace standin::ctl
