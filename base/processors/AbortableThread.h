#pragma once
// Worker threads that can be told to stop. The worker's run() polls the abort
// flag and returns early once it is set; the owner clears it after waiting.

#include <QObject>
#include <QThread>

#include <atomic>
#include <mutex>

namespace tamrel {

// Attached to a worker with setHandler(): its handle() runs when the worker's
// finished() signal arrives.
class ThreadFinishedHandler : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

public slots:
    virtual void handle() {}
};

class AbortableThread : public QThread {
    Q_OBJECT
public:
    explicit AbortableThread(QObject* parent = nullptr);
    ~AbortableThread() override;

    // Asks the running work to stop at its next check, and a worker it
    // waits for (waitForWorker) too.
    virtual void abort();
    // Takes ownership of the handler (replacing an earlier one) and, when it is
    // not null, calls its handle() slot once the thread has finished.
    virtual void setHandler(QObject* handler);

    bool isAborted() const { return m_abort.load(std::memory_order_relaxed); }
    void clearAbort() { m_abort.store(false, std::memory_order_relaxed); }
    const std::atomic<bool>& abortFlag() const { return m_abort; }

protected:
    void run() override = 0;
    // For destructors of subclasses whose run() reads their own members: stops
    // the work before those members go (the base destructor would be too late).
    void stopBeforeDestruction();

private:
    friend void waitForWorker(QThread* worker, const AbortableThread* owner);

    std::atomic<bool> m_abort{false};
    QObject* m_handler = nullptr;
    // The nested worker the work waits for, which an abort reaches at once.
    mutable std::mutex m_nestedMutex;
    mutable AbortableThread* m_nested = nullptr;
};

// Inside a running worker (owner) that started a nested worker: waits for the
// nested one in steps of 100 ms and passes an abort of the owner down to it
// (at once, as the owner is aborted).
void waitForWorker(QThread* worker, const AbortableThread* owner);

// If the worker runs, aborts it and waits for it; then clears its abort flag.
void abortAndWait(AbortableThread* worker);

}  // namespace tamrel
