#pragma once
// What the tests of the whole program in a real window share: the program put
// on the X server, its main window found, the files of a run, and the lines
// the program writes on standard error, read as they come, so that a test
// waits for what the program reports instead of for a fixed time.

#include "ProgramRun.h"
#include "testing/WaitUntil.h"
#include "testing/Xdotool.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QPoint>
#include <QPointF>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>

#include <algorithm>
#include <string>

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

// The program reports its state on standard error and writes its questions
// there, answering them itself; a save it is asked for goes to saveAs.
inline void reportOnStderr(ProgramRun& program, const QString& saveAs)
{
    program.environment().insert("TESSALY_TEST_REPORT", "1");
    program.environment().insert("TESSALY_TEST_SAVE_AS", saveAs);
}

// The id of a shown window of the started program whose title matches the
// pattern (a regular expression); empty when none appeared while the program
// ran. Each search is a fresh xdotool run, every 200 ms while the events are
// handled: a search can fail on its own (a window of the program may vanish
// while it is looked at), and a loaded machine or a sanitizer build may take
// a while to show the window.
inline QString waitForShownWindow(const QProcess& process, const QString& titlePattern,
                                  const Awaited& awaited = Awaited())
{
    const QString pid = QString::number(process.processId());
    const QStringList search{"search", "--all", "--onlyvisible", "--pid", pid, "--name", titlePattern};
    QString found;
    QElapsedTimer sinceSearch;
    waitUntil(
        [&] {
            if (process.state() == QProcess::NotRunning) return true;
            if (sinceSearch.isValid() && !sinceSearch.hasExpired(200)) return false;
            found = xdotool(search, awaited).output.split('\n').first();
            sinceSearch.start();
            return !found.isEmpty();
        },
        awaited.orSay("a shown window of the program titled like " + titlePattern.toStdString()));
    return found;
}

// The id of the started program's main window once it is shown.
inline QString waitForMainWindow(const QProcess& process, const Awaited& awaited = Awaited())
{
    return waitForShownWindow(process, QStringLiteral("Tessaly"), awaited.orSay("the program's main window"));
}

// The id of the program's question (a message box) with this title once it
// is shown; empty when the program ended without one (or hung).
inline QString waitForQuestion(const QProcess& process, const QString& title, const Awaited& awaited = Awaited())
{
    // xdotool's patterns are POSIX extended regular expressions.
    QString pattern = title;
    pattern.replace(QRegularExpression(R"(([.\[\](){}*+?|^$\\]))"), QStringLiteral(R"(\\1)"));
    return waitForShownWindow(process, "^" + pattern + "$",
                              awaited.orSay("the program's question \"" + title.toStdString() + "\""));
}

// Answers a question of the program as the user does with the keyboard: the
// question gets the keys (there is no window manager to give it them), the
// keys are pressed in turn ("Return" for the default button, "Escape" to
// cancel), and the question must go away.
inline bool answerQuestion(const QProcess& process, const QString& id, const QStringList& keys,
                           const Awaited& awaited = Awaited())
{
    if (id.isEmpty() || !xdotool({"windowfocus", "--sync", id}, awaited)) return false;
    for (const QString& key : keys) xdotool({"key", "--clearmodifiers", key}, awaited);
    const QStringList search{"search", "--onlyvisible", "--pid", QString::number(process.processId())};
    return waitUntil([&] { return !xdotool(search, awaited).output.split('\n').contains(id); },
                     awaited.orSay("the answered question to go away"));
}

// The middle of a window on the screen; (-1, -1) when xdotool cannot tell.
inline QPoint middleOf(const QString& windowId)
{
    const ToolRun run = xdotool({"getwindowgeometry", "--shell", windowId});
    QHash<QString, int> value;
    for (const QString& line : run.output.split('\n')) value[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    if (!run || !value.contains("WIDTH")) return {-1, -1};
    return {value["X"] + value["WIDTH"] / 2, value["Y"] + value["HEIGHT"] / 2};
}

// Where the photograph on the masking tab is on the screen: the corner and
// zoom of the program's idle report (kIdleOnPhoto).
inline const QString kIdleOnPhoto = QStringLiteral(R"(idle tab=2 photo=1 corner=(-?\d+),(-?\d+) zoom=([\d.]+))");
struct PhotoOnScreen {
    explicit PhotoOnScreen(const QRegularExpressionMatch& idle)
        : corner(idle.captured(1).toInt(), idle.captured(2).toInt()), zoom(idle.captured(3).toDouble())
    {
    }
    QPoint at(const QPointF& p) const { return corner + QPoint(int(p.x() * zoom), int(p.y() * zoom)); }
    QPoint corner;
    double zoom = 1.0;
};

// A stroke with the real mouse: the left button pressed at one point of the
// photograph, moved in steps to another and released.
inline void dragOnPhoto(const PhotoOnScreen& photo, const QPointF& from, const QPointF& to, int steps = 12)
{
    auto moveTo = [](const QPoint& p) {
        xdotool({"mousemove", "--sync", QString::number(p.x()), QString::number(p.y())});
    };
    moveTo(photo.at(from));
    xdotool({"mousedown", "1"});
    for (int step = 1; step <= steps; ++step) moveTo(photo.at(from + (to - from) * (double(step) / steps)));
    xdotool({"mouseup", "1"});
}

// A file, or a list of addresses, dragged from another program and dropped
// at a point of the screen, as a file manager does it over XDND (xdnd_drop.py
// offers them as text/uri-list). The drag runs beside the test: the program
// may ask a question before it has finished with the drop. The drag source
// gives up waiting for the program's answers only when the run hung.
class XdndDrop {
public:
    XdndDrop(const QPoint& at, const QString& file) { start(at, {file}); }
    XdndDrop(const QPoint& at, const QList<QUrl>& addresses)
    {
        if (!m_list.open()) return;
        for (const QUrl& address : addresses) m_list.write(address.toEncoded() + "\n");
        m_list.close();
        start(at, {QStringLiteral("--list"), m_list.fileName()});
    }
    // A dragged text (text/plain), its bytes as they stand.
    struct Text {
        QByteArray bytes;
    };
    XdndDrop(const QPoint& at, const Text& text)
    {
        if (!m_list.open()) return;
        m_list.write(text.bytes);
        m_list.close();
        start(at, {QStringLiteral("--text"), m_list.fileName()});
    }
    ~XdndDrop()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }
    // Whether the program finished with the drop and took the file.
    bool accepted(const Awaited& awaited = Awaited())
    {
        if (!waitForEnd(m_process, awaited.orSay("the drag source to end"))) return false;
        m_said = QString::fromUtf8(m_process.readAllStandardOutput() + m_process.readAllStandardError());
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 &&
               m_said.contains(QStringLiteral("finished accepted=1"));
    }
    // What the drag source said.
    QString said() const { return m_said; }

private:
    void start(const QPoint& at, const QStringList& what)
    {
        m_process.start(
            QStringLiteral("/usr/bin/python3"),
            QStringList{QStringLiteral(TESSALY_XDND_DROP), QString::number(at.x()), QString::number(at.y())} + what +
                QStringList{QString::number(kHangGuardMs / 1000)});
    }

    QTemporaryFile m_list;
    QProcess m_process;
    QString m_said;
};

// What a program that did not show its window was doing: its standard error
// so far and, where gdb can attach, the stack of every thread.
inline std::string whyNoWindow(const QProcess& process, const QString& standardError)
{
    QString text = "no window appeared\n" + standardError;
    if (process.state() != QProcess::NotRunning) {
        const ToolRun stacks = runTool(
            "gdb", {"-p", QString::number(process.processId()), "-batch", "-ex", "thread apply all bt"});
        text += "\nthe program's threads:\n" + stacks.output;
    }
    return text.toStdString();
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

// Waits until the started program has written the picture it was asked to
// save (under TESSALY_TEST_SAVE_AS); false at once when it said the picture
// could not be saved, or ended.
inline bool waitForSavedPicture(const QProcess& process, StderrReader& reader, const QString& path,
                                const Awaited& awaited = Awaited())
{
    waitUntil(
        [&] {
            return QFile::exists(path) || reader.all().contains(QStringLiteral("could not be saved")) ||
                   process.state() == QProcess::NotRunning;
        },
        awaited.orSay("the program to save the picture as " + path.toStdString()));
    return QFile::exists(path);
}
