/*
 * Answers a process-wide override while it is positive, and otherwise asks the system afresh on
 * each call.
 */
#include "core/ProcessorCount.h"

#include <sched.h>

#include <atomic>
#include <thread>

namespace zorvec::platform {

namespace {
std::atomic<int> g_override{0};
}

int processorCount() {
    if (int forced = g_override.load(std::memory_order_relaxed); forced > 0) return forced;
    cpu_set_t set;
    CPU_ZERO(&set);
    int count = 0;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) count = CPU_COUNT(&set);
    // Covers a failed affinity query; hardware_concurrency may itself answer 0, hence the floor of
    // 1 below.
    if (count < 1) count = static_cast<int>(std::thread::hardware_concurrency());
    return count < 1 ? 1 : count;
}

void setProcessorCountOverride(int count) { g_override.store(count > 0 ? count : 0, std::memory_order_relaxed); }

} // namespace zorvec::platform
