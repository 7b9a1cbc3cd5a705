/*
 * Runs a program as a child process, gathers its standard error until the awaited text appears,
 * then waits for its exit. The child's CPU time is the growth of the total for finished children.
 */
#include "ProgramRun.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <chrono>
#include <sys/resource.h>

namespace {

double childrenCpuMs()
{
    // This total includes only children already waited for, so the second reading must follow
    // waitForFinished().
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-3;
}

}  // namespace

ProgramRun runProgramUntil(const QString& program, const QStringList& arguments, const char* testSwitch,
                           const QByteArray& line)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(testSwitch), QStringLiteral("1"));
    ProgramRun run;
    const double cpuStart = childrenCpuMs();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setReadChannel(QProcess::StandardError);
    const auto start = std::chrono::steady_clock::now();
    process.start(program, arguments);
    // Output accumulates, so a line split between two reads is still found.
    QByteArray said;
    while (!said.contains(line) && process.waitForReadyRead(60000)) said += process.readAll();
    run.secondsToLine = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = process.waitForFinished(60000) && process.exitCode() == 0 && said.contains(line);
    run.cpuMs = childrenCpuMs() - cpuStart;
    return run;
}
