// The process manager and the scheduler.
#pragma once

#include <cstdint>

// The daemon's first call: the process takes its place on the card, which sets the imported objects of the other
// headers. It does not return if that fails. A host has done this before it calls `tarvik_init`.
void hestor_attach();

bool hestor_is_upgrade_restart();
// What the platform sets a program by, for its usage text: whole lines.
const char* hestor_settings_usage();
// The folder that the process is given for files of its own, which no other process shares; null when there is none.
const char* hestor_files_folder();
// Tells the manager that a long piece of work is still alive.
void ezo_hestor_update_and_send_heartbeat(uint32_t flags);
void sked_sched_yield();

using hestor_handle_t = uint32_t;
void hestor_lc_upgrade_notification_done(hestor_handle_t handle, uint32_t status);
// The number of an image version, from at most `limit` characters of its text.
uint32_t img_ver_toi(const char* text, uint32_t limit);
