#ifndef ZORVEC_CORE_VECTORSTATE_H
#define ZORVEC_CORE_VECTORSTATE_H

namespace zorvec::platform {

/** Marks the upper halves of the processor's 256- and 512-bit vector
 *  registers unused (vzeroupper), when the processor has them.
 *
 *  The engine is built for the baseline instruction set. Code of the host
 *  (Qt's image conversions, for one) may leave those upper halves in use;
 *  while they are, every legacy-encoded vector instruction of the engine
 *  carries a dependency on them and an analysis runs up to twice as slowly.
 *  A thread started from such a thread inherits the state. So every entry
 *  point clears it on the host's thread, again after each call back into
 *  the host, and every worker clears it before its task. It changes no
 *  result: the lower halves the engine computes with are left as they are,
 *  and a call clobbers every vector register anyway. */
void clearUpperVectorState() noexcept;

} // namespace zorvec::platform

#endif
