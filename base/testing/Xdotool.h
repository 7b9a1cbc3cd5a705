#pragma once
// Real input and screenshots for the tests that run on a real X server
// (xvfb-run): helper programs such as xdotool and ImageMagick's import.

#include "testing/WaitUntil.h"

#include <QString>
#include <QStringList>

class QProcess;

struct ToolRun {
    bool ok = false;  // exited with status 0 in time
    QString output;   // its standard output, trimmed
    QString errors;   // its standard error, trimmed
    explicit operator bool() const { return ok; }
};

// Runs a helper program while this process keeps handling its events, since
// the window it acts on may be this process's own; it must end within the
// hang guard.
ToolRun runTool(const QString& program, const QStringList& arguments, const Awaited& awaited = Awaited());

inline ToolRun xdotool(const QStringList& arguments, const Awaited& awaited = Awaited())
{
    return runTool(QStringLiteral("xdotool"), arguments, awaited);
}

// Waits for a started child process to end. A child that ended while an
// event loop ran has already been reaped (its QProcess reports NotRunning, and
// waitForFinished would answer false at once): that counts as ended.
bool waitForEnd(QProcess& process, const Awaited& awaited = Awaited());
