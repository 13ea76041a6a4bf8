#include "standin/services/timers.h"

#include <deque>

#include "platform/timers.h"
#include "standin/controls.h"

using std::chrono::milliseconds;
using std::chrono::steady_clock;
using schedule_t = std::multimap<steady_clock::time_point, active_timer_t*>;

struct active_timer_t {
    void (*expired)(void*);
    void* argument;
    std::optional<schedule_t::iterator> place;  // while it runs
};

// Nothing can be put into a group here, so it never has a timer to wait for.
struct tg_group_t {};

namespace {

std::deque<active_timer_t> timers;
schedule_t schedule;
std::chrono::seconds time_skipped;
uint8_t sets;

steady_clock::time_point now() { return steady_clock::now() + time_skipped; }

}  // namespace

namespace standin {

void advance_clock(std::chrono::seconds time) { time_skipped += time; }
steady_clock::time_point clock_now() { return now(); }
size_t timers_made() { return timers.size(); }

std::optional<milliseconds> time_to_next_timer() {
    if (schedule.empty()) return std::nullopt;
    return std::max(std::chrono::ceil<milliseconds>(schedule.begin()->first - now()), milliseconds(0));
}

bool fire_due_timer() {
    if (schedule.empty() || schedule.begin()->first > now()) return false;
    active_timer_t* const timer = schedule.begin()->second;
    active_timer_stop(timer);
    timer->expired(timer->argument);
    return true;
}

}  // namespace standin

tg_group_t* tg_create_group(const char* /*name*/) {
    static tg_group_t group;
    return standin::fails(standin::fault::timer_group) ? nullptr : &group;
}

std::optional<uint32_t> tg_get_next_expiry_time(tg_group_t* /*group*/) { return std::nullopt; }
tg_timer_t* tg_get_first_expired_timer(tg_group_t* /*group*/) { return nullptr; }

void active_timer_attr_init(active_timer_attr_t* attributes) { *attributes = {}; }
bool active_timer_init(const active_timer_attr_t& /*attributes*/) {
    return !standin::fails(standin::fault::active_timers);
}
uint8_t active_timer_new_set_init(uint32_t /*size*/) {
    return standin::fails(standin::fault::active_timers) ? 0 : ++sets;
}

active_timer_t* active_timer_create(uint8_t set, uint32_t /*type*/, void (*expired)(void*), void* argument) {
    if (set == 0 || set > sets || standin::fails(standin::fault::context_timer)) return nullptr;
    return &timers.emplace_back(active_timer_t{expired, argument});
}

bool active_timer_start(active_timer_t* timer, uint32_t seconds) {
    if (!timer || standin::fails(standin::fault::context_timer)) return false;
    active_timer_stop(timer);
    timer->place = schedule.emplace(now() + std::chrono::seconds(seconds), timer);
    return true;
}

void active_timer_stop(active_timer_t* timer) {
    if (!active_timer_running(timer)) return;
    schedule.erase(*timer->place);
    timer->place.reset();
}

bool active_timer_running(const active_timer_t* timer) { return timer && timer->place; }
