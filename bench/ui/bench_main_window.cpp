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
//   StrokeReleaseToPainted/<tool>/<width>: a stroke of each select tool
//     through the masking canvas's own mouse events, from the release until
//     the engine is idle (the selection and the new cut-out made) and the
//     canvas has painted the result; on a 1280 x 960 and a 4000 x 3000
//     photograph.
//   DropToFirstOutlines: a 4000 x 3000 photograph handed over as a drop does
//     (it keeps its size, and is analysed at a quarter of it) until its
//     analysis is done and the masking canvas has painted its first outlines;
//     the longest the event loop held meanwhile (counter stall_ms).
//   PeakMemory: three finished cut-outs on a 2400 x 1800 composition; the
//     process's peak resident size is reported (counter peak_MB).
//   SaveLargeComposition/<format>: "Save As" of an 8000 x 6000 composition
//     holding a cut-out of a 12000 x 9000 photograph drawn over the whole
//     canvas, as PNG (0), JPEG (1) or PDF (2), from the main window's slot
//     until the file is written; the longest the event loop held meanwhile
//     (counter stall_ms), and the turns it took (turns).
//   PeakMemoryLargePhotograph/<way>: a 4000 x 3000 photograph, three finished
//     cut-outs on a 4000 x 3000 composition, the picture saved as PNG and one
//     cut-out edited again; the peak resident size (peak_MB) and the resident
//     size after each step (rss_*_MB), to see where the memory goes. way 0
//     opens the photograph from a PNG file, as File > Open does (the
//     photograph is held at 1280 x 960); way 1 hands it over as a drop does
//     (it keeps its size).
// Every benchmark also reports the process's CPU time per iteration
// (counter cpu_ms: all threads, the engine's workers included).

#include "canvas/GmZoomWidget.h"
#include "files/FileHandler.h"
#include "import/NamedImage.h"
#include "items/ImageItem.h"
#include "mainwindow/SnMainWindow.h"
#include "model/GmModel.h"
#include "model/SelectionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecThread.h"
#include "prompt/Prompt.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "shell/SnApp.h"
#include "support/ProgramRun.h"
#include "support/TemporaryHome.h"
#include "theme/Theme.h"
#include "tools/BrushingTool.h"
#include "tools/SelectTools.h"
#include "windows/ImageView.h"
#include "windows/SnWorkspace.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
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
QImage photograph(int width = 1280, int height = 960)
{
    QImage image(width, height, QImage::Format_ARGB32);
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
    painter.scale(width / 1280.0, height / 960.0);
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
    QString saveFileName(PromptFileRequest&) override { return saveAs; }
    QColor colour(const QColor&, QWidget*, const QString&, QColorDialog::ColorDialogOptions) override { return {}; }
    bool print(QPrinter&, QWidget*, const PromptPrintRequest&) override { return false; }
    int exec(QDialog&) override { return 0; }
    QString saveAs;  // what a save dialog answers (empty: cancelled)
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
        waitFor(
            [&] { return !window->isFinishPending() && window->imageView()->currentViewTab() == ImageView::BlingTab; });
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
    const QString photo = photographFile();
    double cpu = 0;
    for (auto _ : state) {
        const ProgramRun run = runProgramUntil(QStringLiteral(TESSALY_EXECUTABLE), {photo},
                                               "TESSALY_TEST_CLOSE_WHEN_READY", "ready");
        state.SetIterationTime(run.secondsToLine);
        if (!run.ok) state.SkipWithError("the program failed");
        cpu += run.cpuMs;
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
            return session.window->imageView()->currentViewTab() == ImageView::CutOutTab && engineIdle(session.window);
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

/** A mouse event of the left button at a point of the canvas. */
void sendMouse(QWidget* canvas, QEvent::Type type, QPointF at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, canvas->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(canvas, &event);
}

enum SelectToolKind { EraseTool, FloodEraseTool, BlendTool, RestoreTool };

void StrokeReleaseToPainted(benchmark::State& state)
{
    PromptScope prompt;
    const int width = int(state.range(1));
    const QImage picture = photograph(width, width * 3 / 4);
    Session session;
    session.window->resize(1400, 1000);
    session.window->show();
    session.open(picture);
    waitFor([&] { return session.window->windowHandle() && session.window->windowHandle()->isExposed(); });
    GmZoomWidget* canvas = session.window->imageView()->workspace()->canvas();
    const QRectF photo = canvas->imageRect();
    BrushingTool::setBrushSize(std::max(8, width / 60));
    auto dragFrom = [&](int i) {
        // A short drag across the red object's edge, a little further on each time.
        const QPointF start = photo.topLeft() +
                              QPointF(photo.width() * (0.30 + 0.02 * (i % 10)), photo.height() * 0.45);
        sendMouse(canvas, QEvent::MouseButtonPress, start);
        for (int k = 1; k <= 20; ++k)
            sendMouse(canvas, QEvent::MouseMove, start + QPointF(photo.width() * 0.01 * k, photo.height() * 0.004 * k));
        return start + QPointF(photo.width() * 0.2, photo.height() * 0.08);
    };
    if (state.range(0) == BlendTool || state.range(0) == RestoreTool) {
        // Blend and Restore work on marks: an Erase stroke along the same way first.
        if (!session.window->eraseTool()->installSlot()) {
            state.SkipWithError("no Erase tool");
            return;
        }
        BrushingTool::setBrushSize(std::max(8, width / 20));
        sendMouse(canvas, QEvent::MouseButtonRelease, dragFrom(5));
        waitFor([&] { return engineIdle(session.window); });
        BrushingTool::setBrushSize(std::max(8, width / 60));
    }
    GmTool* tool = nullptr;
    switch (state.range(0)) {
    case EraseTool: tool = session.window->eraseTool(); break;
    case FloodEraseTool: tool = session.window->floodEraseTool(); break;
    case BlendTool: tool = session.window->blendTool(); break;
    default: tool = session.window->restoreTool(); break;
    }
    if (!tool || !tool->installSlot() || photo.isEmpty()) {
        state.SkipWithError("no tool or no photograph on the canvas");
        return;
    }
    double cpu = 0;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QPointF end = dragFrom(i);
        QCoreApplication::processEvents();
        state.ResumeTiming();
        const double cpuStart = processCpuMs();
        const auto begin = std::chrono::steady_clock::now();
        sendMouse(canvas, QEvent::MouseButtonRelease, end);
        waitFor([&] { return engineIdle(session.window); });
        canvas->repaint();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        cpu += processCpuMs() - cpuStart;
        state.PauseTiming();
        // Back to the photograph as it was, so that every stroke does the same work.
        session.window->undoSlot();
        waitFor([&] { return engineIdle(session.window); });
        ++i;
        state.ResumeTiming();
    }
    state.counters["cpu_ms"] = cpu / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(StrokeReleaseToPainted)
    ->ArgNames({"tool", "width"})
    ->ArgsProduct({{EraseTool, FloodEraseTool, BlendTool, RestoreTool}, {1280, 4000}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(8);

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

/** A line of /proc/self/status in megabytes ("VmRSS", "VmHWM"). */
double statusMegabytes(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

void DropToFirstOutlines(benchmark::State& state)
{
    PromptScope prompt;
    const QImage picture = photograph(4000, 3000);
    double longest = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto session = std::make_unique<Session>();
        session->window->show();
        // The longest turn of the event loop, timed by a timer that fires
        // on every turn.
        QElapsedTimer sinceTurn;
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, &turns, [&] {
            longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        state.ResumeTiming();
        sinceTurn.start();
        turns.start(0);
        if (!session->window->fileHandler()->loadImage(NamedImage(picture), FileHandler::NoLostWorkCheck)) {
            state.SkipWithError("the photograph was not taken");
            return;
        }
        session->window->switchToMaskingTab();
        waitFor([&] { return engineIdle(session->window); });
        session->window->imageView()->workspace()->canvas()->repaint();
        state.PauseTiming();
        turns.stop();
        session.reset();
        state.ResumeTiming();
    }
    state.counters["stall_ms"] = longest;
}
BENCHMARK(DropToFirstOutlines)->Unit(benchmark::kMillisecond)->Iterations(3);

enum OpenWay { FromFile, FromDrop };

void PeakMemoryLargePhotograph(benchmark::State& state)
{
    PromptScope prompt;
    QTemporaryDir folder;
    prompt.prompt.saveAs = folder.filePath(QStringLiteral("picture.png"));
    const QString photoFile = folder.filePath(QStringLiteral("photo_4000x3000.png"));
    const OpenWay way = OpenWay(state.range(0));
    {
        // The file is written before the first measure, its pixels freed.
        const QImage picture = photograph(4000, 3000);
        if (way == FromFile && !picture.save(photoFile)) {
            state.SkipWithError("the photograph could not be written");
            return;
        }
    }
    const QImage picture = way == FromDrop ? photograph(4000, 3000) : QImage();
    auto settle = [] {
        QElapsedTimer wait;
        wait.start();
        while (wait.elapsed() < 1500) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    };
    for (auto _ : state) {
        // The peak counts from here: an earlier benchmark's peak is forgotten.
        QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
        if (clearRefs.open(QIODevice::WriteOnly)) clearRefs.write("5");
        clearRefs.close();
        state.counters["rss_start_MB"] = statusMegabytes("VmRSS:");
        Session session;
        ItemController::instance()->setCanvasSize(QSize(4000, 3000));
        for (int i = 0; i < 3; ++i) {
            const bool opened = way == FromFile ? session.window->fileHandler()->loadImage(photoFile)
                                                : session.window->fileHandler()->loadImage(
                                                      NamedImage(picture), FileHandler::NoLostWorkCheck);
            if (!opened) {
                state.SkipWithError("the photograph was not opened");
                return;
            }
            session.window->switchToMaskingTab();
            waitFor([&] { return engineIdle(session.window); });
            if (i == 0) state.counters["rss_opened_MB"] = statusMegabytes("VmRSS:");
            session.markGround();
            session.finish();
            state.counters["rss_cutout" + std::to_string(i + 1) + "_MB"] = statusMegabytes("VmRSS:");
        }
        settle();  // the final-image worker composes the picture
        state.counters["rss_composed_MB"] = statusMegabytes("VmRSS:");
        if (!session.window->fileSaveAsSlot() || !QFile::exists(prompt.prompt.saveAs)) {
            state.SkipWithError("the picture was not saved");
            break;
        }
        state.counters["rss_saved_MB"] = statusMegabytes("VmRSS:");
        CutoutItem* item = nullptr;
        for (QGraphicsItem* i : session.window->blingWidget()->itemScene()->items())
            if ((item = dynamic_cast<CutoutItem*>(i))) break;
        session.window->editCutoutItem(item->savedState());
        waitFor([&] {
            return session.window->imageView()->currentViewTab() == ImageView::CutOutTab && engineIdle(session.window);
        });
        session.markGround();
        session.finish();
        settle();
        state.counters["rss_edited_MB"] = statusMegabytes("VmRSS:");
        state.counters["peak_MB"] = statusMegabytes("VmHWM:");
        state.counters["cutouts"] = session.cutoutCount();
    }
}
BENCHMARK(PeakMemoryLargePhotograph)
    ->ArgName("way")
    ->Arg(FromFile)
    ->Arg(FromDrop)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// A picture of a cut-out: a shape over transparency, with a gradient inside.
QPixmap cutoutPicture(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, QColor(30, 80, 160));
    gradient.setColorAt(1, QColor(230, 190, 90));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(QRectF(width * 0.05, height * 0.05, width * 0.9, height * 0.9));
    painter.end();
    return QPixmap::fromImage(std::move(image), Qt::NoFormatConversion);
}

void SaveLargeComposition(benchmark::State& state)
{
    static const char* const suffixes[] = {"png", "jpg", "pdf"};
    const char* suffix = suffixes[state.range(0)];
    PromptScope prompt;
    QTemporaryDir folder;
    prompt.prompt.saveAs = folder.filePath(QStringLiteral("picture.") + QLatin1String(suffix));
    Session session;
    session.window->show();
    ItemController::instance()->setCanvasSize(QSize(8000, 6000));
    auto* item = new CutoutItem(session.window->blingWidget()->itemScene(), cutoutPicture(12000, 9000), nullptr);
    item->setTransform(QTransform::fromScale(8000.0 / 12000.0, 8000.0 / 12000.0));
    item->setPos(0, 0);
    QCoreApplication::processEvents();
    double longest = 0;
    int turnCount = 0;
    for (auto _ : state) {
        QElapsedTimer sinceTurn;
        QTimer turns;
        QObject::connect(&turns, &QTimer::timeout, &turns, [&] {
            longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
            ++turnCount;
        });
        sinceTurn.start();
        turns.start(0);
        const bool saved = session.window->fileSaveAsSlot();
        longest = std::max(longest, double(sinceTurn.nsecsElapsed()) / 1e6);
        turns.stop();
        if (!saved || !QFile::exists(prompt.prompt.saveAs)) {
            state.SkipWithError("the picture was not saved");
            break;
        }
        state.PauseTiming();
        QFile::remove(prompt.prompt.saveAs);
        // Something to save again.
        item->setPos(item->pos().x() + 1, 0);
        state.ResumeTiming();
    }
    state.counters["stall_ms"] = longest;
    state.counters["turns"] = double(turnCount) / double(std::max<int64_t>(state.iterations(), 1));
}
BENCHMARK(SaveLargeComposition)
    ->ArgName("format")
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
