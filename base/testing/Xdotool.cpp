#include "testing/Xdotool.h"

#include "testing/WaitUntil.h"

#include <QProcess>

ToolRun runTool(const QString& program, const QStringList& arguments, int timeoutMs)
{
    ToolRun run;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) return run;
    if (!waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.ok = process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    run.output = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    return run;
}

bool waitForEnd(QProcess& process, int timeoutMs)
{
    if (process.state() == QProcess::NotRunning) return true;
    return process.waitForFinished(timeoutMs) || process.state() == QProcess::NotRunning;
}
