/*
 * Maps progress within nested ranges onto the receiver's scale and builds checkpoint texts. A
 * child range takes its parent's stretch from the current position up to a given fraction; without
 * a receiver, only positions are tracked.
 */
#include "core/Progress.h"

#include <cstring>

namespace tamrel::utility {

std::string checkpointText(const char* sourcePath, int line, const char* label) {
    // The text names the source path from the engine's folder on, without extension.
    std::string path(sourcePath ? sourcePath : "");
    if (auto at = path.rfind("zorvec/"); at != std::string::npos) path.erase(0, at);
    // A dot counts only after the last slash, so a dotted folder name survives.
    if (auto dot = path.rfind('.'); dot != std::string::npos && path.find('/', dot) == std::string::npos)
        path.erase(dot);
    std::string text = path;
    text += ": ";
    text += std::to_string(line);
    text += ":\n(before [";
    text += label ? label : "";
    text += "]): ";
    return text;
}

} // namespace tamrel::utility

ProgressRange::ProgressRange(tamrel::utility::IiUI* r) : receiver(r) {
    if (receiver) receiver->setProgress(from, std::string());
}

ProgressRange::ProgressRange(ProgressRange& parent, float f) : receiver(parent.receiver) {
    const float p = parent.position;
    // A parent spanning 0.2 to 0.6 at position 0.5, with f = 0.75, gives the child 0.4 to 0.5.
    from = (1.0f - p) * parent.from + p * parent.to;
    to = (1.0f - f) * parent.from + f * parent.to;
    position = 0.0f;
    // The parent moves on at once, so the next child starts where this one ends.
    parent.position = f;
}

void ProgressRange::setProgress(float x, const std::string& text) {
    position = x;
    if (receiver) receiver->setProgress((1.0f - x) * from + x * to, text);
}

void ProgressRange::checkpoint(float x, const char* sourcePath, int line, const char* label) {
    position = x;
    if (!receiver) return;
    if (receiver->wantsText())
        receiver->setProgress((1.0f - x) * from + x * to, tamrel::utility::checkpointText(sourcePath, line, label));
    else
        receiver->setProgress((1.0f - x) * from + x * to, std::string());
}
