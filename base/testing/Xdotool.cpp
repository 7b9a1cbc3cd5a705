/*
 * Runs child programs to their end under the hang guard, either started here with their output
 * collected or already started by the caller.
 */
#include "testing/Xdotool.h"

#include "testing/WaitUntil.h"

#include <QProcess>

ToolRun runTool(const QString& program, const QStringList& arguments, const Awaited& awaited)
{
    ToolRun run;
    QProcess process;
    process.start(program, arguments);
    const Awaited ending = awaited.orSay((QStringList(program) + arguments).join(' ').toStdString() + " to end");
    if (!waitForStarted(process, ending)) return run;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, ending)) {
        // The child is killed and reaped before returning, so that process is not destroyed while
        // it still runs; run.ok stays false.
        process.kill();
        process.waitForFinished();
        return run;
    }
    // An exit code means something only after a normal exit, so both are checked.
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    run.errors = QString::fromUtf8(process.readAllStandardError()).trimmed();
    return run;
}

bool waitForEnd(QProcess& process, const Awaited& awaited)
{
    if (process.state() == QProcess::NotRunning) return true;
    return waitGuarded([&](int ms) { return process.waitForFinished(ms) || process.state() == QProcess::NotRunning; },
                       awaited.orSay("the child program " + process.program().toStdString() + " to end"));
}
