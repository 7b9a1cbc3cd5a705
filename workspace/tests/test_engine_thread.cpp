// The engine command thread: stages and threads, order, skipping, cancelling,
// the dead library, draining and clean-up.

#include "WorkspaceTestSupport.h"
#include "log/Log.h"
#include "model/ZorvecCommand.h"
#include "model/ZorvecThread.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>
#include <gtest/gtest.h>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

using namespace wstest;

namespace {

// What a command saw, shared with the test after the command is gone.
struct Trace {
    // Filled from both threads, as prepare and finish run in the test's thread and execute in the
    // worker's.
    QStringList events;
    Qt::HANDLE prepareThread = nullptr;
    Qt::HANDLE executeThread = nullptr;
    Qt::HANDLE finishThread = nullptr;
    // Stays at -1 unless the command waited to be cancelled; 2 is the answer that tells it to
    // stop.
    int callbackAnswer = -1;
    int niceDuringExecute = 0;
};

// A command whose answers are set by its public fields before it is submitted. After that the
// thread owns it and may delete it at any time, so tests look at the shared Trace or a QPointer
// instead of the command.
class TraceCommand : public ZorvecCommand {
public:
    TraceCommand(QString name, std::shared_ptr<Trace> trace, QStringList* order = nullptr)
        : ZorvecCommand(nullptr, name), m_trace(std::move(trace)), m_order(order)
    {
    }
    bool prepareAnswer = true;
    bool cancellable = true;
    bool counts = true;
    // Makes execute() loop until the progress callback answers 2. A test that sets this must
    // cancel the command or destroy the thread, or the worker would never get out.
    bool waitForCancel = false;
    bool throwFault = false;

    QString details() const override { return QStringLiteral("d-") + statusText(); }
    bool prepare() override
    {
        m_trace->prepareThread = QThread::currentThreadId();
        m_trace->events << QStringLiteral("prepare");
        // The shared order list gets entries from prepare and finish only. Both run in the test's
        // thread, so the list needs no lock; execute() must not append to it.
        if (m_order) m_order->append(statusText() + QStringLiteral(":prepare"));
        return prepareAnswer;
    }
    void execute() override
    {
        m_trace->executeThread = QThread::currentThreadId();
        errno = 0;
        // Linux keeps the nice value per thread, so asking with the worker's own thread id gives
        // its priority and not that of the main thread.
        m_trace->niceDuringExecute = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
        m_trace->events << QStringLiteral("execute");
        if (waitForCancel) {
            // A long engine operation: reports until it is told to stop.
            int answer = 0;
            while ((answer = engineProgressCallback(10, 0)) != 2) QThread::yieldCurrentThread();
            m_trace->callbackAnswer = answer;
        }
    }
    void finish() override
    {
        m_trace->finishThread = QThread::currentThreadId();
        m_trace->events << QStringLiteral("finish");
        if (m_order) m_order->append(statusText() + QStringLiteral(":finish"));
        // Thrown last, so the trace already shows that finish was reached.
        if (throwFault) throw Error{};
    }
    bool isCancellable() const override { return cancellable; }
    bool countsAsModification() const override { return counts; }

private:
    std::shared_ptr<Trace> m_trace;
    QStringList* m_order;
};

class EngineThreadTest : public ::testing::Test {
protected:
    std::unique_ptr<ZorvecThread> thread = std::make_unique<ZorvecThread>();

    // Returns a bare pointer because submit() takes the command over, even when it refuses it. The
    // trace is handed out separately and stays readable after the command is deleted.
    TraceCommand* make(const QString& name, std::shared_ptr<Trace>* trace = nullptr, QStringList* order = nullptr)
    {
        auto t = std::make_shared<Trace>();
        if (trace) *trace = t;
        return new TraceCommand(name, t, order);
    }
};

QString logText()
{
    QFile file(logFileBaseName() + QStringLiteral(".txt"));
    // A log that cannot be opened reads as empty, which makes the checks for expected lines fail.
    if (!file.open(QIODevice::ReadOnly)) return QString();
    return QString::fromUtf8(file.readAll());
}

}  // namespace

TEST_F(EngineThreadTest, StagesRunInTheirThreadsFirstInFirstOutOneAtATime)
{
    QStringList order;
    std::shared_ptr<Trace> a, b, c;
    thread->submit(make("A", &a, &order));
    thread->submit(make("B", &b, &order));
    thread->submit(make("C", &c, &order));
    ASSERT_TRUE(waitIdle(*thread));

    // Each finish stands before the next prepare, so a command can prepare itself from the results
    // of the one before.
    EXPECT_EQ(order, QStringList({"A:prepare", "A:finish", "B:prepare", "B:finish", "C:prepare", "C:finish"}));
    for (const auto& t : {a, b, c}) {
        EXPECT_EQ(t->events, QStringList({"prepare", "execute", "finish"}));
        EXPECT_EQ(t->prepareThread, QThread::currentThreadId());
        EXPECT_EQ(t->finishThread, QThread::currentThreadId());
        EXPECT_NE(t->executeThread, QThread::currentThreadId());
    }
    EXPECT_EQ(thread->modificationCount(), 3);
}

TEST_F(EngineThreadTest, APrepareThatSaysNoFinishesWithoutExecutingAndTheNextStarts)
{
    Logger log;
    std::shared_ptr<Trace> skipped, next;
    auto* first = make("Skipper", &skipped);
    // Has to be set before submit(), which may call prepare() at once on an idle thread.
    first->prepareAnswer = false;
    QSignalSpy finished(thread.get(), &ZorvecThread::commandFinished);
    QSignalSpy started(thread.get(), &ZorvecThread::commandStarted);
    thread->submit(first);
    thread->submit(make("Next", &next));
    ASSERT_TRUE(waitIdle(*thread));

    EXPECT_EQ(skipped->events, QStringList({"prepare", "finish"}));
    EXPECT_EQ(next->events, QStringList({"prepare", "execute", "finish"}));
    // The skipped command is reported as finished too, so whoever waits for the end of a command
    // is not left hanging. Only commands that get as far as executing are reported as started.
    EXPECT_EQ(finished.count(), 2);
    EXPECT_EQ(started.count(), 1);
    const QString text = logText();
    EXPECT_TRUE(text.contains("Skipper - prepare (d-Skipper)"));
    EXPECT_TRUE(text.contains("Skipper - prepare failed"));
    EXPECT_FALSE(text.contains("Skipper - execute"));
    EXPECT_TRUE(text.contains("Next - execute (d-Next)"));
}

TEST_F(EngineThreadTest, CancellingSparesMustRunAndNonCancellableAndStopsTheRunningOne)
{
    std::shared_ptr<Trace> running, mustRun, fixed, plain;
    auto* first = make("Running", &running);
    // Keeps the worker busy, so the other three are certain to be still queued when the cancelling
    // comes.
    first->waitForCancel = true;
    // Cancellable by its own answer and spared only by the MustRun flag at submission. The next
    // one is the reverse: submitted without the flag, it is spared because it calls itself not
    // cancellable.
    auto* second = make("MustRun", &mustRun);
    auto* third = make("Fixed", &fixed);
    third->cancellable = false;
    auto* fourth = make("Plain", &plain);
    QPointer<ZorvecCommand> plainGuard(fourth);

    QSignalSpy started(thread.get(), &ZorvecThread::commandStarted);
    QSignalSpy discarded(thread.get(), &ZorvecThread::commandDiscarded);
    QSignalSpy cancelling(thread.get(), &ZorvecThread::commandCancelling);
    QSignalSpy changed(thread.get(), &ZorvecThread::stateChanged);
    thread->submit(first);
    thread->submit(second, ZorvecThread::MustRun);
    thread->submit(third);
    thread->submit(fourth);
    // The first command starts within submit(), before any event loop has run, so the cancelling
    // below meets it as the running one.
    ASSERT_EQ(started.count(), 1);
    const int changesBefore = changed.count();
    thread->cancelCommandsSlot();

    EXPECT_EQ(cancelling.count(), 1);
    EXPECT_EQ(discarded.count(), 1);
    // The discarded command is deleted during the call itself, not later from the event loop.
    EXPECT_TRUE(plainGuard.isNull());
    EXPECT_GT(changed.count(), changesBefore);
    EXPECT_EQ(thread->queueLength(), 2);
    ASSERT_TRUE(waitIdle(*thread));
    // Cancelling does not break a running command off: the callback asks it to stop, it returns
    // from execute() and its finish() still runs.
    EXPECT_EQ(running->callbackAnswer, 2);
    EXPECT_EQ(running->events, QStringList({"prepare", "execute", "finish"}));
    EXPECT_EQ(mustRun->events, QStringList({"prepare", "execute", "finish"}));
    EXPECT_EQ(fixed->events, QStringList({"prepare", "execute", "finish"}));
    EXPECT_TRUE(plain->events.isEmpty());
    // Discarded commands still counted when they were accepted.
    EXPECT_EQ(thread->modificationCount(), 4);
}

TEST_F(EngineThreadTest, CancellingANonCancellableRunningCommandChangesNothingForIt)
{
    std::shared_ptr<Trace> fixed;
    auto* command = make("Fixed", &fixed);
    command->cancellable = false;
    QSignalSpy cancelling(thread.get(), &ZorvecThread::commandCancelling);
    thread->submit(command);
    thread->cancelCommand(command);
    // No announcement either, as listeners would otherwise show a cancelling that is not taking
    // place.
    EXPECT_EQ(cancelling.count(), 0);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(fixed->events, QStringList({"prepare", "execute", "finish"}));
}

TEST_F(EngineThreadTest, AFaultInFinishKillsTheLibraryAndEveryLaterSubmissionIsRejected)
{
    std::shared_ptr<Trace> faulty, queued;
    auto* first = make("Faulty", &faulty);
    // The fault comes in finish(), after the engine's work is done, and must count as a library
    // fault all the same.
    first->throwFault = true;
    auto* second = make("Queued", &queued);
    second->cancellable = false;
    // QPointer turns null when its object is deleted, so it can tell the fate of a command that
    // the test no longer owns.
    QPointer<ZorvecCommand> secondGuard(second);
    QSignalSpy dead(thread.get(), &ZorvecThread::deadLibrary);
    QSignalSpy rejected(thread.get(), &ZorvecThread::submissionRejectedLibraryDead);
    thread->submit(first);
    thread->submit(second, ZorvecThread::MustRun);
    ASSERT_TRUE(waitIdle(*thread));

    ASSERT_EQ(dead.count(), 1);
    EXPECT_EQ(dead.at(0).at(1).toString(), QStringLiteral("Library Fault"));
    EXPECT_TRUE(thread->isLibraryDead());
    // Even must-run, non-cancellable work is thrown away once the library is dead.
    EXPECT_TRUE(secondGuard.isNull());
    EXPECT_TRUE(queued->events.isEmpty());

    const int count = thread->modificationCount();
    std::shared_ptr<Trace> late;
    auto* third = make("Late", &late);
    QPointer<ZorvecCommand> thirdGuard(third);
    // A refused command is deleted by submit() as well, so the caller must not touch or delete it
    // after a false. Unlike a command discarded from the queue, it is not counted as a
    // modification.
    EXPECT_FALSE(thread->submit(third));
    EXPECT_EQ(rejected.count(), 1);
    EXPECT_TRUE(thirdGuard.isNull());
    EXPECT_EQ(thread->modificationCount(), count);
    EXPECT_TRUE(late->events.isEmpty());
}

TEST_F(EngineThreadTest, AClosedThreadIgnoresSubmissionsAndDrainsToClosureComplete)
{
    std::shared_ptr<Trace> a, b;
    auto* running = make("Running", &a);
    running->waitForCancel = true;
    thread->submit(running);
    thread->submit(make("Queued", &b));
    // Closing comes after both submissions: what has been accepted is still worked off, and only
    // new commands are turned away.
    thread->open = false;

    QSignalSpy closure(thread.get(), &ZorvecThread::closureComplete);
    QSignalSpy emptied(thread.get(), &ZorvecThread::queueEmptied);
    QSignalSpy changed(thread.get(), &ZorvecThread::stateChanged);
    std::shared_ptr<Trace> ignored;
    auto* late = make("Ignored", &ignored);
    QPointer<ZorvecCommand> lateGuard(late);
    const int count = thread->modificationCount();
    const int changes = changed.count();
    // The refusal is silent: the count, the queue and the state signal stay as they were, and only
    // the return value tells the caller.
    EXPECT_FALSE(thread->submit(late));
    EXPECT_EQ(thread->modificationCount(), count);
    EXPECT_EQ(thread->queueLength(), 1);
    EXPECT_EQ(changed.count(), changes);
    EXPECT_TRUE(lateGuard.isNull());

    // Waits until the worker is inside execute(), so that the cancelling stops a command that is
    // really running.
    ASSERT_TRUE(waitUntil([&] { return a->events.contains("execute"); }));
    thread->cancelCommand(thread->currentCommand());
    ASSERT_TRUE(waitUntil([&] { return !closure.isEmpty(); }));
    // A closed thread ends with closureComplete in place of queueEmptied, so that listeners can
    // tell the shutdown from an ordinary pause.
    EXPECT_EQ(emptied.count(), 0);
    EXPECT_EQ(a->callbackAnswer, 2);
    // The queued command was neither cancelled nor dropped: draining runs it through all its
    // stages.
    EXPECT_EQ(b->events, QStringList({"prepare", "execute", "finish"}));
    EXPECT_TRUE(ignored->events.isEmpty());
}

TEST_F(EngineThreadTest, DestroyingTheThreadDeletesWhatIsStillQueued)
{
    std::shared_ptr<Trace> a, b;
    auto* running = make("Running", &a);
    running->waitForCancel = true;
    // Not cancellable on purpose: destruction must stop the command where an ordinary cancel would
    // leave it alone, or the destructor would wait for ever.
    running->cancellable = false;
    auto* queued = make("Queued", &b);
    QPointer<ZorvecCommand> runningGuard(running), queuedGuard(queued);
    thread->submit(running);
    thread->submit(queued);
    ASSERT_TRUE(waitUntil([&] { return a->events.contains("execute"); }));
    thread.reset();  // the callback answers 2 while the thread is being destroyed
    EXPECT_TRUE(runningGuard.isNull());
    EXPECT_TRUE(queuedGuard.isNull());
    EXPECT_EQ(a->callbackAnswer, 2);
    // Queued work is deleted without even being prepared, unlike the draining of a closed thread,
    // which runs it.
    EXPECT_TRUE(b->events.isEmpty());
    // The static pointer has to be cleared, or later code would reach for a destroyed thread.
    EXPECT_EQ(ZorvecThread::instance(), nullptr);
}

TEST_F(EngineThreadTest, TheWorkerGivesWayWhileOpenAndRunsAtTheNormalPriorityWhileDraining)
{
    errno = 0;
    // The id 0 means the calling thread, here the test's own, whose priority serves as the
    // yardstick.
    const int guiNice = getpriority(PRIO_PROCESS, 0);
    std::shared_ptr<Trace> open, draining;
    thread->submit(make("Open", &open));
    ASSERT_TRUE(waitIdle(*thread));
    // Holds the worker until the thread is closed. Without it the next command could start while
    // the thread is still open and run at the lower priority.
    auto* blocker = make("Blocker");
    blocker->waitForCancel = true;
    thread->submit(blocker);
    thread->submit(make("Draining", &draining));
    thread->open = false;
    thread->cancelCommand(thread->currentCommand());
    ASSERT_TRUE(waitIdle(*thread));
    // A higher nice value means a lower priority and 19 is the highest there is, so a test already
    // running at 19 cannot see the worker go beyond it.
    if (guiNice < 19) {
        EXPECT_GT(open->niceDuringExecute, guiNice);
    }
    // While draining, somebody is waiting for the thread to end, so the worker no longer gives
    // way.
    EXPECT_EQ(draining->niceDuringExecute, guiNice);
}
