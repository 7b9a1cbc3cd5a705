/*
 * Stops threads cooperatively: abort only raises a flag for the work to poll, and wait tells when
 * it has ended. A worker in waitForWorker registers its nested worker under a mutex, so abort can
 * pass the request down.
 */
#include "processors/AbortableThread.h"

namespace tamrel {

AbortableThread::AbortableThread(QObject* parent) : QThread(parent) {}

AbortableThread::~AbortableThread()
{
    // A thread object must never go while its thread runs.
    stopBeforeDestruction();
    delete m_handler;
}

void AbortableThread::stopBeforeDestruction()
{
    if (isRunning()) {
        abort();
        wait();
    }
}

void AbortableThread::abort()
{
    m_abort.store(true, std::memory_order_relaxed);
    const std::lock_guard<std::mutex> lock(m_nestedMutex);
    if (m_nested) m_nested->abort();
}

void AbortableThread::setHandler(QObject* handler)
{
    if (handler == m_handler) return;
    delete m_handler;
    m_handler = handler;
    if (m_handler) connect(this, SIGNAL(finished()), m_handler, SLOT(handle()));
}

void waitForWorker(QThread* worker, const AbortableThread* owner)
{
    auto* abortable = qobject_cast<AbortableThread*>(worker);
    // An abort of the owner reaches the nested worker as it comes.
    const auto nest = [owner](AbortableThread* nested) {
        if (!owner) return;
        const std::lock_guard<std::mutex> lock(owner->m_nestedMutex);
        owner->m_nested = nested;
    };
    nest(abortable);
    // Registration comes before this check, and abort sets the flag before it looks for a nested
    // worker, so an abort arriving in between is caught on one side or the other.
    if (owner && owner->isAborted() && abortable) abortable->abort();
    while (!worker->wait(100)) {
        if (owner && owner->isAborted()) {
            if (abortable) abortable->abort();
            worker->wait();
            break;
        }
    }
    // After this no abort of the owner can reach the worker, which the caller may then delete.
    nest(nullptr);
}

void abortAndWait(AbortableThread* worker)
{
    if (worker->isRunning()) {
        worker->abort();
        worker->wait();
    }
    worker->clearAbort();
}

}  // namespace tamrel
