#pragma once
// Tests wait for queued work (the engine thread, processors, deferred
// painting) by running the event loop until what they expect holds.

#include <functional>

// Runs the event loop until the condition holds; false when the time is up.
// The time is generous: a loaded machine or a sanitizer build is slow, and a
// test that fails only waits this long once.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 60000);
