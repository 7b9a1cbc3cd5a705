// Start-up speed of the program and the cost of one log line.
//   ProgramStartToShownWindow: the built program as a child process, from its
//     start to its first window on screen (offscreen).
//   ProgramStartToFirstCutout/<photograph>: the built program as a child
//     process opening a photograph of bench/photos (1280 x 960 PNG, from
//     bench/photos/fetch-photos.sh --convert), from its start until the
//     photograph is analysed and its first cut-out made: what a user waits
//     for before the first stroke. cpu_ms_whole_run is the child's CPU time
//     to its exit. The way there, from the program's log, in milliseconds
//     from the start (means over the runs): photo_ms the photograph in the
//     masking model, analysis_start_ms and analysis_end_ms the edge
//     analysis, cutout_end_ms the first cut-out. Run under taskset -c 0,1
//     for two processors.
//   SnAppInit: the application object's start-up, in process.
//   InitToShownWindow: start-up, main window and its first exposure, in process.
//   LogLine: one line through logStream()/logEndLine().

#include "log/Log.h"
#include "shell/SnApp.h"
#include "support/ProgramRun.h"
#include "support/TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTime>
#include <QWindow>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

void ProgramStartToShownWindow(benchmark::State& state)
{
    for (auto _ : state) {
        const ProgramRun run = runProgramUntil(QStringLiteral(TESSALY_EXECUTABLE), {}, "TESSALY_TEST_CLOSE_AFTER_SHOW",
                                               "window shown");
        state.SetIterationTime(run.secondsToLine);
        if (!run.ok) state.SkipWithError("the program failed");
    }
}
BENCHMARK(ProgramStartToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// Milestones of one run on the way to the first cut-out, in milliseconds
// from the program's start, read from the log lines the program wrote (a
// negative value: the line was not found).
struct Milestones {
    double photo = -1;
    double analysisStart = -1;
    double analysisEnd = -1;
    double cutoutEnd = -1;
};

// Reads the newest log of the program (in the temporary home's state folder)
// and removes it. The log's time stamps are wall-clock times of the day.
Milestones readMilestones(const QTime& start)
{
    Milestones found;
    const QDir folder(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/Tessaly"));
    const QStringList logs = folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name);
    if (logs.isEmpty()) return found;
    QFile log(folder.filePath(logs.last()));
    if (!log.open(QIODevice::ReadOnly | QIODevice::Text)) return found;
    const struct {
        const char* text;
        double Milestones::*field;
    } marks[] = {{"SnSourceImage::init /", &Milestones::photo},
                 {"Finding Edges in Image... - execute", &Milestones::analysisStart},
                 {"Finding Edges in Image... - hasFinished", &Milestones::analysisEnd},
                 {"Creating Cut-out... - hasFinished", &Milestones::cutoutEnd}};
    while (!log.atEnd()) {
        const QString line = QString::fromUtf8(log.readLine(4096));
        const QTime stamp = QTime::fromString(line.left(12), QStringLiteral("hh:mm:ss.zzz"));
        if (!stamp.isValid()) continue;
        for (const auto& mark : marks)
            if (found.*mark.field < 0 && line.indexOf(QLatin1String(mark.text)) == 13)
                found.*mark.field = start.msecsTo(stamp);
    }
    log.close();
    // Each run starts a log of its own: none is read twice.
    for (const QString& name : logs) QFile::remove(folder.filePath(name));
    return found;
}

void ProgramStartToFirstCutout(benchmark::State& state, const QString& photo)
{
    double cpu = 0;
    double sum[4] = {};
    int counted = 0;
    for (auto _ : state) {
        const QTime start = QTime::currentTime();
        const ProgramRun run = runProgramUntil(QStringLiteral(TESSALY_EXECUTABLE), {photo},
                                               "TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT", "first cut-out made");
        state.SetIterationTime(run.secondsToLine);
        if (!run.ok) {
            state.SkipWithError("the program failed");
            break;
        }
        cpu += run.cpuMs;
        const Milestones m = readMilestones(start);
        if (m.photo >= 0 && m.analysisStart >= m.photo && m.analysisEnd >= m.analysisStart &&
            m.cutoutEnd >= m.analysisEnd) {
            sum[0] += m.photo;
            sum[1] += m.analysisStart;
            sum[2] += m.analysisEnd;
            sum[3] += m.cutoutEnd;
            ++counted;
        }
    }
    state.counters["cpu_ms_whole_run"] = cpu / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    if (counted > 0) {
        state.counters["photo_ms"] = sum[0] / counted;
        state.counters["analysis_start_ms"] = sum[1] / counted;
        state.counters["analysis_end_ms"] = sum[2] / counted;
        state.counters["cutout_end_ms"] = sum[3] / counted;
    }
}

/** The photographs of bench/photos at 1280 x 960, as fetch-photos.sh --convert
 *  leaves them; read before the benchmarks point the folders elsewhere. */
void registerPhotographs()
{
    QString folder = qEnvironmentVariable("TESSALY_PHOTOS");
    if (folder.isEmpty()) {
        // A relative XDG_CACHE_HOME is ignored, as the base-directory rules say.
        QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
        if (!QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
        folder = cache + QStringLiteral("/tessaly-photos/1280x960");
    }
    int missing = 0;
    for (const char* name : {"goldfish", "calla", "the-mouse", "firstgeneration", "2004default", "astronaut", "chelsea",
                             "coffee", "motorcycle_left", "rocket"}) {
        const QString photo = folder + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png");
        if (!QFile::exists(photo)) {
            ++missing;
            continue;
        }
        benchmark::RegisterBenchmark((std::string("ProgramStartToFirstCutout/") + name).c_str(),
                                     [photo](benchmark::State& state) { ProgramStartToFirstCutout(state, photo); })
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(5);
    }
    if (missing > 0)
        std::fprintf(stderr,
                     "bench_startup: %d photograph(s) missing in %s; run bench/photos/fetch-photos.sh --convert "
                     "(or set TESSALY_PHOTOS)\n",
                     missing, qPrintable(folder));
}

char programName[] = "tessaly";

void SnAppInit(benchmark::State& state)
{
    for (auto _ : state) {
        int argc = 1;
        char* argv[] = {programName, nullptr};
        SnAppStandAlone app(0);
        const auto start = std::chrono::steady_clock::now();
        app.SnApp::init(argc, argv);
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(SnAppInit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void InitToShownWindow(benchmark::State& state)
{
    for (auto _ : state) {
        int argc = 1;
        char* argv[] = {programName, nullptr};
        const auto start = std::chrono::steady_clock::now();
        {
            SnAppStandAlone app(0);
            app.SnApp::init(argc, argv);
            app.createMainWindow();
            QWidget* window = app.mainWindow();
            while (!window->windowHandle() || !window->windowHandle()->isExposed())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            const auto shown = std::chrono::steady_clock::now();
            state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        }
    }
}
BENCHMARK(InitToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void LogLine(benchmark::State& state)
{
    Logger log;
    int i = 0;
    for (auto _ : state) {
        logStream() << "Command finished: " << ++i << " ZvCmdSelect";
        logEndLine();
    }
}
BENCHMARK(LogLine)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv)
{
    registerPhotographs();
    pointFoldersAtTemporaryHome();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
