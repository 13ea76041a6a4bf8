// The two ways to start. A step that fails ends the process with its status.
#pragma once

#include <cstdint>
#include <cstdio>

// As a daemon, up to the point where the framework's loop can run. False when the command backend cannot start.
bool tarvik_daemon_start();

// Inside a host, which owns the queues and calls the handlers itself. A stateful start restores the stored contexts.
void tarvik_init(uint32_t stateful);

void tarvik_on_exit(int status, void* argument);

// For a host to install; it clears `application_is_healthy`.
void tarvik_sigterm_signal_handler(int signal);
extern volatile uint8_t application_is_healthy;

// Quadruples a socket's receive buffer.
void tarvik_sockopt_change(int socket);

// The start-up log: made when missing, and kept open.
extern std::FILE* tarvik_dfptr;

// Hooks of the platform's start-up sequence that tarvik has no use for: the allocator needs no set-up, and the
// database is made by `tarvik_db_init`. The second answers 0.
void tarvik_mem_init();
int tarvik_db_initialize();
