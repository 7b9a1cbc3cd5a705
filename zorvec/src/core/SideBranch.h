#ifndef ZORVEC_CORE_SIDEBRANCH_H
#define ZORVEC_CORE_SIDEBRANCH_H

#include "core/Progress.h"
#include "core/WorkerPool.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

namespace classification {

/** Work that runs on a thread of its own beside the caller's, for stages that
 *  share no data: the caller goes on with its own stages and joins the branch
 *  where it needs the branch's results.
 *
 *  The branch reports no progress (the caller's receiver is the caller's
 *  alone); the range it is given has a receiver that only throws ZvExCancel
 *  once the branch is told to stop, so the branch's own checkpoints end it.
 *  join() waits for the branch and rethrows whatever the branch threw; while
 *  it waits, it reports the caller's position every few milliseconds, so the
 *  host can still cancel. The destructor of a branch not joined (the caller's
 *  own stages threw) tells it to stop and waits for it; what the branch threw
 *  then is dropped.
 *
 *  A thread that cannot be created leaves the work to join(), which runs it on
 *  the caller's thread. */
class SideBranch {
public:
    using Work = std::function<void(ProgressRange)>;

    explicit SideBranch(Work work);
    ~SideBranch();
    SideBranch(const SideBranch&) = delete;
    SideBranch& operator=(const SideBranch&) = delete;

    /** Waits for the branch, keeping waiting's receiver informed; rethrows the
     *  branch's exception. A cancel reported to waiting stops the branch,
     *  waits for it and leaves as ZvExCancel. */
    void join(ProgressRange& waiting);

private:
    class StopReceiver : public tamrel::utility::IiUI {
    public:
        explicit StopReceiver(const std::atomic<bool>& stop) : stop_(stop) {}
        void setProgress(float, const std::string&) override {
            if (stop_.load(std::memory_order_relaxed)) throw ZvExCancel{};
        }

    private:
        const std::atomic<bool>& stop_;
    };

    void run();
    void stopAndWait() noexcept;

    Work work_;
    std::atomic<bool> stop_{false};
    StopReceiver receiver_{stop_};
    std::exception_ptr failure_;
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;
    bool joined_ = false;
    bool started_ = false;
    WorkerGroup thread_; ///< declared last: waited for before anything else goes
};

} // namespace classification

#endif
