// Planned failures, noted calls, and the memory that is counted.

#include "standin/controls.h"

#include <array>
#include <cstdarg>
#include <optional>
#include <utility>

#include "platform/avl.h"
#include "platform/mtrack.h"
#include "tarvik_base/log.h"

namespace standin {

namespace {

struct plan {
    unsigned to_pass;
    unsigned to_fail;
    bool has_failed;
};

std::array<plan, fault_kinds> plans;
std::array<size_t, fault_kinds> made;
plan& plan_for(fault kind) { return plans[static_cast<size_t>(kind)]; }

std::optional<std::vector<std::string>> calls;
size_t blocks;

}  // namespace

void fail(fault kind, unsigned nth, unsigned count) { plan_for(kind) = {nth - 1, count, false}; }
bool stop_failing(fault kind) { return std::exchange(plan_for(kind), {}).has_failed; }

bool fails(fault kind) {
    ++made[static_cast<size_t>(kind)];
    plan& planned = plan_for(kind);
    if (planned.to_fail == 0) return false;
    if (planned.to_pass > 0) {
        --planned.to_pass;
        return false;
    }
    if (planned.to_fail != from_then_on) --planned.to_fail;
    planned.has_failed = true;
    return true;
}

size_t operations_made(fault kind) { return made[static_cast<size_t>(kind)]; }

std::vector<std::string> take_platform_calls() {
    return std::exchange(calls, std::vector<std::string>()).value_or(std::vector<std::string>());
}

void note_call(const char* format, ...) {
    if (!calls && mfib_disable_tracing == 1) return;
    char line[256];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    TARVIK_TRACE("%s\n", line);
    if (calls) calls->emplace_back(line);
}

size_t tracked_blocks() { return blocks; }

}  // namespace standin

void* avl_allocate(size_t size) noexcept {
    return standin::fails(standin::fault::allocation) ? nullptr : std::malloc(size);
}

void* mtrack_alloc(uint32_t /*owner*/, uint32_t /*memory_type*/, size_t size) {
    void* const block = avl_allocate(size);
    if (block) ++standin::blocks;
    return block;
}

int mtrack_free(void* block) {
    if (block) --standin::blocks;
    std::free(block);
    return 0;
}
