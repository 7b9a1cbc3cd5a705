/*
 * Answers the time from one process-wide atomic function pointer, or from the steady clock while
 * that is null.
 */
#include "core/Clock.h"

#include <atomic>
#include <chrono>

namespace zorvec::platform {

namespace {
std::atomic<ClockSource> g_source{nullptr};
}

std::int64_t nowNanoseconds() {
    // A single load, so a concurrent reset cannot null the pointer before the call.
    if (ClockSource source = g_source.load(std::memory_order_acquire)) return source();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void setClockSource(ClockSource source) { g_source.store(source, std::memory_order_release); }

} // namespace zorvec::platform
