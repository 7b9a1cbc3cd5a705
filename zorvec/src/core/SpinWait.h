#ifndef ZORVEC_CORE_SPINWAIT_H
#define ZORVEC_CORE_SPINWAIT_H

#include <thread>

namespace zorvec::platform {

/** One turn of a short busy wait: tells the processor that the thread spins,
 *  so that it spends less power and leaves the core's other work room. */
inline void relaxCpu() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

} // namespace zorvec::platform

#endif
