#include "core/VectorState.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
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
#else
void clearUpperVectorState() noexcept {}
#endif

} // namespace zorvec::platform
