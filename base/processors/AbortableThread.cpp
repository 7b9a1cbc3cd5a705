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
    while (!worker->wait(100)) {
        if (owner && owner->isAborted()) {
            if (auto* abortable = qobject_cast<AbortableThread*>(worker)) abortable->abort();
            worker->wait();
            return;
        }
    }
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
