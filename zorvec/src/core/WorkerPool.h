#ifndef ZORVEC_CORE_WORKERPOOL_H
#define ZORVEC_CORE_WORKERPOOL_H

#include "core/Progress.h"

#include <boost/thread/mutex.hpp>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace classification {

/** The message of the exception a pool throws when a worker failed. */
extern const char* const kWorkerFailure;

/** The control block of a worker pool, kept on the object that owns the work:
 *  the next unit to hand out (counted down, -1 none left), the hand-out mutex
 *  and the two flags a worker raises when it meets an exception. */
class PoolControl {
public:
    PoolControl() = default;
    PoolControl(const PoolControl&) = delete;
    PoolControl& operator=(const PoolControl&) = delete;

    /** Before any worker runs: the first unit is firstUnit, both flags clear. */
    void reset(int firstUnit) {
        counter_ = firstUnit;
        cancelled_.store(false);
        failed_.store(false);
    }

    /** Hands out the next unit, or -1 when none is left or a worker has
     *  recorded an exception. */
    int next() {
        boost::mutex::scoped_lock lock(mutex_);
        return takeLocked();
    }

    /** Like next(), calling report(unit) while the mutex is held, so that at
     *  most one worker reports at a time. Whatever report throws leaves with
     *  the mutex released; the unit is then counted as handed out. A cancel
     *  (ZvExCancel) or any other exception from report marks the control
     *  block cancelled or failed before the mutex is released, so no unit
     *  after the one whose report threw is ever handed out. */
    template <class Report>
    int nextReporting(Report&& report) {
        boost::mutex::scoped_lock lock(mutex_);
        const int unit = takeLocked();
        if (unit != -1) {
            try {
                report(unit);
            } catch (const ZvExCancel&) {
                cancelled_.store(true);
                throw;
            } catch (...) {
                failed_.store(true);
                throw;
            }
        }
        return unit;
    }

    void setCancelled() {
        boost::mutex::scoped_lock lock(mutex_);
        cancelled_.store(true);
    }
    void setFailed() {
        boost::mutex::scoped_lock lock(mutex_);
        failed_.store(true);
    }

    bool cancelled() const { return cancelled_.load(); }
    bool failed() const { return failed_.load(); }
    /** The next unit the hand-out would give (for inspection between runs). */
    int counter() const { return counter_; }

    boost::mutex& mutex() { return mutex_; }

private:
    int takeLocked() {
        if (cancelled_.load() || failed_.load()) return -1;
        const int v = counter_;
        if (v != -1) counter_ = v - 1;
        return v;
    }

    int counter_ = -1;
    boost::mutex mutex_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> failed_{false};
};

/** The threads of one run of workers, taken from a reserve of threads kept
 *  between runs: starting a thread costs a fifth of a millisecond on some
 *  systems, and an analysis runs its workers some twenty times. An idle
 *  thread of the reserve is taken when there is one and a new one is started
 *  otherwise (it joins the reserve when its task is done), so runs nested in
 *  workers, or running side by side, never wait for each other's threads.
 *  join() and the destructor wait until every task started here has
 *  returned. Tasks must not throw. */
class WorkerGroup {
public:
    WorkerGroup() = default;
    ~WorkerGroup() { join(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    /** Runs task on a thread of the reserve. Throws what starting a thread
     *  throws; the task then does not run. */
    void start(std::function<void()> task);
    void join();

    /** How many threads the reserve has started so far (for tests). */
    static std::size_t threadsStarted();

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    int running_ = 0;
};

/** Starts workers on threads of one worker group and joins every one of them
 *  before it returns or throws.
 *
 *  Each worker runs `body` inside one guarded block: a caught ZvExCancel marks
 *  the control block cancelled, any other exception marks it failed, and no
 *  exception leaves the thread. Bodies take all their units from the control
 *  block themselves. After the join a cancel is thrown as ZvExCancel and a
 *  failure as the character string kWorkerFailure; the cancel wins.
 *
 *  A thread that cannot be created marks the pool failed (so the started
 *  workers stop at their next hand-out), the started threads are joined and
 *  kWorkerFailure is thrown. */
class WorkerPool {
public:
    using Body = std::function<void()>;
    /** Creates one thread; tests replace it to make creation fail. */
    using ThreadStarter = void (*)(void* group, const std::function<void()>& run, int index);

    /** Runs threadCount workers (at least one). The caller resets the control
     *  block first. */
    static void run(PoolControl& control, int threadCount, const Body& body);

    /** As run, for work that could as well have run on the calling thread:
     *  a thread that cannot be created is a shortage of memory, so after the
     *  join it is thrown as std::bad_alloc (a cancel still wins). */
    static void runOrOutOfMemory(PoolControl& control, int threadCount, const Body& body);

    /** Runs body(0) .. body(units - 1), handed out in that order to up to
     *  processorCount() workers (on the calling thread when one is enough),
     *  for work that could as well have run on the calling thread: failures
     *  leave as from runOrOutOfMemory. */
    static void forEachUnit(int units, const std::function<void(int)>& body);

    /** As forEachUnit, for units that may throw what they would throw on
     *  the calling thread (a shortage of memory): every unit runs, and after
     *  the join the exception of the first unit that threw, in unit order,
     *  leaves this call as it was thrown. */
    static void forEachUnitPassingExceptions(int units, const std::function<void(int)>& body);

    /** Replaces the thread starter (nullptr restores the real one). For tests. */
    static void setThreadStarterForTesting(ThreadStarter starter);

    /** The real starter: starts the run on a thread of the group (a WorkerGroup). */
    static void startThread(void* group, const std::function<void()>& run, int index);

private:
    static void runWorkers(PoolControl& control, int threadCount, const Body& body, bool creationIsMemory);
};

} // namespace classification

#endif
