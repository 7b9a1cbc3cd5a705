#pragma once
// What a cut-out item needs of the saved masking state of its cut-out. The
// state's type belongs to the cut-out flow, which registers an implementation
// of this interface; without one, items hold their state without touching it.

#include <QPoint>

class BlingItem;
class SavedCutoutState;

class CutoutStateAccess {
public:
    virtual ~CutoutStateAccess() = default;
    // The cut-out's position in the photograph.
    virtual QPoint offset(const SavedCutoutState* state) const = 0;
    // Points the state back at the item made from it.
    virtual void setItem(SavedCutoutState* state, BlingItem* item) = 0;
    // A copy for a cloned item: its own temporary file with the same stream,
    // and the offset (0, 0).
    virtual SavedCutoutState* copy(const SavedCutoutState* state) = 0;
    // Deletes the state and its temporary file.
    virtual void destroy(SavedCutoutState* state) = 0;
};

namespace cutoutState {
// Not owned; null unregisters.
void setAccess(CutoutStateAccess* access);
CutoutStateAccess* access();
}  // namespace cutoutState
