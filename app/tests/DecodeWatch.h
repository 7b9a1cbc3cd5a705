#pragma once
// What the tests of a picture's decode watch in the window: the longest
// stall of the event loop, what the machine's load alone makes of it, and
// the decode's progress dialog once it shows; and how they bring a picture
// in by a drop.

#include "MainWindowFixture.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QProgressDialog>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

namespace mwtest {

inline double clockMs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// How long this thread has waited, runnable, for a processor (what other
// processes' load takes from it), in milliseconds; 0 where the system does
// not tell.
class RunQueueWait {
public:
    RunQueueWait() : m_file(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC)) {}
    ~RunQueueWait()
    {
        if (m_file >= 0) ::close(m_file);
    }
    RunQueueWait(const RunQueueWait&) = delete;
    RunQueueWait& operator=(const RunQueueWait&) = delete;
    double ms() const
    {
        char text[96] = {};
        if (m_file < 0 || ::pread(m_file, text, sizeof text - 1, 0) <= 0) return 0;
        unsigned long long running = 0, waiting = 0;
        if (std::sscanf(text, "%llu %llu", &running, &waiting) != 2) return 0;
        return double(waiting) / 1e6;
    }

private:
    int m_file;
};

// The longest time between two turns of the event loop while it is watched,
// in wall time less the time the GUI thread waited for a processor meanwhile
// (under a busy machine a turn waits for one however little the program
// does); the time since the last turn counts too, so that a stall the
// watcher reads right after is not missed.
class StallWatch {
public:
    StallWatch()
    {
        QObject::connect(&m_tick, &QTimer::timeout, [this] {
            const double now = clockMs(CLOCK_MONOTONIC);
            const double waited = m_runQueue.ms();
            m_longest = std::max(m_longest, (now - m_last) - (waited - m_waited));
            m_last = now;
            m_waited = waited;
        });
        m_last = clockMs(CLOCK_MONOTONIC);
        m_waited = m_runQueue.ms();
        m_tick.start(0);
    }
    double longest() const
    {
        return std::max(m_longest, (clockMs(CLOCK_MONOTONIC) - m_last) - (m_runQueue.ms() - m_waited));
    }

private:
    RunQueueWait m_runQueue;
    QTimer m_tick;
    double m_last = 0;
    double m_waited = 0;
    double m_longest = 0;
};

// The longest turn of the idle window's event loop over a moment: what the
// machine's load alone makes of a turn.
inline double idleStall()
{
    StallWatch watch;
    const double until = clockMs(CLOCK_MONOTONIC) + 300;
    waitForWindow([&] { return clockMs(CLOCK_MONOTONIC) > until; });
    return watch.longest();
}

// The progress of a decode, once it shows; null when it never does.
inline QProgressDialog* shownDecodeProgress(const Awaited& awaited = Awaited())
{
    QProgressDialog* progress = nullptr;
    const bool shown = waitForWindow(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QStringLiteral("pictureDecodeProgress"))
                    progress = qobject_cast<QProgressDialog*>(top);
            return progress && progress->isVisible();
        },
        awaited.orSay("the decode's progress dialog to show"));
    return shown ? progress : nullptr;
}

// What a new window still has to do (layout, polish) done, so that it is
// not counted against what is measured next.
inline void settleNewWindow()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

// Drops the data on the composition as a drag from another program
// delivers it; false when the drop was refused.
inline bool dropOnComposition(SnMainWindow* window, const QMimeData& data)
{
    QWidget* target = window->blingWidget()->viewport();
    const QPointF at = QPointF(target->rect().center());
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
    return event.isAccepted();
}

// Drops the addresses (local files' or web ones) so.
inline bool dropOnComposition(SnMainWindow* window, const QList<QUrl>& urls)
{
    QMimeData data;
    data.setUrls(urls);
    return dropOnComposition(window, data);
}

}  // namespace mwtest
