#include "core/WorkerPool.h"

#include "core/ProcessorCount.h"
#include "core/Progress.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <new>

namespace classification {

const char* const kWorkerFailure = "Unhandled exception in worker thread.";

namespace {
std::atomic<WorkerPool::ThreadStarter> g_starter{nullptr};

void guardedBody(PoolControl* control, const WorkerPool::Body* body) {
    try {
        (*body)();
    } catch (const ZvExCancel&) {
        control->setCancelled();
    } catch (...) {
        control->setFailed();
    }
}

/** The idle threads kept between runs. Never destroyed: its threads wait
 *  for work until the process ends. */
class ThreadReserve {
public:
    static ThreadReserve& instance() {
        static ThreadReserve* const reserve = new ThreadReserve;
        return *reserve;
    }

    /** Hands task to an idle thread, or starts a thread for it. */
    void run(std::function<void()> task) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idle_ > 0) {
                --idle_;
                tasks_.push_back(std::move(task));
                ready_.notify_one();
                return;
            }
        }
        boost::thread thread([this, first = std::move(task)]() mutable {
            first();
            first = nullptr;
            serve();
        });
        thread.detach();
        ++started_;
    }

    std::size_t started() const { return started_.load(); }

private:
    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [this] { return !tasks_.empty(); });
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    int idle_ = 0; ///< threads waiting for a task, less the tasks queued for them
    std::atomic<std::size_t> started_{0};
};

} // namespace

void WorkerGroup::start(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }
    try {
        ThreadReserve::instance().run([this, task = std::move(task)] {
            task();
            std::lock_guard<std::mutex> lock(mutex_);
            if (--running_ == 0) finished_.notify_all();
        });
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        --running_;
        throw;
    }
}

std::size_t WorkerGroup::threadsStarted() { return ThreadReserve::instance().started(); }

void WorkerGroup::join() {
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [this] { return running_ == 0; });
}

void WorkerPool::startThread(void* group, const std::function<void()>& run, int) {
    static_cast<WorkerGroup*>(group)->start(run);
}

void WorkerPool::setThreadStarterForTesting(ThreadStarter starter) { g_starter.store(starter); }

void WorkerPool::run(PoolControl& control, int threadCount, const Body& body) {
    runWorkers(control, threadCount, body, false);
}

void WorkerPool::runOrOutOfMemory(PoolControl& control, int threadCount, const Body& body) {
    runWorkers(control, threadCount, body, true);
}

void WorkerPool::forEachUnit(int units, const std::function<void(int)>& body) {
    if (units <= 0) return;
    const int threads = std::min(zorvec::platform::processorCount(), units);
    if (threads <= 1) {
        for (int u = 0; u < units; ++u) body(u);
        return;
    }
    PoolControl control;
    control.reset(units - 1);
    // Units are counted down by the control block: unit u is handed out as units - 1 - counter.
    runOrOutOfMemory(control, threads, [&] {
        for (int c = control.next(); c != -1; c = control.next()) body(units - 1 - c);
    });
}

void WorkerPool::runWorkers(PoolControl& control, int threadCount, const Body& body, bool creationIsMemory) {
    if (threadCount < 1) threadCount = 1;
    ThreadStarter starter = g_starter.load();
    if (!starter) starter = &WorkerPool::startThread;

    WorkerGroup group;
    const std::function<void()> worker = [&control, &body] { guardedBody(&control, &body); };
    bool creationFailed = false;
    for (int i = 0; i < threadCount; ++i) {
        try {
            starter(&group, worker, i);
        } catch (...) {
            // Stop the workers already running at their next hand-out.
            control.setFailed();
            creationFailed = true;
            break;
        }
    }
    group.join();
    if (creationFailed) {
        if (!creationIsMemory) throw kWorkerFailure;
        if (control.cancelled()) throw ZvExCancel();
        throw std::bad_alloc();
    }
    if (control.cancelled()) throw ZvExCancel();
    if (control.failed()) throw kWorkerFailure;
}

} // namespace classification
