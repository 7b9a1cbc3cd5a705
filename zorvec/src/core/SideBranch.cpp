#include "core/SideBranch.h"

#include <chrono>
#include <system_error>

namespace classification {

SideBranch::SideBranch(Work work) : work_(std::move(work)) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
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
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    finished_.notify_all();
}

void SideBranch::stopAndWait() noexcept {
    stop_.store(true, std::memory_order_relaxed);
    if (thread_.joinable()) thread_.join();
}

void SideBranch::join(ProgressRange& waiting) {
    if (joined_) return;
    joined_ = true;
    if (!thread_.joinable()) {
        work_(ProgressRange(&receiver_));
        return;
    }
    try {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!finished_.wait_for(lock, std::chrono::milliseconds(20), [this] { return done_; })) {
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
