#pragma once
// Tests wait for queued work (the engine thread, processors, deferred
// painting) by running the event loop until what they expect holds, and for
// a thread, a window or a child program through Qt's own waits; every such
// wait goes through the hang guard below.

#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <utility>

class QProcess;
class QThread;
class QWidget;

// How long a test waits for what it expects before it calls the run hung. A
// correct run never comes near it, however loaded the machine or slow the
// sanitizer build: it only keeps a deadlock, or a broken behaviour that never
// comes, from hanging the run. Every wait of the tests, for the event loop, a
// thread or a process, gives up only at it.
//
// The first wait of a test that does not come within the guard records a
// failure that says what it waited for and where; from then on every later
// wait of the same test gives up at once (it still looks once), so that the
// test runs to its end, or to its first failed assertion, within one guard
// and reports each failure with its own message. All the waits of one test
// program that hang take at most kHangBudgetMs together: after that, a wait
// gives up at once and says so. ctest's time-out of a test lies beyond the
// budget and the run itself (both are set in the top CMakeLists.txt), so it
// is never what reports a broken behaviour.
constexpr int kHangGuardMs = TESSALY_TEST_HANG_GUARD_SECONDS * 1000;
constexpr int kHangBudgetMs = TESSALY_TEST_HANG_BUDGET_SECONDS * 1000;

// What a wait waits for, for the failure of a wait that never came: the words
// given, if any, and the line of source the wait was called from, which the
// failure quotes. Helpers take one as their last parameter with a default, so
// that the line is their caller's.
class Awaited {
public:
    Awaited(std::source_location where = std::source_location::current()) : m_where(where) {}
    Awaited(const char* what, std::source_location where = std::source_location::current())
        : m_what(what), m_where(where)
    {
    }
    Awaited(std::string what, std::source_location where = std::source_location::current())
        : m_what(std::move(what)), m_where(where)
    {
    }

    // The same wait, described by these words unless it has words of its own.
    Awaited orSay(const std::string& what) const
    {
        Awaited said = *this;
        if (said.m_what.empty()) said.m_what = what;
        return said;
    }
    const std::string& what() const { return m_what; }
    const std::source_location& where() const { return m_where; }
    // The words and the quoted line of source, as the failure gives them.
    std::string describe() const;

private:
    std::string m_what;
    std::source_location m_where;
};

// Runs the event loop until the condition holds, at most until the hang guard
// (or the time given, when shorter); false when it did not hold by then, and
// at once when an earlier wait of the test hung.
bool waitUntil(const std::function<bool()>& condition, const Awaited& awaited = Awaited());
bool waitUntil(const std::function<bool()>& condition, int timeoutMs, const Awaited& awaited = Awaited());

// The other kind of wait: runs the event loop for spanMs and answers whether
// the condition stayed false all the while. When it came true, the failure
// says what happened and where (the words of the Awaited and the line of
// source), and the answer is false at once. Nothing hangs here, so it spends
// nothing of the hang guard; it is no wait for something to come (waitUntil
// is). Assert "nothing happened" with it only after something has shown that
// it would have come within the span: the same event, somewhere it was due.
bool expectNothingWithin(const std::function<bool()>& happened, int spanMs, const Awaited& what = Awaited());

// Runs a wait of another kind (one of Qt's, or a loop of its own) under the
// hang guard: wait gets the milliseconds it may take and answers whether what
// it waited for came. A wait that answers false before its time was up did
// not hang (a process that ended, say): that is for its caller to report.
bool waitGuarded(const std::function<bool(int timeoutMs)>& wait, const Awaited& awaited = Awaited());

// Whether a wait of the running test has already hung, so that a loop of a
// helper that waits in several steps stops too.
bool waitHung();

// How long a call that must not wait for work a test holds may take before
// the work is let go: a bound of its own, far beyond what such a call takes
// however loaded the machine, and far short of the hang guard.
constexpr int kHeldWorkBoundMs = 20000;

// Runs call on this thread while the test holds work on another one (a
// decode, a composition) that call must not wait for. A watchdog lets the
// work go (release) once the call has not returned within kHeldWorkBoundMs,
// so that a call that waits for the work returns, late, and the test goes
// on. True when the call returned while the work was still held; otherwise
// the failure says what waited for the held work, and where.
bool returnsWhileHeld(const std::function<void()>& call, const std::function<void()>& release,
                      const Awaited& awaited = Awaited());

// Work a test holds on another thread (a job before it begins, a save once
// its picture is rendered, a band of a backdrop) until a step of the test
// gives it up or lets it go: a key pressed in its progress, its Cancel, the
// test's own release once a call is through. Were that step never to come
// (a key that missed its dialog, a timer whose wait gave up, a call that
// waits for the very work held), whatever waits for the work would wait for
// ever. A HeldWork is made as the hold is put on, with release, which takes
// it off (called once, on whichever thread lets go first). Its watchdog lets
// the work go once the hold has lasted the hang guard, and the test fails
// then, saying what was to end the hold (the words of the Awaited, the line
// quoted), rather than hang. A step that finds it cannot act (its wait
// gave up, its key went unheard) says why and lets go at once (letGo);
// the hold is let go, at the latest, when the HeldWork goes.
class HeldWork {
public:
    explicit HeldWork(std::function<void()> release, const Awaited& awaited = Awaited());
    ~HeldWork();
    HeldWork(const HeldWork&) = delete;
    HeldWork& operator=(const HeldWork&) = delete;

    // Takes the hold off now, unless it is off already.
    void letGo();

private:
    struct Watch;
    std::unique_ptr<Watch> m_watch;
};

// Qt's waits for a window, a thread and a child program under the guard.
bool waitForActive(QWidget* window, const Awaited& awaited = Awaited());
bool waitForExposed(QWidget* window, const Awaited& awaited = Awaited());
bool waitForThread(QThread& thread, const Awaited& awaited = Awaited());
bool waitForStarted(QProcess& process, const Awaited& awaited = Awaited());
