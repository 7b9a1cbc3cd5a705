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

/** The floating-point mode the engine computes in: round to nearest, no
 *  flushing of tiny values to zero, every exception masked (MXCSR 0x1F80 on
 *  x86). A host may run in another mode (a library built with fast-math
 *  turns on flush-to-zero for the whole process when it is loaded; code may
 *  change the rounding), and a thread started from its thread inherits it;
 *  the engine's results would then depend on the host. So every entry point
 *  sets this mode on the host's thread and gives the host's back on every
 *  way out (HostFloatMode), every worker sets it before its task, and it is
 *  set again after each call back into the host. */
void useEngineFloatMode() noexcept;

/** Holds the host's floating-point mode while an entry point runs in the
 *  engine's, and gives it back, exception flags included, when it goes. */
class HostFloatMode {
public:
    HostFloatMode() noexcept;
    ~HostFloatMode();
    HostFloatMode(const HostFloatMode&) = delete;
    HostFloatMode& operator=(const HostFloatMode&) = delete;

private:
    unsigned int saved_ = 0;
};

} // namespace zorvec::platform

#endif
