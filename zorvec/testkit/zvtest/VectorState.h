#ifndef ZVTEST_VECTORSTATE_H
#define ZVTEST_VECTORSTATE_H

// The upper halves of the wide vector registers, as a host's AVX code leaves
// them, for the tests and benchmarks that show the engine is immune to them.

#include <optional>

namespace zvtest {

/** Puts the upper halves of the vector registers of the calling thread in
 *  use, as AVX code that ends without vzeroupper does. Nothing when the
 *  processor has no AVX. */
void dirtyUpperVectorState() noexcept;

/** Whether the upper halves of the calling thread's vector registers are in
 *  use (the processor's in-use bit of that state); nullopt when the
 *  processor cannot tell. */
std::optional<bool> upperVectorStateInUse() noexcept;

} // namespace zvtest

#endif
