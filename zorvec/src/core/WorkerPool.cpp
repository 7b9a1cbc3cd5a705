#include "core/WorkerPool.h"

#include "core/Progress.h"

#include <boost/thread/thread.hpp>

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
