// What a test can do to the stand-in switch that the shipped programs cannot.
#pragma once

#include <chrono>
#include <climits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/ports.h"
#include "standin/common/frame.h"

namespace standin {

enum class fault {
    allocation,       // tracked blocks, trees and module sets
    chip_request,     // refused at once
    chip_answer,      // accepted, and then answered with a failure
    store_operation,  // a store or delete of one record
    store_commit,
    port_query,
    context_timer,  // made or started for a context
    // The steps of the start-up.
    timer_group,
    bind,
    queue_options,
    framework_defaults,
    framework,
    select,
    select_queue,
    completion_queue,
    debug_service,
    syslog_service,
    command_backend,
    active_timers,
    store_file,
    // Not a failure: the process ends with SIGKILL right after that write to the chip has landed. The chip keeps it,
    // and the store loses what the message had not committed.
    chip_write,
};
constexpr size_t fault_kinds = static_cast<size_t>(fault::chip_write) + 1;

// A count for `fail` that never runs out: every operation from the nth on fails.
constexpr unsigned from_then_on = UINT_MAX;

// Makes the nth operation of a kind from now on fail, and the `count - 1` after it. For `chip_write`: ends the process
// right after the nth write from now on.
void fail(fault kind, unsigned nth = 1, unsigned count = 1);
// Calls off what is left of the plan, and gives whether anything had failed.
bool stop_failing(fault kind);
// For the stand-in itself: counts one operation and gives whether it is to fail.
bool fails(fault kind);
// How many operations of a kind this process has made, failed or not, since it began.
size_t operations_made(fault kind);

// For a test whose distributor runs in this process: learns of each frame that leaves for a client. A kill right after
// takes it back no more than it would from a distributor of its own.
void after_each_frame_sent(void (*sent)(const frame_header& header));

// While they are held, the chip's answers pile up.
void hold_answers(bool hold);
// While it is on, the card keeps a (*, G) that is left on the chip, to flood on it.
void keep_groups_on_leave(bool keep);
void advance_clock(std::chrono::seconds time);
// How many active timers have been made since the process began; the service frees none.
size_t timers_made();
size_t tracked_blocks();

// Interfaces beyond the shipped eth, lag and nve ports, or in their place.
struct port_inventory {
    std::map<uint32_t, olvan_if_info_t> interfaces;
    std::map<uint32_t, mardo_member_list_t> members;
    std::map<uint32_t, quenta_port_info_t> ports;
    std::map<uint32_t, uint32_t> parents;  // of sub-interfaces
    std::set<uint32_t> peer_links;
    std::set<uint32_t> twin_ports;
    std::map<uint16_t, uint16_t> svi_vpns;  // by VLAN; these SVIs are up
    std::set<uint16_t> vxlan_vlans;
};
port_inventory& inventory();

// The calls that leave no mark in the chip's listing, one line each. They are kept from the first take on.
std::vector<std::string> take_platform_calls();
// For the stand-in itself. The line also goes to the trace file.
[[gnu::format(printf, 1, 2)]] void note_call(const char* format, ...);

// The newest lines of the event history.
std::vector<std::string> event_history();

}  // namespace standin
