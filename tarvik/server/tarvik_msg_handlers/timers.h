// The two active timers: the periodic readiness report, and the retry of VXLAN DIs, which the card layer starts.
// The first context create makes each, and later ones reuse it. All give whether they worked.
#pragma once

#include "platform/timers.h"

extern active_timer_t* report_timer;
extern active_timer_t* tarv_vxl_timer;

// Starts the timer service, once at start-up.
bool tarvik_timer_init();

// These two log a failure themselves, at a context create and at each expiry alike.
bool tarvik_report_timer_init();
bool tarvik_report_timer_start();
void tarvik_report_timer_expired(void* argument);

bool tarvik_vxlan_di_retry_timer_init();
bool tarvik_vxlan_di_retry_timer_start();
inline void tarvik_vxlan_di_retry_timer_stop() { active_timer_stop(tarv_vxl_timer); }
inline bool tarvik_vxlan_di_retry_timer_running() { return active_timer_running(tarv_vxl_timer); }
void tarvik_vxlan_di_retry_timer_expired(void* argument);
