#ifndef ZORVEC_SESSION_UNDOSTACK_H
#define ZORVEC_SESSION_UNDOSTACK_H

#include <cstdint>
#include <deque>
#include <vector>

namespace classification {

class ClassificationState;

/** One recorded change of a session's state. */
class IiUndoStep {
public:
    virtual ~IiUndoStep() = default;
    virtual void undo(ClassificationState& state) = 0;
    virtual void redo(ClassificationState& state) = 0;
};

/** A session's history, grouped into steps. The entries queue holds each step
 *  as a null pointer followed by its entries; the redo list holds each undone
 *  step as a null separator followed by its entries, newest first. The stack
 *  owns every entry it holds. */
class UndoStack {
public:
    explicit UndoStack(int limit);
    ~UndoStack();
    UndoStack(const UndoStack&) = delete;
    UndoStack& operator=(const UndoStack&) = delete;

    /** Opens a new step; drops everything redoable, and the oldest step when at the limit. */
    void beginStep();
    /** Appends an entry to the open step; the stack takes ownership. */
    void append(IiUndoStep* entry);
    /** Takes the last entry back without undoing or deleting it. */
    IiUndoStep* removeLast();

    void undo(ClassificationState& state);
    void redo(ClassificationState& state);
    void clearUndo();
    void clearRedo();

    int undoCount() const { return undoCount_; }
    int redoCount() const { return redoCount_; }
    int limit() const { return limit_; }
    /** Whether the next recorded entry must open a step first. */
    bool needsNewStep() const { return undoCount_ == 0 || redoCount_ != 0; }

    /** How many entries were ever appended; an operation compares it before
     *  and after to learn whether it recorded anything. */
    std::uint64_t appendedCount() const { return appended_; }
    /** Whether the newest step holds no entry. */
    bool newestStepEmpty() const { return !entries_.empty() && entries_.back() == nullptr; }

    const std::deque<IiUndoStep*>& entries() const { return entries_; }
    const std::vector<IiUndoStep*>& redoList() const { return redo_; }

private:
    int undoCount_ = 0;
    int redoCount_ = 0;
    int limit_;
    std::uint64_t appended_ = 0;
    std::deque<IiUndoStep*> entries_;
    std::vector<IiUndoStep*> redo_;
};

} // namespace classification

#endif
