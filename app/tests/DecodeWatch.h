#pragma once
// What the tests of a picture's decode watch in the window: the decode's
// progress dialog once it shows; and how they bring a picture in by a drop.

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

// The progress of a decode, once it shows and is the active window (a key the
// user presses then goes to it: the platform activates a window a moment
// after it shows); null when it never does.
inline QProgressDialog* shownJobProgress(const Awaited& awaited = Awaited())
{
    QProgressDialog* progress = nullptr;
    const bool shown = waitForWindow(
        [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QStringLiteral("jobProgress")) progress = qobject_cast<QProgressDialog*>(top);
            return progress && progress->isVisible() && QApplication::activeWindow() == progress;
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
