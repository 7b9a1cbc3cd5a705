#ifndef ZORVEC_CORE_PROGRESS_H
#define ZORVEC_CORE_PROGRESS_H

#include <string>

namespace tamrel::utility {

/** Receives the progress of an engine stage as a fraction 0..1. */
class IiUI {
public:
    virtual void setProgress(float fraction, const std::string& text) = 0;
    /** Whether the receiver reads stage texts; checkpoints build none otherwise. */
    virtual bool wantsText() const { return false; }
    /** The operation has made a change it cannot take back: from now on a
     *  cancel request must be ignored. */
    virtual void endCancellable() {}
    virtual ~IiUI() = default;
};

/** Builds the text of a progress checkpoint: "path: line:\n(before [label]): ". */
std::string checkpointText(const char* sourcePath, int line, const char* label);

} // namespace tamrel::utility

/** Maps a stage's own 0..1 onto a part of its receiver's range. Cheap to copy;
 *  stages take it by value. A range without a receiver reports nothing. */
struct ProgressRange {
    tamrel::utility::IiUI* receiver = nullptr;
    float from = 0.0f;
    float to = 1.0f;
    float position = 0.0f;

    /** The root range over a receiver; reports the start at once. */
    explicit ProgressRange(tamrel::utility::IiUI* r = nullptr);

    /** The child range from the parent's position to its fraction f; the
     *  parent's position becomes f. */
    ProgressRange(ProgressRange& parent, float f);

    void setProgress(float x, const std::string& text = std::string());

    /** Tells the receiver that the operation can no longer be cancelled. */
    void endCancellable() {
        if (receiver) receiver->endCancellable();
    }

    /** A checkpoint: reports x, building the stage text only for a receiver that reads it. */
    void checkpoint(float x, const char* sourcePath, int line, const char* label);
};

/** Reports a checkpoint with this file's path and line. */
#define ZV_CHECKPOINT(range, x, label) (range).checkpoint((x), __FILE__, __LINE__, (label))

/** Thrown when the host asks to cancel; carries nothing. */
struct ZvExCancel {};

#endif
