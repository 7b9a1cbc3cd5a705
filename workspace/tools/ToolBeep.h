#pragma once
// The system beep of the tools (a press where the tool cannot act). Tests
// install a hook to count beeps; the default sounds the application's beep.

#include <functional>

namespace toolbeep {
void beep();
// Replaces the beep (null restores the application's beep).
void setHook(std::function<void()> hook);
}  // namespace toolbeep
