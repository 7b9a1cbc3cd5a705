/*
 * Passes an operation's progress to the host and carries the host's cancel answer back as an
 * exception. setProgress stores the fraction, calls the host when enough time has passed or at
 * exactly 1.0, and throws ZvExCancel on an accepted cancel. Unless switched off, the destructor
 * sends a closing 1.0 when the fraction is still below it and nothing was cancelled.
 */
#include "interface/ZvInProgress.h"

#include "core/Clock.h"
#include "core/VectorState.h"

using zorvec::platform::nowNanoseconds;

ZvInProgress::ZvInProgress(ZvProgressCallback callback, bool cancellable, const char* operation)
    : callback_(callback), cancellable_(cancellable), operation_(operation) {
    startTime_ = lastReport_ = cancelRequest_ = lastCallback_ = nowNanoseconds();
}

ZvInProgress::~ZvInProgress() {
    cancellable_ = false; // the final report can never throw
    if (reportOnDestruction_ && fraction_ < 1.0f && !cancelled_) setProgress(1.0f, "auto-destruct");
}

void ZvInProgress::reset() {
    // With the fraction back at 0, a reset reporter still sends 1.0 when destroyed unless
    // setReportOnDestruction(false) is called.
    fraction_ = 0.0f;
    cancelled_ = false;
    cancellable_ = false;
    startTime_ = lastReport_ = cancelRequest_ = lastCallback_ = nowNanoseconds();
    operation_ = "";
}

double ZvInProgress::elapsedSeconds(std::int64_t& stamp) {
    const std::int64_t now = nowNanoseconds();
    const double seconds = static_cast<double>(now - stamp) * 1e-9;
    stamp = now;
    return seconds;
}

void ZvInProgress::endCancellable() { cancellable_ = false; }

void ZvInProgress::setProgress(float fraction, const std::string&) {
    fraction_ = fraction;
    if (callback_) {
        const std::int64_t now = nowNanoseconds();
        if (now - lastCallback_ > reportInterval || fraction == 1.0f) {
            const double scaled = fraction * 100.0;
            // Truncated toward zero and taken modulo 256; anything outside the
            // int range (never a real fraction) reads as 0.
            const int whole = (scaled > -2e9 && scaled < 2e9) ? static_cast<int>(scaled) : 0;
            // A fraction of 0.5 gives 50, while 2.75 gives 275, which wraps to 19.
            const auto percent = static_cast<unsigned char>(whole & 0xFF);
            const int answer = callback_(percent, userWord_);
            // The host's code may have left the vector state in use or
            // changed the floating-point mode.
            zorvec::platform::clearUpperVectorState();
            zorvec::platform::useEngineFloatMode();
            // Stamped after the call, so time the host spends inside it does not count towards the
            // interval.
            lastCallback_ = nowNanoseconds();
            if (answer == 2 && cancellable_ && !cancelled_) {
                // Both flags change before the throw, so one cancel throws once and the destructor
                // stays silent.
                cancellable_ = false;
                cancelled_ = true;
                cancelRequest_ = lastCallback_;
                throw ZvExCancel();
            }
        }
    }
    lastReport_ = nowNanoseconds();
    if (fraction == 0.0f) startTime_ = lastReport_;
}
