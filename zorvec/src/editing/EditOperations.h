#ifndef ZORVEC_EDITING_EDITOPERATIONS_H
#define ZORVEC_EDITING_EDITOPERATIONS_H

// The follow-ups of a brush stroke: despeckle fills the small holes of the
// last selection, auto complex floods around it over the segmentation and
// lays blend pixels where it meets the opposite class, and auto fill
// completes a one-sided marking. Status arrays are indexed in the session's
// coordinates, like the state's proposal.

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/StatusBits.h"
#include "session/ClassificationState.h"
#include "session/UndoStack.h"
#include "zorvec.h"

namespace classification {

/** Whether the last request proposed a class (keep, delete or blend) that
 *  replaces every class bit and no flag. Despeckle and auto complex build
 *  on such a proposal only: after a forced-edge or protection request they
 *  would spread flag bits over the whole proposal box. */
inline bool proposalIsClassSelection(const ClassificationState& state) {
    const unsigned char mode = state.requestMode;
    return (mode == ZvStatusKeep || mode == ZvStatusDelete || mode == ZvStatusComplex) &&
           state.valueMask == zorvec::status::classBits;
}

/** Gives the small undecided holes of the last selection the selection's
 *  class. amount + 1 is the side of the square window that closes them. */
void despeckleSelection(ClassificationState& state, tamrel::StatusArray& status, unsigned char amount,
                        ProgressRange range);

/** Completes a one-sided marking: the open undecided pixels of the box (the
 *  whole status array without one) get the class opposite to markedClasses,
 *  and a blend band, widthFactor times the local edge scale wide, is laid
 *  along the border between marked and open pixels. Recorded on undoStack
 *  when one is given. */
void autoFillRegion(ClassificationState& state, tamrel::StatusArray& status, const tamrel::IntBox* box,
                    unsigned char markedClasses, float widthFactor, UndoStack* undoStack, ProgressRange range);

/** Floods the undecided pixels around the last keep or delete selection over
 *  the segmentation, fills the holes a propagated stroke encloses, and with
 *  a band factor lays blend pixels where the stroke meets the opposite class. */
void autoComplex(ClassificationState& state, tamrel::StatusArray& status, float bandFactor, ProgressRange range);

/** The marked classes an auto-fill request may name: 0 (take the first
 *  keep or delete pixel of the area), 2 (keep) or 4 (delete). */
inline bool autoFillClassSupported(unsigned char markedClass) {
    return markedClass == 0 || markedClass == ZvStatusKeep || markedClass == ZvStatusDelete;
}

/** An auto-fill request of the host. rect is (x, y, width, height) counted
 *  from the status array's first pixel, or null for the whole status array;
 *  parts outside the array are dropped. markedClass is the class the user marked
 *  (0: the first keep or delete pixel of the area decides). Without a
 *  segmentation no band is laid. Answers ZvUnsupportedFormat for a class
 *  other than 0, 2 and 4 (before any report), for a rectangle on a
 *  sub-session, and when the area holds no keep or delete pixel to decide
 *  by; ZvOk otherwise. The change is one entry on the state's undo stack. */
ZvResult autoFillRequest(ClassificationState& state, tamrel::StatusArray& status, const int* rect,
                         unsigned char markedClass, float parameter, bool isSubSession, bool hasSegmentation,
                         ProgressRange root);

} // namespace classification

#endif
