#pragma once
// The program in a real window on a photograph the test draws: starting it,
// and real drags across the photograph on the masking canvas, placed by what
// the program reports.

#include "WindowRun.h"

#include "testing/DrawnPhotograph.h"
#include "testing/Screen.h"

#include <QImage>
#include <QPointF>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpressionMatch>
#include <QStringList>

// A blue object on a textured ground, 400 x 300.
inline QImage photograph(const QRect& object = QRect(120, 90, 160, 150))
{
    return objectOnTexturedGround(QSize(400, 300), object, QColor(45, 35, 150));
}

inline bool isObjectColour(QRgb c)
{
    return qAbs(qRed(c) - 45) < 40 && qAbs(qGreen(c) - 35) < 40 && qAbs(qBlue(c) - 150) < 50;
}

// Starts the program with the environment and arguments and waits for its
// main window: the window's id, or empty when none appeared.
inline QString startInWindow(QProcess& process, const QProcessEnvironment& environment, const QStringList& arguments,
                             const Awaited& awaited = Awaited())
{
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(TESSALY_EXECUTABLE), arguments);
    if (!waitForStarted(process, awaited.orSay("the program to start"))) return QString();
    return waitForMainWindow(process, awaited);
}

// The program's report of the masking canvas while the engine is idle: where
// the photograph's top-left corner is on the screen, and the zoom.
inline const char* const idleOnPhotograph = R"(idle tab=2 photo=1 corner=(-?\d+),(-?\d+) zoom=([\d.]+))";

// The program's report that a wait for long work (a save's) is over: keys
// and clicks reach the windows again.
inline const char* const saveWaitOver = R"(tessaly: wait over at \d+\n)";

// Where a point of the photograph is on the screen, by such a report.
inline QPoint photoOnScreen(const QRegularExpressionMatch& idle, QPointF p)
{
    const double zoom = idle.captured(3).toDouble();
    return QPoint(idle.captured(1).toInt() + int(p.x() * zoom), idle.captured(2).toInt() + int(p.y() * zoom));
}

// A real drag with the left button across the photograph, in twelve steps;
// true once the engine is idle again after it.
inline bool dragOnPhoto(StderrReader& reader, const QRegularExpressionMatch& idle, QPointF from, QPointF to)
{
    const QPoint start = photoOnScreen(idle, from);
    xdotool({"mousemove", "--sync", QString::number(start.x()), QString::number(start.y())});
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= 12; ++step) {
        const QPoint p = photoOnScreen(idle, from + (to - from) * (step / 12.0));
        xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
    }
    xdotool({"mouseup", "1"});
    return reader.waitFor(R"(idle tab=2 photo=1)").hasMatch();
}

// Gives the window the keyboard focus. Without a window manager nothing gives
// it back after a dialog of the program (its progress) took it and went.
inline bool focusWindow(const QString& windowId)
{
    return xdotool({"windowfocus", "--sync", windowId}).ok;
}

// Once the screen is still, the last report of the masking canvas (the layout
// may have moved it after the engine went idle), and "Erase" chosen by its
// key. No match when the screen never came to rest or the key changed nothing.
inline QRegularExpressionMatch chooseEraseWhenStill(StderrReader& reader, const QString& windowId)
{
    const QImage ready = settledScreen(importScreen);
    if (ready.isNull()) return {};
    const QRegularExpressionMatch idle = reader.last(idleOnPhotograph);
    if (!idle.hasMatch() || !focusWindow(windowId)) return {};
    xdotool({"key", "--clearmodifiers", "e"});
    return settledScreen(importScreen, ready).isNull() ? QRegularExpressionMatch() : idle;
}
