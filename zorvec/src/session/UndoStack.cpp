/*
 * Moves recorded entries between an undo queue and a redo list, one step at a time, with null
 * pointers marking where steps begin. Undo runs a step's entries from newest to oldest, which
 * leaves them reversed in the redo list, so redo replays them in their original order from its
 * back.
 */
#include "session/UndoStack.h"

namespace classification {

UndoStack::UndoStack(int limit) : limit_(limit) {}

UndoStack::~UndoStack() {
    clearUndo();
    clearRedo();
}

void UndoStack::beginStep() {
    clearRedo();
    entries_.push_back(nullptr);
    if (undoCount_ < limit_) {
        ++undoCount_;
        return;
    }
    // At the limit the oldest step goes: its null, then its entries up to the
    // null that begins the next step.
    entries_.pop_front();
    // The new step's null is already queued, so this loop stops there even with a limit of 1.
    while (!entries_.empty() && entries_.front() != nullptr) {
        delete entries_.front();
        entries_.pop_front();
    }
}

void UndoStack::append(IiUndoStep* entry) {
    entries_.push_back(entry);
    // Counts only new recordings: undo, redo and removeLast leave it unchanged.
    ++appended_;
}

IiUndoStep* UndoStack::removeLast() {
    if (entries_.empty()) return nullptr;
    IiUndoStep* last = entries_.back();
    entries_.pop_back();
    return last;
}

void UndoStack::undo(ClassificationState& state) {
    if (undoCount_ == 0) return;
    redo_.reserve(redo_.size() + 1);
    redo_.push_back(nullptr);
    ++redoCount_;
    while (!entries_.empty()) {
        IiUndoStep* last = entries_.back();
        if (last == nullptr) {
            entries_.pop_back();
            --undoCount_;
            return;
        }
        last->undo(state);
        redo_.push_back(last);
        entries_.pop_back();
    }
}

void UndoStack::redo(ClassificationState& state) {
    if (redoCount_ == 0) return;
    entries_.push_back(nullptr);
    ++undoCount_;
    // Entries A, B were undone into null, B, A, so A is redone first.
    while (!redo_.empty() && redo_.back() != nullptr) {
        IiUndoStep* step = redo_.back();
        entries_.push_back(step);
        redo_.pop_back();
        step->redo(state);
    }
    if (!redo_.empty()) redo_.pop_back();
    --redoCount_;
}

void UndoStack::clearUndo() {
    // The null separators are deleted too, which has no effect.
    for (IiUndoStep* e : entries_) delete e;
    entries_.clear();
    undoCount_ = 0;
}

void UndoStack::clearRedo() {
    for (IiUndoStep* e : redo_) delete e;
    redo_.clear();
    redoCount_ = 0;
}

} // namespace classification
