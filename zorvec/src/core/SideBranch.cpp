/*
 * Carries one piece of work to a thread and its outcome back: run() keeps any exception in
 * failure_ before raising done_, and join() polls done_, then joins the thread before it reads
 * failure_.
 */
#include "core/SideBranch.h"

#include <chrono>

namespace classification {

SideBranch::SideBranch(Work work) : work_(std::move(work)) {
    try {
        thread_.start([this] { run(); });
        started_ = true;
    } catch (...) {
        // No thread: join() does the work on the caller's thread.
    }
}

SideBranch::~SideBranch() { stopAndWait(); }

void SideBranch::run() {
    try {
        work_(ProgressRange(&receiver_));
    } catch (...) {
        failure_ = std::current_exception();
    }
    // Holding the mutex keeps the notification from falling between join()'s test of done_ and its
    // sleep, which would cost up to 20 ms.
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

// Work that never reports through its range does not see stop_ and runs to its end first.
void SideBranch::stopAndWait() noexcept {
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
}

void SideBranch::join(ProgressRange& waiting) {
    if (joined_) return;
    // Set before anything can throw, so a second call returns at once even after a failed one.
    joined_ = true;
    if (!started_) {
        work_(ProgressRange(&receiver_));
        return;
    }
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; })) {
            // run() needs the mutex to finish, so a slow receiver must not hold it.
            lock.unlock();
            waiting.setProgress(waiting.position);
            lock.lock();
        }
    } catch (...) {
        stopAndWait();
        throw;
    }
    thread_.join();
    if (failure_) std::rethrow_exception(failure_);
}

} // namespace classification
