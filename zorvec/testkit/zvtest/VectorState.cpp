#include "zvtest/VectorState.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zvtest {

#if defined(__x86_64__) || defined(__i386__)
namespace {

bool haveAvx() noexcept {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
}

/** XGETBV with ECX = 1 answers the in-use bits of each state component. */
bool canReadInUse() noexcept {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!haveAvx() || !__get_cpuid_count(0xD, 1, &a, &b, &c, &d)) return false;
    return (a & (1u << 2)) != 0;
}

} // namespace

void dirtyUpperVectorState() noexcept {
    if (!haveAvx()) return;
    // An instruction rather than an intrinsic, so that no compiler adds a
    // vzeroupper of its own on the way out.
    static const float one = 1.0f;
    __asm__ volatile("vbroadcastss %0, %%ymm15" : : "m"(one) : "xmm15");
}

std::optional<bool> upperVectorStateInUse() noexcept {
    if (!canReadInUse()) return std::nullopt;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1u));
    (void)high;
    return (low & (1u << 2)) != 0; // bit 2: the upper halves of ymm0 to ymm15
}
#else
void dirtyUpperVectorState() noexcept {}
std::optional<bool> upperVectorStateInUse() noexcept { return std::nullopt; }
#endif

} // namespace zvtest
