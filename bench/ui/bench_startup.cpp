// Start-up speed of the program and the cost of one log line.
//   ProgramStartToShownWindow: the built program as a child process, from its
//     start to its first window on screen (offscreen).
//   ProgramStartToFirstCutout/<photograph>: the built program as a child
//     process opening a photograph of bench/photos (1280 x 960 PNG, from
//     bench/photos/fetch-photos.sh --convert), from its start until the
//     photograph is analysed and its first cut-out made: what a user waits
//     for before the first stroke. cpu_ms_whole_run is the child's CPU time
//     to its exit. Run under taskset -c 0,1 for two processors.
//   SnAppInit: the application object's start-up, in process.
//   InitToShownWindow: start-up, main window and its first exposure, in process.
//   LogLine: one line through logStream()/logEndLine().

#include "support/ProgramRun.h"
#include "support/TemporaryHome.h"
#include "log/Log.h"
#include "shell/SnApp.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <algorithm>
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

void ProgramStartToFirstCutout(benchmark::State& state, const QString& photo)
{
    double cpu = 0;
    for (auto _ : state) {
        const ProgramRun run = runProgramUntil(QStringLiteral(TESSALY_EXECUTABLE), {photo},
                                               "TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT", "first cut-out made");
        state.SetIterationTime(run.secondsToLine);
        if (!run.ok) {
            state.SkipWithError("the program failed");
            break;
        }
        cpu += run.cpuMs;
    }
    state.counters["cpu_ms_whole_run"] = cpu / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

/** The photographs of bench/photos at 1280 x 960, as fetch-photos.sh --convert
 *  leaves them; read before the benchmarks point the folders elsewhere. */
void registerPhotographs()
{
    QString folder = qEnvironmentVariable("TESSALY_PHOTOS");
    if (folder.isEmpty()) {
        const QString cache = qEnvironmentVariable("XDG_CACHE_HOME", QDir::homePath() + QStringLiteral("/.cache"));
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
