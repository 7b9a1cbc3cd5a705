#ifndef ZORVEC_CORE_PROCESSORCOUNT_H
#define ZORVEC_CORE_PROCESSORCOUNT_H

namespace zorvec::platform {

/** Processors this process may run on (its affinity set), never below 1,
 *  or the override when one is set. */
int processorCount();

/** Sets the count that processorCount() answers; 0 returns to the real count. */
void setProcessorCountOverride(int count);

/** Makes processorCount() answer count while it lives, then the real count
 *  again. For tests, benchmarks and tools that compare thread counts. */
class ScopedProcessorCount {
public:
    explicit ScopedProcessorCount(int count) { setProcessorCountOverride(count); }
    ~ScopedProcessorCount() { setProcessorCountOverride(0); }
    ScopedProcessorCount(const ScopedProcessorCount&) = delete;
    ScopedProcessorCount& operator=(const ScopedProcessorCount&) = delete;
};

} // namespace zorvec::platform

#endif
