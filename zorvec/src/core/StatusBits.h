#ifndef ZORVEC_CORE_STATUSBITS_H
#define ZORVEC_CORE_STATUSBITS_H

// Groups of status bits the engine works with. The single bits are the
// status constants of zorvec.h (ZvStatusUndecided ... ZvStatusProtected).

#include "zorvec.h"

namespace zorvec::status {

/** The class part of a status byte: undecided, keep, delete and blend. */
inline constexpr unsigned char classBits = ZvStatusUndecided | ZvStatusKeep | ZvStatusDelete | ZvStatusComplex;
/** The flags a host sets beside the class: forced edge and protection. */
inline constexpr unsigned char flagBits = ZvStatusForcedEdge | ZvStatusProtected;
/** Every bit a host's status byte carries. */
inline constexpr unsigned char hostBits = classBits | flagBits;

/** Working marks of a mask request, clear again before it returns: a cell
 *  to be treated by the running pass, and a cell already treated. */
inline constexpr unsigned char passMark = 0x80;
inline constexpr unsigned char doneMark = 0x40;
inline constexpr unsigned char workingMarks = passMark | doneMark;

static_assert(classBits == 0x0F && flagBits == 0x30 && (hostBits & workingMarks) == 0);

} // namespace zorvec::status

#endif
