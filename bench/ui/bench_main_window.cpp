// The whole program's main window on a 1280 x 960 photograph, offscreen.
//   WindowWithPhotoAnalysed: the main window made and a photograph opened and
//     analysed, until the engine is idle (in process).
//   ProgramStartWithPhotoAnalysed: the built program started with a
//     photograph on its command line, until the photograph is analysed and
//     the window is on screen.
//   FinishToItemShown: "Finish" of a marked cut-out until its item is on the
//     composition and painted.
//   EditBackToMaskingTab: a finished cut-out reopened until the masking tab
//     shows it and the engine is idle.
//   PeakMemory: three finished cut-outs on a 2400 x 1800 composition; the
//     process's peak resident size is reported (counter peak_MB).
// Every benchmark also reports the process's CPU time per iteration
// (counter cpu_ms: all threads, the engine's workers included).

#include "support/TemporaryHome.h"
#include "engine/SelectionCommands.h"
#include "engine/ZorvecThread.h"
#include "items/ImageItem.h"
#include "mainwindow/SnMainWindow.h"
#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "prompt/Prompt.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "shell/SnApp.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <sys/resource.h>

namespace {

double processCpuMs(int who = RUSAGE_SELF)
{
    rusage usage{};
    getrusage(who, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

// A photograph with texture and a few objects, like a real one.
QImage photograph()
{
    QImage image(1280, 960, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = (x * 7 + y * 13 + (x * y) % 17) % 23;
            row[x] = qRgb(150 + n, 170 + (x / 40) % 20, 190 - y / 12);
        }
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(180, 40, 30));
    painter.drawEllipse(QRect(380, 260, 520, 440));
    painter.setBrush(QColor(40, 120, 50));
    painter.drawRect(QRect(560, 380, 160, 200));
    return image;
}

QString photographFile()
{
    static const QString name = [] {
        const QString path = pointFoldersAtTemporaryHome() + "/photo_1280x960.png";
        photograph().save(path);
        return path;
    }();
    return name;
}

// Discards what a question offers to save; otherwise takes the default.
class DefaultPrompt : public Prompt {
public:
    PromptAnswer message(const PromptMessage& request) override
    {
        PromptAnswer answer;
        if (request.buttons & QMessageBox::Discard)
            answer.button = QMessageBox::Discard;
        else
            answer.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
        return answer;
    }
    QString openFileName(PromptFileRequest&) override { return {}; }
    QString saveFileName(PromptFileRequest&) override { return {}; }
    QColor colour(const QColor&, QWidget*, const QString&, QColorDialog::ColorDialogOptions) override { return {}; }
    bool print(QPrinter&, QWidget*, const PromptPrintRequest&) override { return false; }
    int exec(QDialog&) override { return 0; }
};

// Installs the prompt for a benchmark's whole scope, its window's close included.
struct PromptScope {
    DefaultPrompt prompt;
    PromptScope() { Prompt::install(&prompt); }
    ~PromptScope() { Prompt::install(nullptr); }
};

void waitFor(const std::function<bool()>& condition)
{
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QThread::usleep(200);
    }
}

bool engineIdle(SnMainWindow* window)
{
    ZorvecThread* thread = window->engineThread();
    return !thread || (!thread->isBusy() && thread->queueLength() == 0);
}

// One main window for a benchmark; closed and torn down as the program does.
class Session {
public:
    Session()
    {
        theme::initResources();
        window = new SnMainWindow;
    }
    ~Session()
    {
        if (window) {
            window->close();
            waitFor([this] { return !window; });
        }
        delete GmModel::current();
        ItemController::destroyInstance();
    }
    void open(const QImage& picture)
    {
        GmModel::instance()->setImage(new SnSourceImage(picture, QStringLiteral("photo.png")), nullptr, 1);
        window->switchToMaskingTab();
        waitFor([this] { return engineIdle(window); });
    }
    void markGround()
    {
        GmModel* model = GmModel::instance();
        const QSize size = model->workingSize();
        QImage stroke(QSize(size.width(), size.height() / 8), QImage::Format_Indexed8);
        stroke.setColorCount(9);
        stroke.fill(1);
        stroke.setOffset(QPoint(0, 0));
        window->engineThread()->submit(new ZvCmdSelect(model, stroke, 15, 4, 0, false));
        waitFor([this] { return engineIdle(window); });
    }
    int cutoutCount() const
    {
        int n = 0;
        for (QGraphicsItem* item : window->blingWidget()->itemScene()->items())
            if (dynamic_cast<CutoutItem*>(item)) ++n;
        return n;
    }
    void finish()
    {
        window->createCutoutItemDone();
        // A new item, or the edited item's new picture, is on the composition.
        waitFor([&] {
            return !window->isFinishPending() && window->imageView()->currentViewTab() == ImageView::BlingTab;
        });
        window->blingWidget()->viewport()->repaint();
    }
    QPointer<SnMainWindow> window;
};

void WindowWithPhotoAnalysed(benchmark::State& state)
{
    PromptScope prompt;
    const QImage picture = photograph();
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        {
            Session session;
            session.open(picture);
            state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
            cpu += processCpuMs() - cpuStart;
        }
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(WindowWithPhotoAnalysed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void ProgramStartWithPhotoAnalysed(benchmark::State& state)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSALY_TEST_CLOSE_WHEN_READY", "1");
    const QString photo = photographFile();
    double cpu = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuMs(RUSAGE_CHILDREN);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setReadChannel(QProcess::StandardError);
        const auto start = std::chrono::steady_clock::now();
        process.start(QStringLiteral(TESSALY_EXECUTABLE), {photo});
        QByteArray said;
        while (!said.contains("ready") && process.waitForReadyRead(60000)) said += process.readAll();
        const auto ready = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(ready - start).count());
        if (!process.waitForFinished(60000) || process.exitCode() != 0 || !said.contains("ready"))
            state.SkipWithError("the program failed");
        cpu += processCpuMs(RUSAGE_CHILDREN) - cpuStart;
    }
    state.counters["cpu_ms_whole_run"] = cpu / double(state.iterations());
}
BENCHMARK(ProgramStartWithPhotoAnalysed)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void FinishToItemShown(benchmark::State& state)
{
    PromptScope prompt;
    const QImage picture = photograph();
    Session session;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        session.open(picture);
        session.markGround();
        state.ResumeTiming();
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        session.finish();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += processCpuMs() - cpuStart;
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(FinishToItemShown)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void EditBackToMaskingTab(benchmark::State& state)
{
    PromptScope prompt;
    const QImage picture = photograph();
    Session session;
    session.open(picture);
    session.markGround();
    session.finish();
    double cpu = 0;
    for (auto _ : state) {
        CutoutItem* item = nullptr;
        for (QGraphicsItem* i : session.window->blingWidget()->itemScene()->items())
            if ((item = dynamic_cast<CutoutItem*>(i))) break;
        const double cpuStart = processCpuMs();
        const auto start = std::chrono::steady_clock::now();
        session.window->editCutoutItem(item->savedState());
        waitFor([&] {
            return session.window->imageView()->currentViewTab() == ImageView::CutOutTab &&
                   engineIdle(session.window);
        });
        session.window->imageView()->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        cpu += processCpuMs() - cpuStart;
        state.PauseTiming();
        session.finish();
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(state.iterations());
}
BENCHMARK(EditBackToMaskingTab)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void PeakMemory(benchmark::State& state)
{
    PromptScope prompt;
    const QImage picture = photograph();
    for (auto _ : state) {
        Session session;
        ItemController::instance()->setCanvasSize(QSize(2400, 1800));
        for (int i = 0; i < 3; ++i) {
            session.open(picture);
            session.markGround();
            session.finish();
        }
        // Let the final-image worker compose the picture once.
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        state.counters["peak_MB"] = double(usage.ru_maxrss) / 1024.0;
        state.counters["cutouts"] = session.cutoutCount();
    }
}
BENCHMARK(PeakMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
