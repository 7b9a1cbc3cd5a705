/*
 * Changes the status bytes of pixels and keeps the undo stack in step with them. selectRegion
 * stores the request in the state, lets proposeExact fill the proposal and its bounding box, then
 * has applyProposal merge that box into the status; both helpers read the masks from the state, so
 * these must be set first. setStatusRegion skips the proposal and copies from another array.
 * rollbackOperation takes back what an operation has recorded since a given mark.
 */
#include "StatusOperations.h"

#include "classification/IiUndoModifyStatus.h"

#include <memory>

using tamrel::IntBox;
using tamrel::StatusArray;

namespace classification {

// Bits 16 and 32 stand alone: either one, in mode or in classMask, yields just that bit twice. 16
// is tested before 32, so mode 32 with classMask 16 gives {16, 16}. The method matters only for
// mode 1 with another classMask, and a mode that is not listed gives zeros.
SelectionMasks selectionMasks(int mode, unsigned char classMask, int method) {
    if (mode == 1) {
        if (classMask == 16) return {16, 16};
        if (classMask == 32) return {32, 32};
        return {static_cast<unsigned char>(method == 0 ? 0x2F : 0x3F), 0x0F};
    }
    if (mode == 16 || classMask == 16) return {16, 16};
    if (mode == 32 || classMask == 32) return {32, 32};
    if (mode == 2 || mode == 4 || mode == 8) return {63, 15};
    return {0, 0};
}

namespace {

/** Method 0: every eligible pixel of the stroke is proposed, nothing else. */
void proposeExact(ClassificationState& state, const IntBox& regionBox, const StatusArray* mask,
                  const StatusArray& status) {
    // Proposal bytes outside this overlap keep their old content; applyProposal goes by
    // proposalBox, which stays inside it. The mask is not part of the clipping, so it must cover
    // the clipped box itself.
    IntBox work = regionBox;
    if (!work.intersect(state.imageDomain()) || !work.intersect(IntBox::domainOf(status))) return;

    const unsigned char mode = state.requestMode;
    const unsigned char valueMask = state.valueMask;
    const unsigned char classMask = state.classMask;
    const unsigned char testMask = state.testMask;
    const unsigned char keep = static_cast<unsigned char>(~valueMask);
    // Bits outside valueMask come from the pixel, bits inside it from mode. With mode 2 and
    // valueMask 0x0F, a status of 0x21 is proposed as 0x20 | 0x02 = 0x22.
    const unsigned char written = static_cast<unsigned char>(mode & valueMask);
    const int cols = static_cast<int>(work.cols());
    // Columns are counted from the left edge of work, and the bounds start crossed so that the
    // first proposed pixel sets both.
    int firstRow = -1, lastRow = -1, firstCol = cols, lastCol = -1;

    for (int row = work.lower[0]; row <= work.upper[0]; ++row) {
        const unsigned char* s = &status(row, work.lower[1]);
        unsigned char* p = &state.proposal(row, work.lower[1]);
        const unsigned char* m = mask ? &(*mask)(row, work.lower[1]) : nullptr;
        const auto ss = status.stride(1);
        bool rowProposed = false;
        for (int j = 0; j < cols; ++j, s += ss) {
            if ((m && m[j] == 0) || !statusMatchesMasks(*s, testMask, classMask)) {
                p[j] = 0;
                continue;
            }
            p[j] = static_cast<unsigned char>((*s & keep) | written);
            rowProposed = true;
            if (j < firstCol) firstCol = j;
            if (j > lastCol) lastCol = j;
        }
        if (rowProposed) {
            if (firstRow < 0) firstRow = row;
            lastRow = row;
        }
    }
    if (firstRow >= 0) {
        state.proposalBox.include(firstRow, work.lower[1] + firstCol);
        state.proposalBox.include(lastRow, work.lower[1] + lastCol);
    }
}

} // namespace

void selectRegion(ClassificationState& state, const IntBox& regionBox, const StatusArray* mask, StatusArray& status,
                  int mode, unsigned char valueMask, unsigned char classMask, unsigned char testMask, int /*level*/,
                  ProgressRange range, int method) {
    // Emptied first, so that applyProposal finds nothing to write when no pixel gets proposed.
    state.proposalBox.makeEmpty();
    state.requestMode = static_cast<unsigned char>(mode);
    state.requestMethod = method;
    state.valueMask = valueMask;
    state.classMask = classMask;
    state.testMask = testMask;

    if (method == 0) proposeExact(state, regionBox, mask, status);
    range.setProgress(0.5f);

    // When mode equals classMask the proposal stays in the state and the status is not touched.
    if (mode != classMask) {
        const bool flagOnly = mode == 16 || mode == 32 || classMask == 16 || classMask == 32;
        applyProposal(state, status, flagOnly ? nullptr : &state.undoStack);
        // Forced edges and protection are written without an undo record: a
        // cancel after this point could not be taken back.
        if (flagOnly && !state.proposalBox.empty()) range.endCancellable();
    }
    range.setProgress(1.0f);
}

void applyProposal(ClassificationState& state, StatusArray& status, UndoStack* undoStack) {
    const IntBox box = state.proposalBox;
    if (box.empty()) return;
    StatusArray target = tamrel::subview(status, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);

    bool appended = false;
    if (undoStack) {
        const StatusArray reference =
            tamrel::subview(state.proposal, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
        // The record is built before the loop below overwrites the status, while target still
        // shows the old values. Building it ahead of beginStep also means that a throwing
        // constructor leaves no empty step behind.
        auto step = std::make_unique<IiUndoModifyStatus>(reference, target, IiUndoModifyStatus::Rule::MaskedProposal,
                                                         state.valueMask);
        if (undoStack->needsNewStep()) undoStack->beginStep();
        undoStack->append(step.release());
        appended = true;
    }
    try {
        const unsigned char valueMask = state.valueMask;
        const unsigned char keep = static_cast<unsigned char>(~valueMask);
        const int cols = static_cast<int>(box.cols());
        for (int row = box.lower[0]; row <= box.upper[0]; ++row) {
            unsigned char* s = &status(row, box.lower[1]);
            const unsigned char* p = &state.proposal(row, box.lower[1]);
            const auto ss = status.stride(1);
            // A proposal byte of 0 means the pixel is not proposed. For the others only the
            // valueMask bits are taken over, the rest stay as the status has them now.
            for (int j = 0; j < cols; ++j, s += ss)
                if (p[j] != 0) *s = static_cast<unsigned char>((*s & keep) | (p[j] & valueMask));
        }
    } catch (...) {
        // The caller owns what removeLast hands back, so it is deleted here before the exception
        // travels on.
        if (appended) delete undoStack->removeLast();
        throw;
    }
    state.markChanged(box);
}

void setStatusRegion(ClassificationState& state, StatusArray& status, const StatusArray& source) {
    IntBox box = IntBox::domainOf(status);
    // Arrays that do not overlap leave the status, the undo stack and the proposal as they were.
    if (!box.intersect(IntBox::domainOf(source))) return;

    StatusArray target = tamrel::subview(status, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
    const StatusArray reference = tamrel::subview(source, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
    auto step = std::make_unique<IiUndoModifyStatus>(reference, target, IiUndoModifyStatus::Rule::Replace);
    if (state.undoStack.needsNewStep()) state.undoStack.beginStep();
    state.undoStack.append(step.release());

    const int cols = static_cast<int>(box.cols());
    for (int row = box.lower[0]; row <= box.upper[0]; ++row) {
        unsigned char* s = &status(row, box.lower[1]);
        const unsigned char* r = &source(row, box.lower[1]);
        const auto ss = status.stride(1);
        const auto rs = source.stride(1);
        for (int j = 0; j < cols; ++j, s += ss, r += rs)
            if (*s != 0 && *r != 0) *s = *r;
    }
    state.markChanged(box);
    // The proposal was made from the status before this copy; with an empty box a later
    // applyProposal writes nothing.
    state.proposalBox.makeEmpty();
}

void rollbackOperation(ClassificationState& state, std::uint64_t mark) {
    UndoStack& stack = state.undoStack;
    // mark is the appendedCount from before the operation. A different count means that it
    // recorded something, an empty newest step that it began one without filling it. Otherwise the
    // newest step belongs to earlier work and must stay. Clearing redo keeps the undone operation
    // from being brought back.
    if (stack.appendedCount() != mark || stack.newestStepEmpty()) {
        stack.undo(state);
        stack.clearRedo();
    }
    state.proposalBox.makeEmpty();
}

} // namespace classification
