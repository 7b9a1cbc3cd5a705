/*
 * Runs engine commands one at a time, starting the thread afresh for each. submit() queues a
 * command, launchedSlot() prepares it, run() executes it on the worker, and
 * commandThreadFinishedSlot() finishes and deletes it before launching the next. A running command
 * is never removed by cancelling: it learns of it through the answer to its progress report. A
 * library fault thrown by finish() empties the queue and makes submit() refuse whatever follows.
 */
#include "model/ZorvecThread.h"

#include "log/Log.h"
#include "model/SessionCommands.h"
#include "model/ZorvecCommand.h"

#include <algorithm>
#include <exception>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
ZorvecThread* theThread = nullptr;

// How far the worker's nice value lies above the program's while the thread
// is open: a step below the interface, so that the interface comes first
// without the engine being starved by other programs. Linux lets a thread
// lower its own priority only.
constexpr int lowPriorityStep = 3;

int workerThreadId()
{
    return int(syscall(SYS_gettid));
}
}  // namespace

extern "C" int engineProgressCallback(unsigned char percent, int userWord)
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!thread) return 0;
    // 0 lets the engine go on, 2 asks it to stop.
    return thread->reportProgress(percent, userWord) ? 0 : 2;
}

ZorvecThread::ZorvecThread()
{
    setObjectName(QStringLiteral("ZorvecThread"));
    theThread = this;
    // The signal is emitted on the worker, but this object lives in the thread that created it, so
    // the slot is queued there.
    connect(this, &QThread::finished, this, &ZorvecThread::commandThreadFinishedSlot);
}

ZorvecThread::~ZorvecThread()
{
    // Set before waiting, so that the next progress report asks the engine to stop and the wait is
    // shorter.
    m_stopping = true;
    wait();
    if (theThread == this) theThread = nullptr;
    // What never ran is thrown away: the command whose finish is still owed
    // and everything queued behind it.
    const QList<ZorvecCommand*> queued = m_queue;
    m_queue.clear();
    delete m_current;
    m_current = nullptr;
    qDeleteAll(queued);
}

ZorvecThread* ZorvecThread::instance()
{
    return theThread;
}

// Takes ownership in every case: a refused command is deleted here, so the caller must not touch
// it after false.
bool ZorvecThread::submit(ZorvecCommand* command, SubmitMode mode)
{
    if (!command) return false;
    if (!open) {
        delete command;
        return false;
    }
    if (m_libraryDead) {
        emit submissionRejectedLibraryDead(command);
        delete command;
        return false;
    }
    if (mode == MustRun) command->setMustRun(true);
    if (command->countsAsModification()) ++m_modificationCount;
    m_queue.append(command);
    // If prepare() fails, the command is finished and deleted within this call, so even after true
    // the pointer may be gone.
    if (!m_busy) launchNext();
    return true;
}

void ZorvecThread::launchNext()
{
    m_busy = true;
    m_cancelling = false;
    m_current = m_queue.takeFirst();
    emit stateChanged();
    launchedSlot();
}

void ZorvecThread::logLine(const char* what, bool withDetails) const
{
    if (!m_current) return;
    QTextStream& log = logStream();
    log << m_current->statusText() << " - " << what;
    if (withDetails) log << " (" << m_current->details() << ")";
    logEndLine();
}

void ZorvecThread::launchedSlot()
{
    if (!m_current) return;
    logLine("prepare", true);
    bool prepared = false;
    try {
        prepared = m_current->prepare();
    } catch (const std::exception& e) {
        logStream() << m_current->statusText() << " - prepare threw " << e.what();
        logEndLine();
    } catch (...) {
        logStream() << m_current->statusText() << " - prepare threw";
        logEndLine();
    }
    if (!prepared) {
        logLine("prepare failed", false);
        // No thread was started, yet the command still passes through finish(), which must cope
        // with execute() not having run.
        commandThreadFinishedSlot();
        return;
    }
    logLine("execute", true);
    if (m_libraryDead) {
        emit commandDiscarded(m_current);
        commandThreadFinishedSlot();
        return;
    }
    // Set before start() because run() reads it. Commands launched once the thread is no longer
    // open keep the normal priority.
    m_lowPriority = open;
    start();
    emit commandStarted(m_current);
}

void ZorvecThread::lSlot() {}

void ZorvecThread::run()
{
    m_workerId = workerThreadId();
    if (m_lowPriority) {
        // getpriority() may rightly return -1, so only errno tells a failure. A nice value of 0
        // becomes 3, and 18 stops at 19.
        errno = 0;
        const int nice = getpriority(PRIO_PROCESS, id_t(m_workerId.load()));
        if (errno == 0) setpriority(PRIO_PROCESS, id_t(m_workerId.load()), std::min(19, nice + lowPriorityStep));
    }
    if (m_current) m_current->execute();
    // Cleared so that raiseRunningWorker() does not address a thread that has ended.
    m_workerId = 0;
}

void ZorvecThread::raiseRunningWorker()
{
    // Read once, since the worker may clear it meanwhile; 0 would make setpriority() act on the
    // calling thread.
    const int worker = m_workerId;
    if (worker == 0) return;
    // Fails without the right to raise priorities; the drain then runs at
    // the priority the worker has.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    if (errno == 0) setpriority(PRIO_PROCESS, id_t(worker), nice);
}

void ZorvecThread::commandThreadFinishedSlot()
{
    // The finished signal comes just before the thread really ends; start() for the next command
    // needs it to have ended.
    wait();
    ZorvecCommand* command = m_current;
    if (!command) return;
    logLine("hasFinished", true);
    emit commandFinished(command);
    try {
        command->finish();
    } catch (const ZorvecCommand::Error& error) {
        // Set before cancelCommandsSlot(), which then discards even commands that must run or
        // cannot be cancelled.
        m_libraryDead = true;
        emit deadLibrary(command, error.message);
        cancelCommandsSlot();
    } catch (const std::exception& e) {
        logStream() << command->statusText() << " - finish threw " << e.what();
        logEndLine();
    } catch (...) {
        logStream() << command->statusText() << " - finish threw";
        logEndLine();
    }
    m_busy = false;
    // Also after a fault: the dead library answers no undo steps, which
    // leaves nothing to undo on show.
    if (command->refreshesUndoCount()) {
        // Run directly on this thread, which is possible because the worker has ended and the
        // engine is idle.
        ZvCmdNumAvailableUndoRedo count(command->model());
        if (count.prepare()) {
            count.execute();
            count.finish();
        }
    }
    m_current = nullptr;
    delete command;
    emit stateChanged();
    if (!m_queue.isEmpty())
        launchNext();
    else if (open)
        emit queueEmptied();
    else
        emit closureComplete();
}

void ZorvecThread::cancelCommandsSlot()
{
    if (m_current) cancelCommand(m_current);
    // Backwards, so that removing an entry does not shift those still to be visited.
    for (int i = int(m_queue.size()) - 1; i >= 0; --i) {
        ZorvecCommand* command = m_queue.at(i);
        if (m_libraryDead || (command->isCancellable() && !command->mustRun())) {
            m_queue.removeAt(i);
            discardCommand(command);
        }
    }
    emit stateChanged();
}

void ZorvecThread::cancelCommand(ZorvecCommand* command)
{
    if (!command) return;
    if (!m_libraryDead && (!command->isCancellable() || command->mustRun())) return;
    if (command == m_current) {
        emit commandCancelling(command);
        // Only a flag: the worker may still be using the command, so its deletion is left to
        // commandThreadFinishedSlot().
        m_cancelling = true;
        logLine("cancelling", true);
    } else if (m_queue.removeOne(command)) {
        discardCommand(command);
    }
}

void ZorvecThread::discardCommand(ZorvecCommand* command)
{
    emit commandDiscarded(command);
    logStream() << command->statusText() << " - discarded (" << command->details() << ")";
    logEndLine();
    command->discarded();
    delete command;
}

bool ZorvecThread::reportProgress(int percent, int userWord)
{
    emit commandProgress(percent, userWord);
    return !(m_stopping || m_cancelling);
}
