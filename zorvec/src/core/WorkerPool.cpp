#include "core/WorkerPool.h"

#include "core/ProcessorCount.h"
#include "core/Progress.h"
#include "core/VectorState.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <new>
#include <vector>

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

    /** Hands work to an idle thread, or starts a thread for it; done runs
     *  once the work has returned and the thread counts as idle again, so
     *  that whoever done tells can hand the thread new work at once. */
    void run(std::function<void()> work, std::function<void()> done) {
        Job job{std::move(work), std::move(done)};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (idle_ > 0) {
                --idle_;
                jobs_.push_back(std::move(job));
                ready_.notify_one();
                return;
            }
        }
        boost::thread thread([this, first = std::move(job)]() mutable {
            perform(first);
            serve();
        });
        thread.detach();
        ++started_;
    }

    std::size_t started() const { return started_.load(); }

private:
    struct Job {
        std::function<void()> work;
        std::function<void()> done;
    };

    void perform(Job& job) {
        // A new thread inherits the vector state and the floating-point
        // mode of the thread that started it, and the work before may have
        // left the vector state in use.
        zorvec::platform::clearUpperVectorState();
        zorvec::platform::useEngineFloatMode();
        job.work();
        job.work = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++idle_;
        }
        job.done();
    }

    void serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ready_.wait(lock, [this] { return !jobs_.empty(); });
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            perform(job);
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    int idle_ = 0; ///< threads waiting for a job or about to, less the jobs queued for them
    std::atomic<std::size_t> started_{0};
};

} // namespace

void WorkerGroup::start(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++running_;
    }
    try {
        ThreadReserve::instance().run(std::move(task), [this] {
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

void WorkerPool::forEachUnitPassingExceptions(int units, const std::function<void(int)>& body) {
    if (units <= 0) return;
    std::vector<std::exception_ptr> thrown(static_cast<std::size_t>(units));
    forEachUnit(units, [&](int u) {
        try {
            body(u);
        } catch (...) {
            thrown[static_cast<std::size_t>(u)] = std::current_exception();
        }
    });
    for (const std::exception_ptr& e : thrown)
        if (e) std::rethrow_exception(e);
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
