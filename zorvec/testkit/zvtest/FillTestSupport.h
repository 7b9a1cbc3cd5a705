#ifndef ZVTEST_FILLTESTSUPPORT_H
#define ZVTEST_FILLTESTSUPPORT_H

// The body of the stand-in auto fills the cut-out tests give the engine.

#include "core/IntBox.h"
#include "core/StatusBits.h"
#include "editing/StatusOperations.h"
#include "session/ClassificationState.h"

namespace zvtest {

/** Gives every open undecided cell of the view the class cls, through one
 *  proposal over the whole view and one undo entry. */
inline void fillOpenCells(classification::ClassificationState& st, tamrel::StatusArray& view, unsigned char cls,
                          classification::UndoStack* stack) {
    st.proposalBox.makeEmpty();
    st.valueMask = 15;
    const tamrel::IntBox work = tamrel::IntBox::domainOf(view);
    for (int r = work.lower[0]; r <= work.upper[0]; ++r)
        for (int c = work.lower[1]; c <= work.upper[1]; ++c)
            st.proposal(r, c) =
                (view(r, c) & (zorvec::status::flagBits | ZvStatusUndecided)) == ZvStatusUndecided ? cls : 0;
    st.proposalBox = work;
    classification::applyProposal(st, view, stack);
}

} // namespace zvtest

#endif
