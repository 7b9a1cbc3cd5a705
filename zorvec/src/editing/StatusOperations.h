#ifndef ZORVEC_EDITING_STATUSOPERATIONS_H
#define ZORVEC_EDITING_STATUSOPERATIONS_H

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/StatusBits.h"
#include "session/ClassificationState.h"

#include <cstdint>

namespace classification {

struct SelectionMasks {
    unsigned char testMask;
    unsigned char valueMask;
};

/** The status bits a request examines and the ones it replaces. */
SelectionMasks selectionMasks(int mode, unsigned char classMask, int method);

/** Whether a pixel of status s may change under a request. */
inline bool statusMatchesMasks(unsigned char s, unsigned char testMask, unsigned char classMask) {
    using zorvec::status::classBits;
    if ((testMask & classBits) != 0 && (s & classMask & testMask & classBits) == 0) return false;
    if ((s & testMask & ZvStatusForcedEdge) != 0 && (classMask & testMask & ZvStatusForcedEdge) == 0) return false;
    if ((s & testMask & ZvStatusProtected) != 0 && (classMask & testMask & ZvStatusProtected) == 0) return false;
    return true;
}

/** The select body: proposes new statuses for a stroke and applies them.
 *  mask may be null (a plain rectangle); both it and status are indexed in
 *  the session's coordinates. */
void selectRegion(ClassificationState& state, const tamrel::IntBox& regionBox, const tamrel::StatusArray* mask,
                  tamrel::StatusArray& status, int mode, unsigned char valueMask, unsigned char classMask,
                  unsigned char testMask, int level, ProgressRange range, int method);

/** Writes the proposals inside proposalBox into the status array, recorded as
 *  one undo entry when an undo stack is given. */
void applyProposal(ClassificationState& state, tamrel::StatusArray& status, UndoStack* undoStack);

/** Copies the non-zero bytes of a source over the non-zero statuses it overlaps, as one undo entry. */
void setStatusRegion(ClassificationState& state, tamrel::StatusArray& status, const tamrel::StatusArray& source);

/** Takes a cancelled or failed operation back: the newest undo step goes
 *  when the operation recorded into it, or when it is an empty step the host
 *  opened for it; a step of earlier operations is never touched. mark is
 *  the stack's appendedCount() from before the operation. */
void rollbackOperation(ClassificationState& state, std::uint64_t mark);

} // namespace classification

#endif
