#include "files/WorkWithProgress.h"

#include "import/BackgroundDecode.h"

#include <QList>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <utility>

namespace workwithprogress {

namespace {
// The work of the waits under way, innermost last.
QList<BackgroundDecode*> waiting;
bool givenUpThisPass = false;
std::atomic<bool> workHeld{false};
std::atomic<int> worksWaiting{0};
}  // namespace

Outcome run(QWidget* parent, const QString& label, Work work, QString* why)
{
    // Shared with the thread: the work may end after the wait was given up.
    auto succeeded = std::make_shared<std::atomic<bool>>(false);
    BackgroundDecode job([work = std::move(work), succeeded](const DecodeControl& control, QString& failure) {
        if (workHeld.load()) {
            ++worksWaiting;
            while (workHeld.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            --worksWaiting;
        }
        succeeded->store(work(control, failure));
        return QImage();  // the work's results are its own
    });
    // The wait shows the wait cursor itself (an arrow over its dialog).
    waiting.append(&job);
    const bool done = job.wait(parent, label);
    waiting.removeOne(&job);
    if (why) *why = job.why();
    if (!done) {
        // Posted after whatever the wait passes on (the quit key's quit).
        givenUpThisPass = true;
        QTimer::singleShot(0, [] { givenUpThisPass = false; });
        return Outcome::GivenUp;
    }
    return succeeded->load() ? Outcome::Done : Outcome::Failed;
}

bool isWaiting()
{
    return !waiting.isEmpty();
}

bool justGivenUp()
{
    return givenUpThisPass;
}

void giveUpAll()
{
    for (BackgroundDecode* job : std::as_const(waiting)) job->stop();
}

void holdForTests(bool hold)
{
    workHeld.store(hold);
}

int heldForTests()
{
    return worksWaiting.load();
}

}  // namespace workwithprogress
