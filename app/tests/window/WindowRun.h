#pragma once
// What the tests of the whole program in a real window share: the program put
// on the X server, its main window found, the files of a run, and the lines
// the program writes on standard error, read as they come, so that a test
// waits for what the program reports instead of for a fixed time.

#include "ProgramRun.h"
#include "testing/Xdotool.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QString>

// Puts the program on the real X server, under the leak checker: leaks of the
// system libraries the X11 plug-in loads are not the program's. The session
// bus address names nothing: without any address, the D-Bus library forks
// the running program to launch a bus for the display, and under the
// sanitizers such a child can hang on a lock another thread held at the
// fork, with the program waiting for it and no window ever shown.
inline void useRealWindow(ProgramRun& program)
{
    program.environment().insert("QT_QPA_PLATFORM", "xcb");
    program.environment().insert("DBUS_SESSION_BUS_ADDRESS",
                                 "unix:path=" + program.environment().value("XDG_RUNTIME_DIR") + "/no-session-bus");
    const QString suppressions = QStringLiteral("suppressions=" TESSALY_LSAN_SUPPRESSIONS);
    const QString lsan = program.environment().value("LSAN_OPTIONS");
    program.environment().insert("LSAN_OPTIONS", lsan.isEmpty() ? suppressions : lsan + ":" + suppressions);
}

// The id of the started program's main window once it is shown; empty when
// none appeared.
inline QString waitForMainWindow(const QProcess& process)
{
    const QString found = xdotool({"search", "--sync", "--onlyvisible", "--pid", QString::number(process.processId()),
                                   "--name", "Tessaly"})
                              .output;
    return found.split('\n').first();
}

// The files of one window test, kept in the build folder for a look
// afterwards: the photograph it writes, the picture the program saves and a
// screenshot. Those of an earlier run are removed.
struct WindowArtefacts {
    explicit WindowArtefacts(const QString& name)
    {
        const QString folder = QStringLiteral(TESSALY_ARTEFACT_DIR);
        QDir().mkpath(folder);
        photo = folder + "/" + name + "_photo.png";
        saved = folder + "/" + name + "_saved.png";
        shot = folder + "/" + name + "_screenshot.png";
        QFile::remove(saved);
        QFile::remove(shot);
    }
    QString photo;
    QString saved;
    QString shot;
};

class StderrReader {
public:
    explicit StderrReader(QProcess& process) : m_process(process) {}
    // Waits for a line matching the pattern after what was already matched.
    QRegularExpressionMatch waitFor(const QString& pattern, int timeoutMs = 60000)
    {
        const QRegularExpression expression(pattern);
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            m_text += m_process.readAllStandardError();
            const QString text = QString::fromUtf8(m_text);
            QRegularExpressionMatch match = expression.match(text, m_from);
            if (match.hasMatch()) {
                m_from = match.capturedEnd();
                return match;
            }
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning) return match;
            m_process.waitForReadyRead(200);
        }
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
