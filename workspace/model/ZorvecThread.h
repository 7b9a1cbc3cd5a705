#pragma once
// The one engine thread. Commands queue up first in, first out and run one at
// a time: prepare() in the GUI thread, execute() in the worker, finish() back
// in the GUI thread. The thread also owns cancelling (through the engine's
// progress callback), the dead-library state after an engine fault, the drain
// before a new session and at close, and the modification count.

#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>

class ZorvecCommand;

class ZorvecThread : public QThread {
    Q_OBJECT
public:
    enum SubmitMode { Normal = 0, MustRun = 1 };

    ZorvecThread();
    ~ZorvecThread() override;

    static ZorvecThread* instance();

    // Queues the command and starts it when the thread is idle. The thread
    // takes the command over in every case: one it does not run (the thread
    // is draining, or the library is dead) is deleted at once, after the
    // rejection signal. Returns whether the command was queued. The command
    // may already be finished and deleted when this returns.
    bool submit(ZorvecCommand* command, SubmitMode mode = Normal);

    void cancelCommand(ZorvecCommand* command);

    // Called through the engine's progress callback, in the engine's threads.
    bool reportProgress(int percent, int userWord);

    // Tries to raise the running worker to the normal priority (a drain).
    void raiseRunningWorker();

    bool open = true;
    bool isBusy() const { return m_busy; }
    bool isLibraryDead() const { return m_libraryDead; }
    int queueLength() const { return int(m_queue.size()); }
    int modificationCount() const { return m_modificationCount; }
    ZorvecCommand* currentCommand() const { return m_current; }

signals:
    void commandStarted(ZorvecCommand* command);
    void commandFinished(ZorvecCommand* command);
    void commandCancelling(ZorvecCommand* command);
    void commandDiscarded(ZorvecCommand* command);
    void commandProgress(int percent, int userWord);
    void stateChanged();
    void closureComplete();
    void queueEmptied();
    void deadLibrary(ZorvecCommand* command, QString message);
    void submissionRejectedLibraryDead(ZorvecCommand* command);

public slots:
    void cancelCommandsSlot();
    void launchedSlot();
    // Part of the thread's slot interface; nothing connects to it and it
    // does nothing.
    void lSlot();

private slots:
    void commandThreadFinishedSlot();

protected:
    void run() override;

private:
    void launchNext();
    void discardCommand(ZorvecCommand* command);
    void logLine(const char* what, bool withDetails) const;

    bool m_busy = false;
    std::atomic<bool> m_cancelling{false};
    std::atomic<bool> m_stopping{false};
    bool m_libraryDead = false;
    ZorvecCommand* m_current = nullptr;
    QList<ZorvecCommand*> m_queue;
    int m_modificationCount = 0;
    bool m_lowPriority = true;
    std::atomic<int> m_workerId{0};
};

// The progress callback every engine call gets: 2 (cancel) while the current
// command is being cancelled or the thread is being destroyed, 0 otherwise.
extern "C" int engineProgressCallback(unsigned char percent, int userWord);
