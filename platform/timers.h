// Timer groups, which the loop polls, and active timers, which call back on the loop's thread. Both count seconds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

struct tg_group_t;
struct tg_timer_t;

// Null on failure.
tg_group_t* tg_create_group(const char* name);
// Nothing when no timer of the group runs.
std::optional<uint32_t> tg_get_next_expiry_time(tg_group_t* group);
tg_timer_t* tg_get_first_expired_timer(tg_group_t* group);

struct active_timer_t;
using active_timer_attr_t = std::array<uint32_t, 5>;

void active_timer_attr_init(active_timer_attr_t* attributes);
bool active_timer_init(const active_timer_attr_t& attributes);
// The id of a new set; 0 on failure.
uint8_t active_timer_new_set_init(uint32_t size);
// Null on failure.
active_timer_t* active_timer_create(uint8_t set, uint32_t type, void (*expired)(void*), void* argument);

// A timer fires once for each start. A null timer cannot be started and never runs.
bool active_timer_start(active_timer_t* timer, uint32_t seconds);
void active_timer_stop(active_timer_t* timer);
bool active_timer_running(const active_timer_t* timer);
