#pragma once
// The program in a real window, reporting under TESSALY_TEST_REPORT what it
// does on standard error, read while this process's event loop turns (a web
// server of the test may live in it): the lines it writes, the stalls of its
// event loop, and real keys, clicks and close requests sent to its windows.
// Shared by the window tests of large pictures and their benchmark.

#include "WindowPhotograph.h"
#include "WindowRun.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <ctime>

// The system's monotonic clock in milliseconds, as the program's reports give it.
inline qint64 monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// A point as the program's reports give it ("x,y").
inline QPoint pointOf(const QString& text)
{
    return QPoint(text.section(',', 0, 0).toInt(), text.section(',', 1, 1).toInt());
}

// A run of the program in a real window that reports on standard error, its
// saves going to saveAs and its open dialogs answered with open. Without
// leaksChecked the leak check of a sanitizer build is left to other tests:
// work given up at a quit may still hold what it made as the process ends,
// and the check would count in the time of a quit.
inline void reportingInRealWindow(ProgramRun& run, const QString& saveAs, const QString& open, bool leaksChecked)
{
    useRealWindow(run);
    reportOnStderr(run, saveAs);
    if (!open.isEmpty()) run.environment().insert("TESSALY_TEST_OPEN", open);
    if (leaksChecked) return;
    const QString asan = run.environment().value("ASAN_OPTIONS");
    run.environment().insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0");
}

class ReportingProgram {
public:
    explicit ReportingProgram(ProgramRun& run) : m_run(run) {}
    ~ReportingProgram()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }
    ReportingProgram(const ReportingProgram&) = delete;
    ReportingProgram& operator=(const ReportingProgram&) = delete;

    // Starts the program and waits for its main window; false when none showed.
    bool start(const QStringList& arguments)
    {
        m_text.clear();
        m_from = 0;
        m_window = startInWindow(m_process, m_run.environment(), arguments);
        return !m_window.isEmpty();
    }
    QProcess& process() { return m_process; }
    const QString& window() const { return m_window; }

    QString all()
    {
        m_text += QString::fromUtf8(m_process.readAllStandardError());
        return m_text;
    }
    qsizetype mark() { return all().size(); }

    // The first line after what was matched before that matches the pattern;
    // no match when the program ended or the time ran out.
    QRegularExpressionMatch waitFor(const QString& pattern, int timeoutMs = kHangGuardMs,
                                    const Awaited& awaited = Awaited())
    {
        const QRegularExpression expression(pattern);
        QRegularExpressionMatch match;
        waitUntil(
            [&] {
                match = expression.match(all(), m_from);
                return match.hasMatch() || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs, awaited.orSay("the program to write a line matching " + pattern.toStdString()));
        if (match.hasMatch()) m_from = match.capturedEnd();
        return match;
    }

    // The longest stall the program reported in the text from `from` on.
    qint64 longestStall(qsizetype from, qsizetype to = -1)
    {
        const QString text = all().mid(from, to < 0 ? -1 : to - from);
        qint64 longest = 0;
        QRegularExpressionMatchIterator each =
            QRegularExpression(QStringLiteral(R"(stall (\d+) ms)")).globalMatch(text);
        while (each.hasNext()) longest = std::max(longest, each.next().captured(1).toLongLong());
        return longest;
    }

    // A key pressed in a window of the program (the main window when none
    // is named), which is given the keyboard first (there is no window
    // manager to give it): a dialog keeps the keyboard from the main window
    // while it shows. The time the key was sent.
    qint64 key(const QString& key, const QString& window = QString())
    {
        // Asked and then seen to have it: xdotool's own wait for the focus
        // can hang on when the window had it already.
        const QString target = window.isEmpty() ? m_window : window;
        xdotool({"windowfocus", target});
        waitUntil([&] { return xdotool({"getwindowfocus"}).output == target; }, "the window to have the keyboard");
        const qint64 at = monotonicMs();
        xdotool({"key", "--clearmodifiers", key});
        return at;
    }

    // The window manager's close request for the main window (its close
    // button); the time it was sent.
    qint64 closeButton()
    {
        const qint64 at = monotonicMs();
        const ToolRun sent = runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TESSALY_WM_CLOSE), m_window});
        if (!sent) m_failures += "the close request was not sent: " + sent.errors + "\n";
        return at;
    }

    // (xdotool's wait for the pointer to arrive waits on when it is there already.)
    void click(const QPoint& at)
    {
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

    // What went wrong on the way that a wait would not show.
    const QString& failures() const { return m_failures; }

private:
    ProgramRun& m_run;
    QProcess m_process;
    QString m_window;
    QString m_text;
    QString m_failures;
    qsizetype m_from = 0;
};
