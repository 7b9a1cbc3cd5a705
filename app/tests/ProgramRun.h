#pragma once
// Runs the built tessaly program as a child process with its own state and
// settings folders, as a user's desktop would start it.

#include "testing/WaitUntil.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <functional>

struct ProgramResult {
    bool finished = false;
    QProcess::ExitStatus status = QProcess::CrashExit;
    int exitCode = -1;
    QString standardError;
};

class ProgramRun {
public:
    ProgramRun();
    // The child's environment: offscreen, folders under home().
    QProcessEnvironment& environment() { return m_environment; }
    const QProcessEnvironment& environment() const { return m_environment; }
    // Each run must end within the hang guard.
    ProgramResult run(const QStringList& arguments = {}, const Awaited& awaited = Awaited());
    // Starts the program this many times at once, with the same environment
    // and arguments, and waits for every run.
    QList<ProgramResult> runTogether(int count, const QStringList& arguments = {}, const Awaited& awaited = Awaited());
    // Starts the program once for each list of arguments, all at once, and
    // waits for every run.
    QList<ProgramResult> runEach(const QList<QStringList>& arguments, const Awaited& awaited = Awaited());
    // Later runs go as a user without privileges, as most users run it: when
    // the tests run as root, as "nobody", with the home handed over to it,
    // from a copy of the program that it reaches wherever the checkout lies.
    void runUnprivileged() { m_unprivileged = true; }
    // The program later runs start: the tests' build of it (with their
    // switches) unless another is named (the user's, say). A run as nobody
    // starts a copy of the tests' build.
    void useProgram(const QString& path) { m_program = path; }
    QString program() const { return m_program; }

    QString home() const { return m_home.path(); }
    QString logFolder() const { return m_home.path() + "/state/Tessaly"; }
    // The logs of all the runs so far, one after the other in the order of
    // their names (their start times).
    QString logs() const;
    QStringList files(const QString& folder, const QString& pattern) const;
    static QString readAll(const QString& path);

private:
    QTemporaryDir m_home;
    QProcessEnvironment m_environment;
    bool m_unprivileged = false;
    QString m_program = QStringLiteral(TESSALY_EXECUTABLE);
};

// The lines a started program writes on standard error, read as they come.
class StderrReader {
public:
    explicit StderrReader(QProcess& process) : m_process(process) {}
    // Waits for a line matching the pattern after what was already matched;
    // no match when the program ended first (or hung).
    QRegularExpressionMatch waitFor(const QString& pattern, const Awaited& awaited = Awaited())
    {
        return waitFor(pattern, kHangGuardMs, awaited);
    }
    // The same, for at most timeoutMs (and the hang guard).
    QRegularExpressionMatch waitFor(const QString& pattern, int timeoutMs, const Awaited& awaited = Awaited())
    {
        const QRegularExpression expression(pattern);
        QRegularExpressionMatch match;
        waitGuarded(
            [&](int allowed) {
                const QDeadlineTimer deadline(std::min(allowed, timeoutMs));
                for (;;) {
                    m_text += m_process.readAllStandardError();
                    match = expression.match(QString::fromUtf8(m_text), m_from);
                    if (match.hasMatch()) {
                        m_from = match.capturedEnd();
                        return true;
                    }
                    // An end of the program is no hang: the caller shows what it wrote.
                    if (m_process.state() == QProcess::NotRunning) return false;
                    if (deadline.hasExpired()) return false;
                    m_process.waitForReadyRead(int(std::min<qint64>(deadline.remainingTime(), 200)));
                }
            },
            awaited.orSay("the program to write a line matching " + pattern.toStdString()));
        return match;
    }
    // The last line matching the pattern in all the program wrote so far;
    // what follows waits only for lines written after now.
    QRegularExpressionMatch last(const QString& pattern)
    {
        const QString text = all();
        QRegularExpressionMatch match;
        QRegularExpressionMatchIterator each = QRegularExpression(pattern).globalMatch(text);
        while (each.hasNext()) match = each.next();
        m_from = text.size();
        return match;
    }
    QString all()
    {
        m_process.waitForReadyRead(100);
        m_text += m_process.readAllStandardError();
        return QString::fromUtf8(m_text);
    }

private:
    QProcess& m_process;
    QByteArray m_text;
    qsizetype m_from = 0;
};

// A run of the program that the test keeps going while it acts on it (sends
// it signals, looks at its files): started with the ProgramRun's
// environment and folders, its standard error read as it comes.
class StartedRun {
public:
    // inChild runs in the child before the program starts (it may only make
    // async-signal-safe calls: set a signal's disposition, say). A launcher,
    // when given, is the command the program is started through, the
    // program's path and arguments following it ("unshare", "--pid", ...).
    StartedRun(const ProgramRun& program, const QStringList& arguments = {}, std::function<void()> inChild = {},
               const QStringList& launcher = {});
    ~StartedRun();
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;

    bool started() const { return m_started; }
    qint64 pid() const { return m_process.processId(); }
    bool signal(int signal) const;
    // Writes a line on the program's standard input, which it reads under
    // TESSALY_TEST_STDIN ("key Ctrl+Q").
    bool command(const QString& line);
    // Waits for the program's end, at most boundMs; false when it did not end
    // by then (the failure says so, and the program is killed).
    bool waitForEnd(int boundMs, const Awaited& awaited = Awaited());
    QProcess& process() { return m_process; }
    StderrReader& reader() { return m_reader; }

private:
    QProcess m_process;
    StderrReader m_reader{m_process};
    bool m_started = false;
};
