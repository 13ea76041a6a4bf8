// A minimal host process for tarvik: it owns the two queues and hands each message to the exported handlers.
#pragma once

namespace standin {

void start_host();
// Delivers one message; false when there was none.
bool turn_host();

}  // namespace standin
