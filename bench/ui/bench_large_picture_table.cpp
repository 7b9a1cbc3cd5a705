// Large photographs on every way one comes into the real program, in a real
// window: run under xvfb-run (or on a desktop), with xdotool and python3-xlib
// as the window tests use them. For each way (named on the command line,
// "Add Cut-out...", dropped as a local file, dropped as a web address, chosen
// as the backdrop, read back by "Edit Cutout") and each format (baseline and
// progressive JPEG, PNG, TIFF, GIF, ICO), at the sizes of large photographs
// (24 to 150 megapixels; a dropped, fetched or edited picture, which keeps
// its size, of 48), the built program is started, the picture brought in,
// the way's long work cancelled by Escape in its progress, brought in again,
// and the program quit during it by Ctrl+Q or by its close button (half of
// each). Then a quit during the long work of an open large photograph: its
// analysis, a Finish, a save.
//
// The program's own reports (TESSALY_TEST_REPORT) give the figures, in the
// system's monotonic clock; each case reports them as counters:
//   stall_ms    the longest the program's event loop held, from the way's
//               work on (half a second at most: kStallBoundMs)
//   cancel_ms   from Escape to the next turn of the program's event loop
//               after its progress went (0.3 s at most: kCancelBoundMs);
//               absent when the work ended before its progress showed, or
//               before the key came (the label says so)
//   quit_ms     from the quit to the end of the process (3 s at most:
//               kQuitBoundMs)
//   idle_ms     the longest turn of the idle program over a second: what the
//               machine's load alone makes of a turn, to read the others by
// and its label says whether the bounds held ("bounds held"), or which did
// not, by how much. The figures depend on the machine and its load: say both
// with them. The behaviour behind them (the work given up rather than waited
// for, the window free, the process ended) is what the tests assert,
// offscreen with the work blocked and in a real window; these are the times.
//   BM_Table/<way>/<format>/<quit>: one case of the table.
//   BM_QuitDuringWork/<work>: a quit by Ctrl+Q during the analysis of a
//     48 MP photograph, the Finish of its cut-out, the save of a 24 MP
//     composition (no stall bound for the save: the scene renders the
//     composition on the GUI thread before it is written).
//   BM_IdleQuit: Ctrl+Q with nothing to do, to read quit_ms by.

#include "LocalHttpServer.h"
#include "ProgramRun.h"
#include "ReportingProgram.h"
#include "testing/LargePictures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using Format = largepictures::Kind;

constexpr qint64 kStallBoundMs = 500;
constexpr qint64 kCancelBoundMs = 300;
constexpr qint64 kQuitBoundMs = 3000;
// How long a quit may take before the case calls the program hung.
constexpr int kHungMs = 60000;

enum class Way { CommandLine, AddCutout, LocalDrop, WebAddress, Backdrop, EditCutout };

const char* wayName(Way way)
{
    switch (way) {
    case Way::CommandLine: return "CommandLine";
    case Way::AddCutout: return "AddCutout";
    case Way::LocalDrop: return "LocalDrop";
    case Way::WebAddress: return "WebAddress";
    case Way::Backdrop: return "Backdrop";
    case Way::EditCutout: return "EditCutout";
    }
    return "";
}

const char* formatName(Format format)
{
    switch (format) {
    case Format::BaselineJpeg: return "BaselineJpeg";
    case Format::ProgressiveJpeg: return "ProgressiveJpeg";
    case Format::Png: return "Png";
    case Format::Tiff: return "Tiff";
    case Format::Gif: return "Gif";
    case Format::Ico: return "Ico";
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

struct Case {
    Way way;
    Format format;
    QSize size;
    bool closeButton;  // the quit by the window's close button rather than Ctrl+Q
};

// The figures of a case, as counters, and the label saying which bounds held.
struct Figures {
    qint64 stall = 0;
    std::optional<qint64> cancel;
    qint64 quit = 0;
    qint64 idle = 0;
    bool stallBound = true;
    bool endedFirst = false;  // the work ended before its Cancel came

    void report(benchmark::State& state) const
    {
        state.counters["stall_ms"] = double(stall);
        if (cancel) state.counters["cancel_ms"] = double(*cancel);
        state.counters["quit_ms"] = double(quit);
        state.counters["idle_ms"] = double(idle);
        std::string over;
        const auto check = [&](const char* what, qint64 value, qint64 bound) {
            if (value >= bound)
                over += std::string(over.empty() ? "OVER: " : ", ") + what + " " + std::to_string(value) +
                        " >= " + std::to_string(bound) + " ms";
        };
        if (stallBound) check("stall", stall, kStallBoundMs);
        if (cancel) check("cancel", *cancel, kCancelBoundMs);
        check("quit", quit, kQuitBoundMs);
        if (endedFirst) over += std::string(over.empty() ? "" : "; ") + "the work ended before its Cancel came";
        state.SetLabel(over.empty() ? "bounds held" : over);
    }
};

// How long the program's idle event loop holds on this machine now, from its
// reports over a moment of rest.
qint64 idleStall(ReportingProgram& program)
{
    const qsizetype from = program.mark();
    const qint64 until = monotonicMs() + 1000;
    waitUntil([&] { return monotonicMs() > until; });
    return program.longestStall(from);
}

// Quits the program and waits for its end: the milliseconds it took, or -1.
qint64 quitAndTime(ReportingProgram& program, bool closeButton, const QString& dialog)
{
    const qint64 asked = closeButton ? program.closeButton() : program.key(QStringLiteral("ctrl+q"), dialog);
    const bool ended = waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, kHungMs);
    return ended ? monotonicMs() - asked : -1;
}

class TableCase {
public:
    TableCase(const Case& c, benchmark::State& state) : m_case(c), m_state(state), m_program(m_run) {}

    bool run(Figures& figures)
    {
        const Case& c = m_case;
        m_file = largepictures::file(largepictures::sized(c.format, c.size));
        if (m_file.isEmpty()) return fail("the picture could not be made in " TESSALY_TEST_DATA_DIR);
        reportingInRealWindow(m_run, m_folder.filePath(QStringLiteral("never-saved.png")), m_file, false);
        if (c.way == Way::WebAddress) {
            QFile file(m_file);
            if (!file.open(QIODevice::ReadOnly) || !m_server.listening()) return fail("no web server");
            m_server.route("/picture." + QByteArray(largepictures::suffix(c.format)),
                           LocalHttpServer::Reply::ok(largepictures::servedType(c.format), file.readAll()));
        }
        if (!m_program.start(c.way == Way::CommandLine ? QStringList{m_file} : QStringList{})) return fail("no window");
        const QString shown = QStringLiteral(R"(progress shown at \d+ window=(\d+) label=)") +
                              QRegularExpression::escape(workLabel(c.way)) + "|" +
                              QRegularExpression::escape(workDone(c.way, c.size));
        if (c.way != Way::CommandLine) {
            if (settledScreen(importScreen).isNull()) return fail("the screen never came to rest");
            figures.idle = idleStall(m_program);
            if (c.way == Way::EditCutout) {
                const qsizetype from = m_program.mark();
                if (!finishedCutout()) return fail("no finished cut-out");
                figures.stall = m_program.longestStall(from);
            }
        }

        // Cancel in the progress of the long work.
        qsizetype from = m_program.mark();
        if (!bringIn()) return false;
        const QRegularExpressionMatch cancelShown = m_program.waitFor(shown);
        if (!cancelShown.hasMatch()) return fail("neither progress nor the work's end");
        const bool cancelled = !cancelShown.captured(1).isEmpty();
        if (cancelled) {
            const qint64 pressed = m_program.key(QStringLiteral("Escape"), cancelShown.captured(1));
            const QRegularExpressionMatch hidden = m_program.waitFor(QStringLiteral(R"(progress hidden at (\d+))"));
            const QRegularExpressionMatch free = m_program.waitFor(QStringLiteral(R"(window free at (\d+))"));
            if (!free.hasMatch()) return fail("the window never came free after Cancel");
            // A progress that went before the key was sent went with the end of its work.
            if (hidden.captured(1).toLongLong() > pressed)
                figures.cancel = free.captured(1).toLongLong() - pressed;
            else
                figures.endedFirst = true;
        }
        if (c.way == Way::Backdrop && !chooseTheBackdrop()) return false;
        figures.stall = std::max(figures.stall, m_program.longestStall(from));

        // The same work again, and a quit during it. (Work that showed no
        // progress ran to its end: the quit comes after it.)
        QString dialog;
        from = m_program.mark();
        if (cancelled) {
            if (c.way == Way::CommandLine) {
                m_program.key(QStringLiteral("ctrl+q"));
                if (!waitForEnd(m_program.process())) return fail("the program did not close");
                if (!m_program.start({m_file})) return fail("no window");
                from = 0;
            }
            if (!bringIn()) return false;
            const QRegularExpressionMatch quitShown = m_program.waitFor(shown);
            if (!quitShown.hasMatch()) return fail("neither progress nor the work's end");
            dialog = quitShown.captured(1);
        }
        const qsizetype quitAt = m_program.mark();
        figures.quit = quitAndTime(m_program, c.closeButton, dialog);
        if (figures.quit < 0) return fail("the program still ran a minute after the quit");
        figures.stall = std::max(figures.stall, m_program.longestStall(from, quitAt));
        return true;
    }

private:
    bool fail(const std::string& why)
    {
        m_state.SkipWithError((why + "\n" + m_program.all().right(2000).toStdString()).c_str());
        return false;
    }

    // Brings the picture in the way the case says, up to where the way's
    // long work begins.
    bool bringIn()
    {
        switch (m_case.way) {
        case Way::CommandLine: return true;  // started with it
        case Way::AddCutout: m_program.key(QStringLiteral("ctrl+shift+c")); return true;
        case Way::LocalDrop: {
            XdndDrop drop(middleOf(m_program.window()), m_file);
            return drop.accepted() || fail("the drop was refused: " + drop.said().toStdString());
        }
        case Way::WebAddress: {
            const QUrl address = m_server.url("/picture." + QString::fromLatin1(largepictures::suffix(m_case.format)));
            XdndDrop drop(middleOf(m_program.window()), QList<QUrl>{address});
            return drop.accepted() || fail("the drop was refused: " + drop.said().toStdString());
        }
        case Way::Backdrop: {
            m_program.key(QStringLiteral("s"));
            const QRegularExpressionMatch buttons = m_program.waitFor(
                QStringLiteral(R"(canvas settings set=(\d+,\d+) ok=(\d+,\d+))"));
            if (!buttons.hasMatch()) return fail("no canvas settings");
            m_okButton = pointOf(buttons.captured(2));
            m_program.click(pointOf(buttons.captured(1)));
            return true;
        }
        case Way::EditCutout: m_program.key(QStringLiteral("ctrl+e")); return true;
        }
        return false;
    }

    // The canvas settings closed after the Cancel, then the backdrop chosen
    // in full: decoded, shown in the canvas settings, taken into the
    // composition, as the quit will find it.
    bool chooseTheBackdrop()
    {
        const QString settings = waitForShownWindow(m_program.process(), QStringLiteral("^Canvas Settings$"));
        m_program.key(QStringLiteral("Escape"), settings);
        if (!m_program.waitFor(QStringLiteral("canvas settings hidden")).hasMatch()) return fail("settings stayed");
        if (!bringIn()) return false;
        if (!m_program.waitFor(workDone(m_case.way, m_case.size)).hasMatch()) return fail("no backdrop");
        m_program.click(m_okButton);
        if (!m_program.waitFor(QStringLiteral("canvas settings hidden")).hasMatch()) return fail("settings stayed");
        return !settledScreen(importScreen).isNull() || fail("the screen never came to rest");
    }

    // For "Edit Cutout": a finished cut-out of the picture, dropped, its
    // edges found and finished into the composition (selected there).
    bool finishedCutout()
    {
        {
            XdndDrop drop(middleOf(m_program.window()), m_file);
            if (!drop.accepted()) return false;
        }
        if (!m_program.waitFor(QStringLiteral("idle tab=2 photo=1")).hasMatch()) return false;
        m_program.key(QStringLiteral("Return"));
        return m_program.waitFor(QStringLiteral("idle tab=8 photo=0")).hasMatch();
    }

    Case m_case;
    benchmark::State& m_state;
    ProgramRun m_run;
    QTemporaryDir m_folder;
    LocalHttpServer m_server;
    ReportingProgram m_program;
    QString m_file;
    QPoint m_okButton;
};

void BM_Table(benchmark::State& state, const Case& c)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X server: run under xvfb-run");
        return;
    }
    for (auto _ : state) {
        Figures figures;
        TableCase one(c, state);
        if (!one.run(figures)) return;
        figures.report(state);
    }
}

enum class Work { Analysis, Finish, Save };

// A quit by Ctrl+Q during the long work of a large photograph once it is open.
void BM_QuitDuringWork(benchmark::State& state, Work work)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X server: run under xvfb-run");
        return;
    }
    const QSize size = work == Work::Save ? QSize(6000, 4000) : QSize(8000, 6000);
    const QString file = largepictures::file(largepictures::sized(Format::BaselineJpeg, size));
    for (auto _ : state) {
        QTemporaryDir folder;
        ProgramRun run;
        reportingInRealWindow(run, folder.filePath(QStringLiteral("composition.png")), file, false);
        ReportingProgram program(run);
        if (file.isEmpty() || !program.start({}) || settledScreen(importScreen).isNull()) {
            state.SkipWithError("no picture, window or rest");
            return;
        }
        Figures figures;
        figures.idle = idleStall(program);
        figures.stallBound = work != Work::Save;
        QString progress = QStringLiteral(R"(progress shown at \d+ window=(\d+) label=)");
        const qsizetype from = program.mark();
        if (work == Work::Save) {
            // The picture as the backdrop (the canvas takes its size), then Save by its key.
            program.key(QStringLiteral("s"));
            const QRegularExpressionMatch buttons = program.waitFor(
                QStringLiteral(R"(canvas settings set=(\d+,\d+) ok=(\d+,\d+))"));
            program.click(pointOf(buttons.captured(1)));
            program.waitFor(workDone(Way::Backdrop, size));
            program.click(pointOf(buttons.captured(2)));
            program.waitFor(QStringLiteral("canvas settings hidden"));
            program.key(QStringLiteral("ctrl+s"));
            progress += QStringLiteral("Saving ");
        } else {
            XdndDrop drop(middleOf(program.window()), file);
            if (!drop.accepted()) {
                state.SkipWithError("the drop was refused");
                return;
            }
            if (work == Work::Finish) {
                program.waitFor(QStringLiteral("idle tab=2 photo=1"));
                program.key(QStringLiteral("Return"));
                progress += QStringLiteral("Finishing the cut-out");
            } else {
                progress = QStringLiteral("command started Finding Edges in Image");
            }
        }
        const QRegularExpressionMatch shown = program.waitFor(progress);
        if (!shown.hasMatch()) {
            state.SkipWithError(("the work never began\n" + program.all().right(2000)).toStdString().c_str());
            return;
        }
        figures.stall = program.longestStall(from);
        figures.quit = quitAndTime(program, false, shown.captured(1));
        if (figures.quit < 0) {
            state.SkipWithError("the program still ran a minute after the quit");
            return;
        }
        figures.report(state);
    }
}

// Ctrl+Q with nothing to do: what a quit takes on this machine now.
void BM_IdleQuit(benchmark::State& state)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        state.SkipWithError("needs an X server: run under xvfb-run");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir folder;
        ProgramRun run;
        reportingInRealWindow(run, folder.filePath(QStringLiteral("never-saved.png")), QString(), false);
        ReportingProgram program(run);
        if (!program.start({}) || settledScreen(importScreen).isNull()) {
            state.SkipWithError("no window or rest");
            return;
        }
        Figures figures;
        figures.idle = idleStall(program);
        figures.quit = quitAndTime(program, false, QString());
        if (figures.quit < 0) {
            state.SkipWithError("the program still ran a minute after the quit");
            return;
        }
        figures.report(state);
    }
}

// The cases: a picture that keeps its size (a drop, a download, a cut-out
// read back) costs its set-up, and memory: 48 megapixels show its cost. A
// picture read at 1280 pixels or as the backdrop costs its decode: those are
// the largest of the decode tests, up to 150 megapixels. A download is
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

[[maybe_unused]] const bool registered = [] {
    for (const Case& c : cases()) {
        const std::string name = std::string("BM_Table/") + wayName(c.way) + "/" + formatName(c.format) + "/" +
                                 std::to_string(qint64(c.size.width()) * c.size.height() / 1000000) + "MP/" +
                                 (c.closeButton ? "CloseButton" : "CtrlQ");
        benchmark::RegisterBenchmark(name.c_str(), BM_Table, c)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    for (const auto& [work, name] :
         {std::pair{Work::Analysis, "Analysis"}, std::pair{Work::Finish, "Finish"}, std::pair{Work::Save, "Save"}})
        benchmark::RegisterBenchmark((std::string("BM_QuitDuringWork/") + name).c_str(), BM_QuitDuringWork, work)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    return true;
}();

}  // namespace

BENCHMARK(BM_IdleQuit)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
