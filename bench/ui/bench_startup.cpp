// Start-up speed of the program and the cost of one log line.
//   ProgramStartToShownWindow: the built program as a child process, from its
//     start to its first window on screen (offscreen).
//   SnAppInit: the application object's start-up, in process.
//   InitToShownWindow: start-up, main window and its first exposure, in process.
//   LogLine: one line through logStream()/logEndLine().

#include "support/TemporaryHome.h"
#include "log/Log.h"
#include "shell/SnApp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>

namespace {

void ProgramStartToShownWindow(benchmark::State& state)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setReadChannel(QProcess::StandardError);
        const auto start = std::chrono::steady_clock::now();
        process.start(QStringLiteral(TESSALY_EXECUTABLE), {});
        QByteArray said;
        while (!said.contains("window shown") && process.waitForReadyRead(30000)) said += process.readAll();
        const auto shown = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(shown - start).count());
        if (!process.waitForFinished(30000) || process.exitCode() != 0 || !said.contains("window shown"))
            state.SkipWithError("the program failed");
    }
}
BENCHMARK(ProgramStartToShownWindow)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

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
    pointFoldersAtTemporaryHome();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
