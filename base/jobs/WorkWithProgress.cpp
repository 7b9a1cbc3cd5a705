#include "jobs/WorkWithProgress.h"

#include "jobs/BackgroundJob.h"

#include <QCoreApplication>
#include <QList>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace workwithprogress {

namespace {

// The work of the waits under way, innermost last.
QList<BackgroundJob*> waitsUnderWay;
bool givenUpThisPass = false;
bool quitGaveUpThisPass = false;
// Set by giveUpAll (a quit) while waits are under way.
bool quitGivingUpAll = false;
std::atomic<bool> workHeld{false};
std::atomic<int> worksWaiting{0};
std::function<void()> waitStarted;
std::function<void()> waitEnded;

// The steps on the GUI thread, as far as the thread waiting for them needs to
// know: done, and how far.
struct Steps {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::atomic<int> permille{0};

    void finish()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        done = true;
        changed.notify_all();
    }
    // On the work's thread: waits for the steps, passing their progress on;
    // false once the work is stopped.
    bool waitFor(const JobControl& control)
    {
        std::unique_lock<std::mutex> lock(mutex);
        while (!done) {
            if (control.stopped()) return false;
            control.setPermille(permille.load());
            changed.wait_for(lock, std::chrono::milliseconds(20));
        }
        return !control.stopped();
    }
};

}  // namespace

Outcome run(QWidget* parent, const QString& label, Work work, QString* why, Step step)
{
    if (waitStarted) waitStarted();
    // Shared with the thread: the work may end after the wait was given up.
    auto succeeded = std::make_shared<std::atomic<bool>>(false);
    auto steps = std::make_shared<Steps>();
    // Without an event loop to take them, the steps are done here first.
    const bool stepsHere = step && !QCoreApplication::instance();
    if (stepsHere) {
        int permille = 0;
        while (step(permille)) {
        }
    }
    if (!step || stepsHere) steps->done = true;
    BackgroundJob job([work = std::move(work), succeeded, steps, step](const JobControl& control, QString& failure) {
        // No thread could be started, and the work runs in the wait's place:
        // its steps too.
        QCoreApplication* application = QCoreApplication::instance();
        if (application && QThread::currentThread() == application->thread() && !steps->done) {
            int permille = 0;
            while (step(permille)) {
            }
            steps->done = true;
        }
        if (workHeld.load()) {
            ++worksWaiting;
            while (workHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --worksWaiting;
        }
        if (!steps->waitFor(control)) return QImage();
        succeeded->store(work(control, failure));
        return QImage();  // the work's results are its own
    });
    // One step in each turn of the wait's event loop, until there are no more.
    QTimer stepper;
    if (!steps->done) {
        QObject::connect(&stepper, &QTimer::timeout, &stepper, [&] {
            int permille = steps->permille.load();
            const bool more = step(permille);
            steps->permille.store(std::clamp(permille, 0, 1000));
            if (more) return;
            stepper.stop();
            steps->finish();
        });
        stepper.start(0);
    }
    // The wait shows the wait cursor itself (an arrow over its dialog).
    waitsUnderWay.append(&job);
    const bool done = job.wait(parent, label);
    waitsUnderWay.removeOne(&job);
    const bool byQuit = job.quitGaveUp() || quitGivingUpAll;
    if (waitsUnderWay.isEmpty()) quitGivingUpAll = false;
    stepper.stop();
    if (why) *why = job.why();
    if (waitEnded) waitEnded();
    if (!done) {
        // Posted after whatever the wait passes on (the quit key's quit).
        givenUpThisPass = true;
        quitGaveUpThisPass = byQuit;
        if (QCoreApplication* application = QCoreApplication::instance())
            QTimer::singleShot(0, application, [] {
                givenUpThisPass = false;
                quitGaveUpThisPass = false;
            });
        return Outcome::GivenUp;
    }
    return succeeded->load() ? Outcome::Done : Outcome::Failed;
}

bool isWaiting()
{
    return !waitsUnderWay.isEmpty();
}

bool justGivenUp()
{
    return givenUpThisPass;
}

bool justGivenUpByQuit()
{
    return quitGaveUpThisPass;
}

void giveUpAll()
{
    if (!waitsUnderWay.isEmpty()) quitGivingUpAll = true;
    for (BackgroundJob* job : std::as_const(waitsUnderWay)) job->stop();
}

void holdForTests(bool hold)
{
    workHeld.store(hold);
}

int heldForTests()
{
    return worksWaiting.load();
}

void setWaitStartedForTests(std::function<void()> started)
{
    waitStarted = std::move(started);
}

void setWaitEndedForTests(std::function<void()> ended)
{
    waitEnded = std::move(ended);
}

}  // namespace workwithprogress
