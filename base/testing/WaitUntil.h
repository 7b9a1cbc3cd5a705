#pragma once
// Tests wait for queued work (the engine thread, processors, deferred
// painting) by running the event loop until what they expect holds.

#include <functional>

// How long a test waits for what it expects before it calls the run hung. A
// correct run never comes near it, however loaded the machine or slow the
// sanitizer build: it only keeps a deadlock from hanging the run, and ctest's
// time-out of a test lies well beyond it, so that a hung test fails with its
// own message (both are set in the top CMakeLists.txt). Every wait of the
// tests, for the event loop, a thread or a process, gives up only at it.
constexpr int kHangGuardMs = TESSALY_TEST_HANG_GUARD_SECONDS * 1000;

// Runs the event loop until the condition holds; false when the time is up.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kHangGuardMs);
