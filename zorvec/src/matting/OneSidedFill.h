#ifndef ZORVEC_MATTING_ONESIDEDFILL_H
#define ZORVEC_MATTING_ONESIDEDFILL_H

#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/Progress.h"
#include "core/StatusBits.h"
#include "session/ClassificationState.h"
#include "session/UndoStack.h"

#include <functional>

namespace tamrel::matting {

/** What the one-sided fill leaves for the rest of a mask request. */
struct OneSidedFillResult {
    /** Where the colour pre-passes collect colours. */
    IntBox workBox;
    unsigned char hasKeep = 0;
    unsigned char hasDelete = 0;
};

/** The auto-fill body the one-sided fill runs: (state, status view, box or
 *  null for the view's whole domain, marked classes, band width factor, undo
 *  stack or null, progress). It gives the open undecided cells of the view
 *  the class opposite to the marked one and lays the blend band. */
using AutoFillFunction = std::function<void(classification::ClassificationState& state, StatusArray& statusView,
                                            const IntBox* box, unsigned char markedClasses, float widthFactor,
                                            classification::UndoStack* undoStack, ProgressRange progress)>;

/** Whether some cell of a view has (status & mask) == value. */
bool anyStatus(const StatusArray& view, unsigned char mask, unsigned char value);

/** Whether a view holds an undecided cell that auto fill can fill: class
 *  bit 1 and neither the forced-edge nor the protect flag. */
inline bool hasFillableCell(const StatusArray& view) {
    return anyStatus(view, zorvec::status::flagBits | ZvStatusUndecided, ZvStatusUndecided);
}

/** Completes a one-sided marking before blending: when only keep or only
 *  delete exists beside fillable undecided cells, the request box, and if
 *  that is not enough the whole status image, is filled with the other class
 *  as one undo step per fill. Also picks the work box of the colour pre-passes
 *  and reports whether keep and delete exist. status is indexed absolutely;
 *  requestBox and grownBox lie in its domain. */
OneSidedFillResult autoFillOneSidedRegion(classification::UndoStack& undoStack, const IntBox& requestBox,
                                          classification::ClassificationState& state, const IntBox& statusDomain,
                                          StatusArray& status, const IntBox& grownBox, float bandWidthFactor,
                                          ProgressRange progress, const AutoFillFunction& autoFill);

} // namespace tamrel::matting

#endif
