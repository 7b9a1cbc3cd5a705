/*
 * Keeps a waiting test from hanging by giving each guarded wait a time limit and turning one that
 * runs out into a test failure. The event-loop waits and Qt's own waits meet in guarded(), which
 * derives the time allowed from the record in hangs(), runs the wait, and on a hang updates the
 * record and reports. One mutex protects that record, and waitHung() reads it so that loops can
 * stop early. returnsWhileHeld() and HeldWork instead use a watchdog thread that releases held
 * work.
 */
#include "testing/WaitUntil.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

// The waits that hung in this test program.
struct Hangs {
    std::mutex mutex;
    // A wait of this test hung (null: outside any test).
    bool hung = false;
    // Compared with the running test, so the mark lapses by itself when the next test starts; hung
    // is kept apart because null is a valid value here.
    const testing::TestInfo* hungIn = nullptr;
    // The time all the waits that hung took together, and how many they were.
    long long hungMs = 0;
    int count = 0;
};

Hangs& hangs()
{
    static Hangs all;
    return all;
}

const testing::TestInfo* runningTest()
{
    return testing::UnitTest::GetInstance()->current_test_info();
}

bool hungInRunningTest(const Hangs& all)
{
    return all.hung && all.hungIn == runningTest();
}

// The source of the call at where: its line, and the lines after it until its
// parentheses close (a few at most).
std::string sourceOf(const std::source_location& where)
{
    const std::string name = where.file_name();
    std::ifstream file(name.starts_with('/') ? name : TESSALY_TEST_COMPILE_DIR "/" + name);
    if (!file) return {};
    std::string line;
    for (unsigned n = 1; n < where.line(); ++n)
        if (!std::getline(file, line)) return {};
    std::string text;
    int depth = 0;
    bool opened = false;
    for (int n = 0; n < 8 && std::getline(file, line); ++n) {
        const auto first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        if (!text.empty()) text += ' ';
        text += line.substr(first);
        // Example: "EXPECT_TRUE(waitUntil([&] {" leaves depth at 2, balanced calls in the body
        // keep it there, and "}));" brings it to 0, which ends the quote.
        for (const char c : line) {
            if (c == '(') ++depth, opened = true;
            if (c == ')') --depth;
        }
        if (opened && depth <= 0) break;
    }
    if (text.size() > 400) text = text.substr(0, 400) + " ...";
    return text;
}

std::string seconds(long long ms)
{
    std::ostringstream text;
    text << ms / 1000.0 << " s";
    return text.str();
}

// Runs wait for at most capMs and the time the guard leaves, and reports it
// when it hung.
bool guarded(const std::function<bool(int)>& wait, const Awaited& awaited, int capMs)
{
    Hangs& all = hangs();
    int allowed = 0;
    bool alreadyHung = false;
    bool budgetShort = false;
    int countBefore = 0;
    {
        // The lock ends with this block, before the wait runs: waitUntil's loop calls waitHung(),
        // which takes the same non-recursive mutex.
        const std::lock_guard lock(all.mutex);
        alreadyHung = hungInRunningTest(all);
        // With 5000 ms of budget left and a cap of 30000, allowed becomes 5000 and budgetShort is
        // true. A wait can overrun its limit, so hungMs may pass the budget; the lower bound of 0
        // covers that.
        const long long budgetLeft = std::max<long long>(kHangBudgetMs - all.hungMs, 0);
        budgetShort = budgetLeft < capMs;
        if (!alreadyHung) allowed = int(std::min<long long>(budgetLeft, capMs));
        countBefore = all.count;
    }
    QElapsedTimer clock;
    clock.start();
    if (wait(allowed)) return true;
    // Later waits of a test that hung look once, and say nothing more.
    if (alreadyHung) return false;
    const long long took = clock.elapsed();
    // Ended before its time without what it waited for (a child program
    // that ended, say): its caller tells why.
    if (took < allowed) return false;
    long long budgetLeft = 0;
    {
        // When an inner wait has raised the count, returning here keeps the same stretch of time
        // from being charged to the budget twice and reported twice.
        const std::lock_guard lock(all.mutex);
        // A wait inside this one hung, and said so.
        if (all.count != countBefore && hungInRunningTest(all)) return false;
        all.hung = true;
        all.hungIn = runningTest();
        all.hungMs += took;
        ++all.count;
        budgetLeft = std::max<long long>(kHangBudgetMs - all.hungMs, 0);
    }
    std::string message;
    if (allowed == 0)
        message = "Gave up at once on waiting for " + awaited.describe() +
                  ": the waits of this test program that hung have taken all the " + seconds(kHangBudgetMs) +
                  " they may take together.";
    else
        message = "Waited " + seconds(took) + " in vain for " + awaited.describe() +
                  (budgetShort ? " (all the time the waits of this test program that hang may still take)." : ".");
    message += " Later waits of this test give up at once.";
    if (budgetLeft < kHangGuardMs)
        message += " The waits of this test program may hang for " + seconds(budgetLeft) + " more in all.";
    ADD_FAILURE_AT(awaited.where().file_name(), int(awaited.where().line())) << message;
    return false;
}

}  // namespace

std::string Awaited::describe() const
{
    const std::string source = sourceOf(m_where);
    if (source.empty()) return m_what.empty() ? std::string("what this line waits for") : m_what;
    return m_what.empty() ? "what this line waits for: " + source : m_what + " (" + source + ")";
}

bool waitUntil(const std::function<bool()>& condition, const Awaited& awaited)
{
    return waitUntil(condition, kHangGuardMs, awaited);
}

bool waitUntil(const std::function<bool()>& condition, int timeoutMs, const Awaited& awaited)
{
    const auto loop = [&](int allowed) {
        const QDeadlineTimer deadline(allowed);
        for (;;) {
            // Tested before the deadline, so the condition is looked at once even with no time
            // allowed, and once more after the last events were handled.
            if (condition()) return true;
            // A wait inside the condition, or in an event handled here, hung.
            if (deadline.hasExpired() || waitHung()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            // processEvents returns as soon as no event is pending, so this pause keeps the loop
            // from spinning and gives other threads time.
            QThread::msleep(1);
        }
    };
    return guarded(loop, awaited, std::clamp(timeoutMs, 0, kHangGuardMs));
}

bool expectNothingWithin(const std::function<bool()>& happened, int spanMs, const Awaited& what)
{
    const QDeadlineTimer deadline(std::max(spanMs, 0));
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (happened()) {
            ADD_FAILURE_AT(what.where().file_name(), int(what.where().line()))
                << "After " << seconds(clock.elapsed()) << " of a span of " << seconds(spanMs)
                << " in which nothing was to happen: " << what.orSay("what this line looks for").describe() << ".";
            return false;
        }
        // Checked after happened(), so what the last round of events brought is still caught
        // before the span counts as quiet.
        if (deadline.hasExpired()) return true;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

bool waitGuarded(const std::function<bool(int timeoutMs)>& wait, const Awaited& awaited)
{
    return guarded(wait, awaited, kHangGuardMs);
}

bool waitHung()
{
    Hangs& all = hangs();
    const std::lock_guard lock(all.mutex);
    return hungInRunningTest(all);
}

bool returnsWhileHeld(const std::function<void()>& call, const std::function<void()>& release, const Awaited& awaited)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool returned = false;
    bool letGo = false;
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate is tested before sleeping, so a call that returned before this thread got
        // here is not missed. On this path release is not called: letting the work go is left to
        // the caller.
        if (changed.wait_for(lock, std::chrono::milliseconds(kHeldWorkBoundMs), [&] { return returned; })) return;
        letGo = true;
        // Unlocked first, because call may return as soon as the work is released, and its thread
        // then needs the mutex to set returned.
        lock.unlock();
        release();
    });
    call();
    {
        const std::lock_guard lock(mutex);
        returned = true;
    }
    changed.notify_all();
    // letGo is read below without the lock, which is sound only once the watchdog has ended. The
    // join also keeps the locals it refers to alive until then.
    watchdog.join();
    if (letGo)
        ADD_FAILURE_AT(awaited.where().file_name(), int(awaited.where().line()))
            << "Not returned within " << seconds(kHeldWorkBoundMs)
            << " while work was held: " << awaited.orSay("what this line calls").describe()
            << ". It waited for the held work, which was then let go.";
    return !letGo;
}

struct HeldWork::Watch {
    std::function<void()> release;
    Awaited awaited;
    std::mutex mutex;
    std::condition_variable changed;
    bool over = false;
    // Both the test and the watchdog may let go; whichever comes second waits until release has
    // finished and does not run it again.
    std::once_flag released;
    std::thread watchdog;

    void letGo()
    {
        std::call_once(released, [this] { release(); });
    }
};

HeldWork::HeldWork(std::function<void()> release, const Awaited& awaited) : m_watch(std::make_unique<Watch>())
{
    Watch& watch = *m_watch;
    // Filled in before the thread starts, since the watchdog reads release and awaited without the
    // lock.
    watch.release = std::move(release);
    watch.awaited = awaited;
    watch.watchdog = std::thread([&watch] {
        std::unique_lock lock(watch.mutex);
        if (watch.changed.wait_for(lock, std::chrono::milliseconds(kHangGuardMs), [&] { return watch.over; })) return;
        lock.unlock();
        // Said at once, from here: the test may still be held where it waits.
        ADD_FAILURE_AT(watch.awaited.where().file_name(), int(watch.awaited.where().line()))
            << "Work was held " << seconds(kHangGuardMs) << " in vain for "
            << watch.awaited.orSay("what was to let it go").describe()
            << ". The step that was to give it up or let it go never came; the work was let go now.";
        watch.letGo();
    });
}

HeldWork::~HeldWork()
{
    // Wakes the watchdog first; otherwise the join could last the rest of the guard. The join must
    // come before m_watch is freed, as the thread uses it.
    letGo();
    m_watch->watchdog.join();
}

void HeldWork::letGo()
{
    Watch& watch = *m_watch;
    {
        const std::lock_guard lock(watch.mutex);
        // Changed under the mutex so that the watchdog cannot find over false and then miss the
        // notification before it sleeps.
        watch.over = true;
    }
    watch.changed.notify_all();
    watch.letGo();
}

bool waitForActive(QWidget* window, const Awaited& awaited)
{
    return waitGuarded([&](int ms) { return QTest::qWaitForWindowActive(window, ms); },
                       awaited.orSay("the window to become the active one"));
}

bool waitForExposed(QWidget* window, const Awaited& awaited)
{
    return waitGuarded([&](int ms) { return QTest::qWaitForWindowExposed(window, ms); },
                       awaited.orSay("the window to be shown on the screen"));
}

bool waitForThread(QThread& thread, const Awaited& awaited)
{
    return waitGuarded([&](int ms) { return thread.wait(QDeadlineTimer(ms)); }, awaited.orSay("the thread to end"));
}

bool waitForStarted(QProcess& process, const Awaited& awaited)
{
    // A program that cannot be started makes this answer false while time remains, which guarded()
    // does not take for a hang: no failure is recorded, so the caller must check the result.
    return waitGuarded([&](int ms) { return process.waitForStarted(ms); },
                       awaited.orSay("the child program " + process.program().toStdString() + " to start"));
}
