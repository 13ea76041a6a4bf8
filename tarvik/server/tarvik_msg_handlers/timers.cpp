#include "tarvik_msg_handlers/timers.h"

#include "tarvik_base/log.h"
#include "tarvik_base/walk_flag.h"
#include "tarvik_dest_index/walks.h"
#include "tarvik_msg_handlers/readiness.h"
#include "tarvik_vell/batch.h"

active_timer_t* report_timer;
active_timer_t* tarv_vxl_timer;

namespace {

constexpr uint32_t report_period = 300;
constexpr uint32_t retry_period = 9;
constexpr uint32_t timer_set_size = 8;
constexpr uint32_t timer_type = 9;

active_timer_attr_t tarvik_timer_attr;
// The ids of the two timer sets.
uint8_t tarvik_report_timer_setid;
uint8_t tarvik_vxlan_di_retry_timer;

}  // namespace

bool tarvik_timer_init() {
    active_timer_attr_init(&tarvik_timer_attr);
    tarvik_timer_attr[3] = 1;
    tarvik_timer_attr[4] = 1;
    if (!active_timer_init(tarvik_timer_attr)) return false;

    tarvik_report_timer_setid = active_timer_new_set_init(timer_set_size);
    if (tarvik_report_timer_setid == 0) return false;
    tarvik_vxlan_di_retry_timer = active_timer_new_set_init(timer_set_size);
    return tarvik_vxlan_di_retry_timer != 0;
}

bool tarvik_report_timer_init() {
    TARVIK_TRACE("%s: ..\n", __func__);
    // The timer service has no way to free a timer, and one timer reports every context.
    if (!report_timer) {
        report_timer = active_timer_create(tarvik_report_timer_setid, timer_type, tarvik_report_timer_expired, nullptr);
    }
    if (!report_timer) TARVIK_ERROR("%s: failed to init report timer", __func__);
    return report_timer != nullptr;
}

bool tarvik_report_timer_start() {
    const bool started = active_timer_start(report_timer, report_period);
    if (!started) TARVIK_ERROR("%s: failed to start report timer", __func__);
    return started;
}

void tarvik_report_timer_expired(void* /*argument*/) {
    tarvik_send_all_reports();
    tarvik_report_timer_start();
}

bool tarvik_vxlan_di_retry_timer_init() {
    // As for the report timer: one retry walk covers the DIs of every context.
    if (!tarv_vxl_timer) {
        tarv_vxl_timer =
            active_timer_create(tarvik_vxlan_di_retry_timer, timer_type, tarvik_vxlan_di_retry_timer_expired, nullptr);
    }
    return tarv_vxl_timer != nullptr;
}

bool tarvik_vxlan_di_retry_timer_start() { return active_timer_start(tarv_vxl_timer, retry_period); }

void tarvik_vxlan_di_retry_timer_expired(void* /*argument*/) {
    TARVIK_TRACE("%s: invoked on tarvik vxlan retry timer expiry: \n", __func__);
    const walk_in_progress_t walking;
    tarvik_di_walk_ctx_t walk{};
    tarvik_walk_di_tree_and_repgm_di(TARVIK_WALK_VXLAN_RETRY, &walk);
    // No bundle follows to write the records of the DIs that the walk programmed.
    tarvik_vell_buf_commit();
}
