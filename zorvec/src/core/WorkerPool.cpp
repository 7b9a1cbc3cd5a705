#include "core/WorkerPool.h"

#include "core/ProcessorCount.h"
#include "core/Progress.h"

#include <boost/thread/thread.hpp>

#include <algorithm>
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
} // namespace

void WorkerPool::startThread(void* group, const std::function<void()>& run, int) {
    static_cast<boost::thread_group*>(group)->create_thread(run);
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

    boost::thread_group group;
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
    group.join_all();
    if (creationFailed) {
        if (!creationIsMemory) throw kWorkerFailure;
        if (control.cancelled()) throw ZvExCancel();
        throw std::bad_alloc();
    }
    if (control.cancelled()) throw ZvExCancel();
    if (control.failed()) throw kWorkerFailure;
}

} // namespace classification
