#ifndef ZORVEC_CORE_CLOCK_H
#define ZORVEC_CORE_CLOCK_H

#include <cstdint>

namespace zorvec::platform {

/** A monotonic clock in nanoseconds. Tests may install their own source to
 *  step time by hand; nullptr restores the steady clock. */
using ClockSource = std::int64_t (*)();

std::int64_t nowNanoseconds();
void setClockSource(ClockSource source);

} // namespace zorvec::platform

#endif
