#ifndef ZORVEC_TESTS_THREADCOUNT_H
#define ZORVEC_TESTS_THREADCOUNT_H

#include "platform/ProcessorCount.h"

namespace zvtest {

/** Makes the engine see n processors while it lives, then the real count. */
struct ThreadCount {
    explicit ThreadCount(int n) { zorvec::platform::setProcessorCountOverride(n); }
    ~ThreadCount() { zorvec::platform::setProcessorCountOverride(0); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;
};

} // namespace zvtest

#endif
