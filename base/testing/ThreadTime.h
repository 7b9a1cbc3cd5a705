#pragma once
// The processor time the calling thread has used, in milliseconds: what a
// piece of work costs it, whatever else runs on the machine.

#include <time.h>

inline double threadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}
