#include "core/VectorState.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#include <cfenv>
#endif

namespace zorvec::platform {

#if defined(__x86_64__) || defined(__i386__)
namespace {

/** AVX usable: the processor has it and the system saves the wide registers. */
bool haveAvx() noexcept {
    static const bool avx = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return avx;
}

// Out of line and built for AVX on its own: the rest of the engine keeps the
// baseline instruction set, and this runs only after haveAvx().
__attribute__((target("avx"), noinline)) void zeroUpper() noexcept { _mm256_zeroupper(); }

} // namespace

void clearUpperVectorState() noexcept {
    if (haveAvx()) zeroUpper();
}

namespace {
constexpr unsigned int engineFloatMode = 0x1F80; // all exceptions masked, round to nearest, no FTZ/DAZ
}

void useEngineFloatMode() noexcept { _mm_setcsr(engineFloatMode); }

HostFloatMode::HostFloatMode() noexcept : saved_(_mm_getcsr()) { useEngineFloatMode(); }

HostFloatMode::~HostFloatMode() { _mm_setcsr(saved_); }
#else
void clearUpperVectorState() noexcept {}

void useEngineFloatMode() noexcept { std::fesetround(FE_TONEAREST); }

HostFloatMode::HostFloatMode() noexcept : saved_(static_cast<unsigned int>(std::fegetround())) { useEngineFloatMode(); }

HostFloatMode::~HostFloatMode() { std::fesetround(static_cast<int>(saved_)); }
#endif

} // namespace zorvec::platform
