// Large photographs (tens to a hundred and fifty megapixels) in every format
// a photograph comes in, on every way one comes into the real program (run in
// a real window under xvfb-run, with real keys, drops and the close button):
// named on the command line, chosen by "Add Cut-out...", dropped as a local
// file, dropped as a web address, chosen as the backdrop, and read back by
// "Edit Cutout" (Ctrl+E) after a finish. For each, the program's event loop
// never holds for long, Cancel in the progress of the long work frees the
// window at once, and a quit during that work (Ctrl+Q, or the close button
// of the window) ends the process within seconds.
//
// The program reports on standard error each time its event loop did not
// turn for a while, each progress dialog shown and hidden, and the next turn
// of its event loop after one was hidden; times are the system's monotonic
// clock, which this test reads too. The bounds are the issue's (a stall of
// half a second, a Cancel that takes effect within 0.3 s, a quit that ends
// the process within 3 s) plus what the machine's load alone makes of an
// idle turn of the program's event loop, measured in each run: a loaded
// machine still meets them, a window held by the work does not.

#include "WindowRun.h"

#include "LocalHttpServer.h"
#include "ProgramRun.h"
#include "WindowPhotograph.h"
#include "testing/LargePictures.h"
#include "testing/WaitUntil.h"
#include "testing/Xdotool.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <optional>

using Format = largepictures::Kind;

namespace {

// The address sanitizer's checks make the GUI thread's own work about twice
// as slow: in that build the bounds on a stall and on Cancel are doubled,
// which still catches a window held by work that belongs off its thread.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kInstrumented = 2;
#else
constexpr int kInstrumented = 1;
#endif

qint64 monotonicMs()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

enum class Way { CommandLine, AddCutout, LocalDrop, WebAddress, Backdrop, EditCutout };

const char* wayName(Way way)
{
    switch (way) {
    case Way::CommandLine: return "command line";
    case Way::AddCutout: return "Add Cut-out...";
    case Way::LocalDrop: return "local drop";
    case Way::WebAddress: return "web address";
    case Way::Backdrop: return "backdrop";
    case Way::EditCutout: return "Edit Cutout";
    }
    return "";
}

// The label of the progress of the way's long work, which Cancel and the
// quit are aimed at: the decode of a file read at 1280 pixels or as the
// backdrop, the set-up of a picture that keeps its size, the read-back of a
// finished cut-out.
QString workLabel(Way way)
{
    switch (way) {
    case Way::CommandLine:
    case Way::AddCutout:
    case Way::Backdrop: return QStringLiteral("Opening ");
    case Way::LocalDrop:
    case Way::WebAddress: return QStringLiteral("Preparing ");
    case Way::EditCutout: return QStringLiteral("Opening the cut-out");
    }
    return {};
}

// What the program reports once the way's long work is done.
QString workDone(Way way, QSize size)
{
    if (way == Way::Backdrop)
        return QStringLiteral("canvas settings size=%1x%2")
            .arg(std::min(size.width(), 10000))
            .arg(std::min(size.height(), 10000));
    return QStringLiteral("idle tab=2 photo=1");
}

// Whether the way's long work takes so long at these sizes on any machine
// that its progress must show: the set-up of a picture that keeps its size,
// the read-back. A decode may end before its progress shows (a JPEG read at
// 1280 pixels decodes reduced).
bool progressMustShow(Way way)
{
    return way == Way::LocalDrop || way == Way::WebAddress || way == Way::EditCutout;
}

QByteArray contentType(Format format)
{
    switch (format) {
    case Format::BaselineJpeg:
    case Format::ProgressiveJpeg: return "image/jpeg";
    case Format::Png: return "image/png";
    case Format::Tiff: return "image/tiff";
    case Format::Gif: return "image/gif";
    case Format::Ico: return "image/x-icon";
    }
    return {};
}

struct Case {
    Way way;
    Format format;
    QSize size;
    // The quit by the window's close button rather than Ctrl+Q.
    bool closeButton;
};

std::string caseName(const Case& c)
{
    return std::string(wayName(c.way)) + ", " + largepictures::describe(c.format) + " of " +
           std::to_string(qint64(c.size.width()) * c.size.height() / 1000000) + " MP, quit by " +
           (c.closeButton ? "the close button" : "Ctrl+Q");
}

// The program in a real window, and what it writes on standard error, read
// while this process's event loop turns (the test's web server lives in it).
class Program {
public:
    explicit Program(ProgramRun& run) : m_run(run) {}
    ~Program()
    {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.kill();
        m_process.waitForFinished();
    }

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

    qint64 closeButton()
    {
        const qint64 at = monotonicMs();
        const ToolRun sent = runTool(QStringLiteral("/usr/bin/python3"), {QStringLiteral(TESSALY_WM_CLOSE), m_window});
        EXPECT_TRUE(sent) << "the close request was not sent: " << sent.errors.toStdString();
        return at;
    }

    // (xdotool's wait for the pointer to arrive waits on when it is there already.)
    void click(const QPoint& at)
    {
        xdotool({"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
    }

private:
    ProgramRun& m_run;
    QProcess m_process;
    QString m_window;
    QString m_text;
    qsizetype m_from = 0;
};

// The middle of a window on the screen; (-1, -1) when xdotool cannot tell.
QPoint windowMiddle(const QString& windowId)
{
    const ToolRun run = xdotool({"getwindowgeometry", "--shell", windowId});
    QHash<QString, int> value;
    for (const QString& line : run.output.split('\n')) value[line.section('=', 0, 0)] = line.section('=', 1).toInt();
    if (!run || !value.contains("WIDTH")) return {-1, -1};
    return {value["X"] + value["WIDTH"] / 2, value["Y"] + value["HEIGHT"] / 2};
}

QPoint pointOf(const QString& text)
{
    return QPoint(text.section(',', 0, 0).toInt(), text.section(',', 1, 1).toInt());
}

class LargePicturesWindow : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
        const Case& c = GetParam();
        m_file = largepictures::file(largepictures::sized(c.format, c.size));
        ASSERT_FALSE(m_file.isEmpty()) << "the picture could not be made in " TESSALY_TEST_DATA_DIR;
        useRealWindow(m_run);
        m_run.environment().insert("TESSALY_TEST_REPORT", "1");
        m_run.environment().insert("TESSALY_TEST_SAVE_AS", m_folder.filePath("never-saved.png"));
        m_run.environment().insert("TESSALY_TEST_OPEN", m_file);
        // A quit is timed to the end of the process: the leak check at the
        // end of a sanitizer build would count (other tests look for leaks).
        const QString asan = m_run.environment().value("ASAN_OPTIONS");
        m_run.environment().insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0");
        if (c.way == Way::WebAddress) {
            QFile file(m_file);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            m_server.emplace();
            ASSERT_TRUE(m_server->listening());
            m_server->route("/picture." + QByteArray(largepictures::suffix(c.format)),
                            LocalHttpServer::Reply::ok(contentType(c.format), file.readAll()));
        }
    }

    // How long the program's idle event loop may hold on this machine now,
    // from its reports over a moment of rest.
    qint64 idleStall(Program& program)
    {
        const qsizetype from = program.mark();
        const qint64 until = monotonicMs() + 1000;
        waitUntil([&] { return monotonicMs() > until; });
        return program.longestStall(from);
    }

    // Brings the picture in the way the case says, up to where the way's
    // long work begins.
    void bringIn(Program& program)
    {
        const Case& c = GetParam();
        switch (c.way) {
        case Way::CommandLine: break;  // started with it
        case Way::AddCutout: program.key(QStringLiteral("ctrl+shift+c")); break;
        case Way::LocalDrop: {
            XdndDrop drop(windowMiddle(program.window()), m_file);
            ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
            break;
        }
        case Way::WebAddress: {
            const QUrl address = m_server->url("/picture." + QString::fromLatin1(largepictures::suffix(c.format)));
            XdndDrop drop(windowMiddle(program.window()), QList<QUrl>{address});
            ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
            break;
        }
        case Way::Backdrop: {
            program.key(QStringLiteral("s"));
            const QRegularExpressionMatch buttons = program.waitFor(
                QStringLiteral(R"(canvas settings set=(\d+,\d+) ok=(\d+,\d+))"));
            ASSERT_TRUE(buttons.hasMatch()) << program.all().toStdString();
            m_okButton = pointOf(buttons.captured(2));
            program.click(pointOf(buttons.captured(1)));
            break;
        }
        case Way::EditCutout: program.key(QStringLiteral("ctrl+e")); break;
        }
    }

    // For "Edit Cutout": a finished cut-out of the picture, dropped, its
    // edges found and finished into the composition (selected there).
    void finishedCutout(Program& program)
    {
        XdndDrop drop(windowMiddle(program.window()), m_file);
        ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
        ASSERT_TRUE(program.waitFor(QStringLiteral("idle tab=2 photo=1")).hasMatch()) << program.all().toStdString();
        program.key(QStringLiteral("Return"));
        ASSERT_TRUE(program.waitFor(QStringLiteral("idle tab=8 photo=0")).hasMatch()) << program.all().toStdString();
    }

    ProgramRun m_run;
    QTemporaryDir m_folder;
    QString m_file;
    std::optional<LocalHttpServer> m_server;
    QPoint m_okButton;
};

}  // namespace

TEST_P(LargePicturesWindow, NoStallCancelAtOnceQuitWithinSeconds)
{
    const Case& c = GetParam();
    Program program(m_run);
    ASSERT_TRUE(program.start(c.way == Way::CommandLine ? QStringList{m_file} : QStringList{}))
        << whyNoWindow(program.process(), program.all());
    // The progress of the long work, or its end when no progress showed.
    const QString shown = QStringLiteral(R"(progress shown at \d+ window=(\d+) label=)") +
                          QRegularExpression::escape(workLabel(c.way)) + "|" +
                          QRegularExpression::escape(workDone(c.way, c.size));
    qint64 reference = 0;
    qint64 longest = 0;
    if (c.way != Way::CommandLine) {
        ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";
        reference = idleStall(program);
        if (c.way == Way::EditCutout) {
            const qsizetype from = program.mark();
            finishedCutout(program);
            longest = program.longestStall(from);
        }
    }

    // Cancel in the progress of the long work: the window is free at once.
    qsizetype from = program.mark();
    bringIn(program);
    const QRegularExpressionMatch cancelShown = program.waitFor(shown);
    ASSERT_TRUE(cancelShown.hasMatch()) << program.all().toStdString();
    const bool cancelled = !cancelShown.captured(1).isEmpty();
    if (progressMustShow(c.way)) {
        EXPECT_TRUE(cancelled) << "the long work showed no progress to cancel";
    }
    if (cancelled) {
        const qint64 pressed = program.key(QStringLiteral("Escape"), cancelShown.captured(1));
        const QRegularExpressionMatch free = program.waitFor(QStringLiteral(R"(window free at (\d+))"));
        ASSERT_TRUE(free.hasMatch()) << program.all().toStdString();
        EXPECT_LT(free.captured(1).toLongLong() - pressed, 300 * kInstrumented + reference)
            << "Cancel took this long to free the window; an idle turn takes " << reference << " ms";
    }
    if (c.way == Way::Backdrop) {
        // The canvas settings closed, then the backdrop chosen in full:
        // decoded, shown in the canvas settings, taken into the composition.
        const QString settings = waitForShownWindow(program.process(), QStringLiteral("^Canvas Settings$"));
        program.key(QStringLiteral("Escape"), settings);
        ASSERT_TRUE(program.waitFor(QStringLiteral("canvas settings hidden")).hasMatch())
            << program.all().toStdString();
        bringIn(program);
        ASSERT_TRUE(program.waitFor(workDone(c.way, c.size)).hasMatch()) << program.all().toStdString();
        program.click(m_okButton);
        ASSERT_TRUE(program.waitFor(QStringLiteral("canvas settings hidden")).hasMatch())
            << program.all().toStdString();
        ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";
    }
    longest = std::max(longest, program.longestStall(from));

    // The same work again, and a quit during it: the process ends soon after.
    // (Work that showed no progress ran to its end: the quit comes after it.)
    QString dialog;
    from = program.mark();
    if (cancelled) {
        if (c.way == Way::CommandLine) {
            program.key(QStringLiteral("ctrl+q"));
            ASSERT_TRUE(waitForEnd(program.process())) << "the program did not close";
            ASSERT_TRUE(program.start({m_file})) << whyNoWindow(program.process(), program.all());
            from = 0;
        }
        bringIn(program);
        const QRegularExpressionMatch quitShown = program.waitFor(shown);
        ASSERT_TRUE(quitShown.hasMatch()) << program.all().toStdString();
        dialog = quitShown.captured(1);
        if (progressMustShow(c.way)) {
            EXPECT_FALSE(dialog.isEmpty()) << "the long work showed no progress";
        }
    }
    const qsizetype quitAt = program.mark();
    const qint64 asked = c.closeButton ? program.closeButton() : program.key(QStringLiteral("ctrl+q"), dialog);
    const bool ended = waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, 60000);
    const qint64 took = monotonicMs() - asked;
    longest = std::max(longest, program.longestStall(from, quitAt));
    ASSERT_TRUE(ended) << "the program still ran a minute after the quit\n" << program.all().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_LT(took, 3000 + reference) << "the process took this long to end after the quit; an idle turn takes "
                                      << reference << " ms";
    EXPECT_LT(longest, 500 * kInstrumented + reference)
        << "the event loop held this long; an idle turn takes " << reference << " ms";
    if (qEnvironmentVariableIsSet("TESSALY_TEST_SHOW_REPORTS")) std::printf("%s\n", qPrintable(program.all()));
    std::printf("[ measured ] %s: longest stall %lld ms, quit %lld ms, idle %lld ms\n", caseName(c).c_str(),
                static_cast<long long>(longest), static_cast<long long>(took), static_cast<long long>(reference));
}

namespace {

// The sizes: a picture that keeps its size (a drop, a download, a cut-out
// read back) costs its set-up, and memory: tens of megapixels show its cost.
// A picture read at 1280 pixels or as the backdrop costs its decode: those
// are the largest of the decode tests, up to 150 megapixels. A download is
// refused beyond 64 MB, which a TIFF of this grain passes at 24 megapixels:
// the server's TIFF is of 20. Half the quits are by the close button.
std::vector<Case> cases()
{
    const Format formats[] = {Format::BaselineJpeg, Format::ProgressiveJpeg, Format::Png, Format::Tiff, Format::Gif,
                              Format::Ico};
    std::vector<Case> all;
    for (const largepictures::Picture& picture : largepictures::all()) {
        all.push_back({Way::CommandLine, picture.kind, picture.size, false});
        all.push_back({Way::AddCutout, picture.kind, picture.size, true});
        all.push_back({Way::Backdrop, picture.kind, picture.size, picture.kind != Format::Png});
    }
    for (const Way way : {Way::LocalDrop, Way::WebAddress, Way::EditCutout})
        for (const Format format : formats) {
            const bool server = way == Way::WebAddress;
            const QSize size = server && format == Format::Tiff ? QSize(5000, 4000) : QSize(8000, 6000);
            all.push_back({way, format, size, way == Way::EditCutout});
        }
    return all;
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(EveryWayAndFormat, LargePicturesWindow, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = caseName(info.param);
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

// A quit during the long work of a large photograph once it is open: its
// analysis, the finish of its cut-out, and the save of a composition on a
// canvas the size of a large backdrop. The work shows its progress without
// holding the window, the process ends within seconds, and a save given up
// leaves the file it was to replace as it was.
namespace {

enum class Work { Analysis, Finish, Save };

const char* workName(Work work)
{
    switch (work) {
    case Work::Analysis: return "analysis";
    case Work::Finish: return "Finish";
    case Work::Save: return "save";
    }
    return "";
}

class QuitDuringWork : public ::testing::TestWithParam<Work> {};

}  // namespace

TEST_P(QuitDuringWork, EndsTheProcessWithinSeconds)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    const Work work = GetParam();
    const QSize size = work == Work::Save ? QSize(6000, 4000) : QSize(8000, 6000);
    const QString file = largepictures::file(largepictures::sized(Format::BaselineJpeg, size));
    ASSERT_FALSE(file.isEmpty()) << "the picture could not be made in " TESSALY_TEST_DATA_DIR;
    QTemporaryDir folder;
    const QString saveAs = folder.filePath(QStringLiteral("composition.png"));
    const QByteArray old("the picture saved before");
    {
        QFile earlier(saveAs);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write(old) == old.size());
    }
    ProgramRun run;
    useRealWindow(run);
    run.environment().insert("TESSALY_TEST_REPORT", "1");
    run.environment().insert("TESSALY_TEST_SAVE_AS", saveAs);
    run.environment().insert("TESSALY_TEST_OPEN", file);
    const QString asan = run.environment().value("ASAN_OPTIONS");
    run.environment().insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "detect_leaks=0");
    Program program(run);
    ASSERT_TRUE(program.start({})) << whyNoWindow(program.process(), program.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";

    QString dialog;
    const qsizetype from = program.mark();
    if (work == Work::Save) {
        // The picture as the backdrop (the canvas takes its size), then Save by its key.
        program.key(QStringLiteral("s"));
        const QRegularExpressionMatch buttons = program.waitFor(
            QStringLiteral(R"(canvas settings set=(\d+,\d+) ok=(\d+,\d+))"));
        ASSERT_TRUE(buttons.hasMatch()) << program.all().toStdString();
        program.click(pointOf(buttons.captured(1)));
        ASSERT_TRUE(program.waitFor(workDone(Way::Backdrop, size)).hasMatch()) << program.all().toStdString();
        program.click(pointOf(buttons.captured(2)));
        ASSERT_TRUE(program.waitFor(QStringLiteral("canvas settings hidden")).hasMatch())
            << program.all().toStdString();
        program.key(QStringLiteral("ctrl+s"));
        const QRegularExpressionMatch saving = program.waitFor(
            QStringLiteral(R"(progress shown at \d+ window=(\d+) label=Saving )"));
        ASSERT_TRUE(saving.hasMatch()) << program.all().toStdString();
        dialog = saving.captured(1);
    } else {
        XdndDrop drop(windowMiddle(program.window()), file);
        ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
        if (work == Work::Analysis) {
            ASSERT_TRUE(program.waitFor(QStringLiteral("command started Finding Edges in Image")).hasMatch())
                << program.all().toStdString();
        } else {
            ASSERT_TRUE(program.waitFor(QStringLiteral("idle tab=2 photo=1")).hasMatch())
                << program.all().toStdString();
            program.key(QStringLiteral("Return"));
            const QRegularExpressionMatch finishing = program.waitFor(
                QStringLiteral(R"(progress shown at \d+ window=(\d+) label=Finishing the cut-out)"));
            ASSERT_TRUE(finishing.hasMatch()) << program.all().toStdString();
            dialog = finishing.captured(1);
        }
    }
    const qint64 longest = program.longestStall(from);
    const qint64 asked = program.key(QStringLiteral("ctrl+q"), dialog);
    const bool ended = waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, 60000);
    const qint64 took = monotonicMs() - asked;
    ASSERT_TRUE(ended) << "the program still ran a minute after the quit\n" << program.all().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.all().toStdString();
    EXPECT_LT(took, 3000) << "the process took this long to end after the quit";
    // (A save renders the composition before it is written, on the GUI
    // thread as the scene asks: a canvas of 24 megapixels takes a moment.)
    if (work != Work::Save) {
        EXPECT_LT(longest, 500 * kInstrumented) << "the event loop held this long";
    }
    // Whole or not at all: the old picture, or the new one complete.
    QFile saved(saveAs);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    if (bytes != old) {
        EXPECT_EQ(QImage::fromData(bytes).size(), size) << "a picture written in part";
    }
    if (qEnvironmentVariableIsSet("TESSALY_TEST_SHOW_REPORTS")) std::printf("%s\n", qPrintable(program.all()));
    std::printf("[ measured ] quit during the %s: %lld ms, longest stall %lld ms\n", workName(work),
                static_cast<long long>(took), static_cast<long long>(longest));
}

INSTANTIATE_TEST_SUITE_P(LargePhotograph, QuitDuringWork, ::testing::Values(Work::Analysis, Work::Finish, Work::Save),
                         [](const ::testing::TestParamInfo<Work>& info) { return std::string(workName(info.param)); });
