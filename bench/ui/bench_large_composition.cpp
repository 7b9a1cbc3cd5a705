// The document's own path for a large composition, in this process: a
// 10000 x 10000 canvas with a photograph as its backdrop, two cut-outs of
// large photographs, a text and a speech bubble, saved as PNG, JPEG and PDF
// (rendered band by band while the event loop turns, then encoded and
// written on a thread), previewed, and asked whether it changed since its
// last save. Each case reports its time and, as the counter turn_ms, the
// longest the event loop went without a turn meanwhile. The photographs are
// drawn from a seed (TESSALY_BENCH_SEED, 7 unless given): gradients, soft
// shapes and grain, as a photograph costs.
//
// The same composition made by the program in a real window, from its keys,
// is measured by bench_composition_saves.

#include "document/BlingObject.h"
#include "items/Backdrop.h"
#include "items/BlingItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "support/LargeCanvasView.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGraphicsItem>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>

namespace {

constexpr int kSide = 10000;

unsigned seed()
{
    const QByteArray given = qgetenv("TESSALY_BENCH_SEED");
    return given.isEmpty() ? 7u : given.toUInt();
}

// A photograph's kind of picture, from a seed: soft shapes over gradients, and grain.
QImage photograph(QSize size, unsigned from, bool cutOut)
{
    std::mt19937 random(from);
    QImage image(size, cutOut ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    {
        QPainter painter(&image);
        QLinearGradient ground(0, 0, size.width(), size.height());
        ground.setColorAt(0, QColor::fromHsv(int(random() % 360), 90, 200));
        ground.setColorAt(1, QColor::fromHsv(int(random() % 360), 140, 90));
        painter.fillRect(image.rect(), ground);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        for (int i = 0; i < 60; ++i) {
            const QPointF centre(random() % size.width(), random() % size.height());
            const double r = size.width() * (0.02 + (random() % 100) / 600.0);
            QRadialGradient soft(centre, r);
            const QColor colour = QColor::fromHsv(int(random() % 360), int(random() % 200), int(random() % 256), 200);
            soft.setColorAt(0, colour);
            soft.setColorAt(1, QColor(colour.red(), colour.green(), colour.blue(), 0));
            painter.setBrush(soft);
            painter.drawEllipse(centre, r, r);
        }
    }
    quint32 grain = from * 2654435761u + 1u;
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            grain ^= grain << 13;
            grain ^= grain >> 17;
            grain ^= grain << 5;
            const int g = int(grain & 15) - 8;
            const QRgb p = line[x];
            line[x] = qRgb(std::clamp(qRed(p) + g, 0, 255), std::clamp(qGreen(p) + g, 0, 255),
                           std::clamp(qBlue(p) + g, 0, 255));
        }
    }
    if (!cutOut) return image;
    // The cut-out: an object's outline, soft at its edge, transparent around it.
    QImage mask(size, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath outline;
        const double w = size.width(), h = size.height();
        outline.moveTo(w * 0.5, h * 0.05);
        outline.cubicTo(w * 0.98, h * 0.1, w * 0.9, h * 0.95, w * 0.45, h * 0.97);
        outline.cubicTo(w * 0.02, h * 0.9, w * 0.05, h * 0.2, w * 0.5, h * 0.05);
        painter.fillPath(outline, Qt::black);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.drawImage(0, 0, image);
    }
    return mask;
}

struct LargeComposition : LargeCanvasView {
    QTemporaryDir folder;

    LargeComposition() : LargeCanvasView(kSide)
    {
        const unsigned from = seed();
        controller->setBackdropPixmapSlot(
            QPixmap::fromImage(photograph(QSize(6000, 4000), from, false), Qt::NoFormatConversion),
            QSize(kSide, kSide));
        // Two cut-outs of large photographs, placed as the program places them.
        const QSize cutouts[] = {QSize(8000, 6000), QSize(6000, 8000)};
        for (int i = 0; i < 2; ++i)
            controller->newCutoutItem(
                nullptr, QPixmap::fromImage(photograph(cutouts[i], from + 1 + i, true), Qt::NoFormatConversion));
        auto* text = dynamic_cast<BlingTextItem*>(controller->newTextField());
        if (text) text->setPlainText(QStringLiteral("Summer by the lake"));
        auto* bubble = dynamic_cast<BlingTextItem*>(controller->newSpeechBubble());
        if (bubble) {
            bubble->setPlainText(QStringLiteral("What a day!"));
            bubble->graphicsItem()->setPos(6000, 1500);
        }
        settle();
    }
};

// The longest the event loop went without a turn while it was watched.
class TurnWatch {
public:
    TurnWatch()
    {
        QObject::connect(&m_tick, &QTimer::timeout, &m_tick,
                         [this] { m_longest = std::max(m_longest, m_clock.restart()); });
        m_clock.start();
        m_tick.start(0);
    }
    qint64 longest() { return std::max(m_longest, m_clock.elapsed()); }

private:
    QTimer m_tick;
    QElapsedTimer m_clock;
    qint64 m_longest = 0;
};

LargeComposition& composition()
{
    static LargeComposition* made = new LargeComposition;
    return *made;
}

void BM_Save(benchmark::State& state, const char* suffix)
{
    LargeComposition& c = composition();
    const QString name = c.folder.filePath(QStringLiteral("composition.") + QLatin1String(suffix));
    qint64 turn = 0;
    for (auto _ : state) {
        TurnWatch watch;
        QString why;
        const auto outcome = BlingObject::instance()->saveComposition(
            c.view.get(), QStringLiteral("Saving"), name, QLatin1String(suffix) == QLatin1String("pdf"), &why);
        turn = std::max(turn, watch.longest());
        if (outcome != workwithprogress::Outcome::Done) state.SkipWithError(why.toStdString().c_str());
    }
    state.counters["turn_ms"] = double(turn);
}

// The preview's render (the composition changed before each), and the
// unsaved-changes test after a change, each in the steps of its wait.
void BM_PreviewAndCheck(benchmark::State& state, bool preview)
{
    LargeComposition& c = composition();
    QGraphicsItem* moved = BlingItem::allItems().constFirst()->graphicsItem();
    // The unsaved-changes test compares a render with the last save's: one
    // of the composition as it stands is taken first.
    if (!preview) BlingObject::instance()->markUnmodified();
    qint64 turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The window shows the change before the output begins, as it does
        // when the user makes it.
        moved->moveBy(1, 0);
        c.settle();
        state.ResumeTiming();
        TurnWatch watch;
        if (preview)
            benchmark::DoNotOptimize(
                BlingObject::instance()->renderWithProgress(c.view.get(), QStringLiteral("Preview")));
        else
            benchmark::DoNotOptimize(BlingObject::instance()->isModified());
        turn = std::max(turn, watch.longest());
    }
    state.counters["turn_ms"] = double(turn);
}

// Saves of the composition as it stands, one after the other as a user saves
// again, with a text being edited (its cursor blinking between the saves) or
// not. Counter renders: how many renders of the scene the saves made (the
// first save's render is every later one's picture: neither a text's cursor
// nor its focus, taken by a save's progress and given back, makes a save
// render again).
void BM_SavesWithATextBeingEdited(benchmark::State& state, bool editing)
{
    LargeComposition& c = composition();
    TextFieldItem* text = nullptr;
    for (BlingItem* item : BlingItem::allItems())
        if (auto* field = dynamic_cast<TextFieldItem*>(item); field && !dynamic_cast<SpeechBubbleItem*>(item))
            text = field;
    if (!text) {
        state.SkipWithError("no text");
        return;
    }
    c.view->activateWindow();
    if (editing) {
        text->startEditing();
    } else {
        text->setSelected(true);
        text->setSelected(false);
    }
    c.settle();
    const QString name = c.folder.filePath(QStringLiteral("edited.jpg"));
    int renders = 0;
    QObject counting;
    QObject::connect(BlingObject::instance(), &BlingObject::aboutToRender, &counting, [&renders] { ++renders; });
    // A change first: the first save renders.
    text->moveBy(1, 0);
    c.settle();
    qint64 turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The cursor blinks a few times between the saves.
        QElapsedTimer between;
        between.start();
        while (between.elapsed() < 1200) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        state.ResumeTiming();
        TurnWatch watch;
        QString why;
        const auto outcome = BlingObject::instance()->saveComposition(c.view.get(), QStringLiteral("Saving"), name,
                                                                      false, &why);
        turn = std::max(turn, watch.longest());
        if (outcome != workwithprogress::Outcome::Done) state.SkipWithError(why.toStdString().c_str());
    }
    state.counters["renders"] = double(renders);
    state.counters["turn_ms"] = double(turn);
    state.counters["editing"] = editing && text->isEditing() ? 1 : 0;
}

// The whole render at once (no turn of the event loop), as a small canvas's
// unsaved-changes test makes it.
void BM_RenderAtOnce(benchmark::State& state)
{
    composition();
    for (auto _ : state) benchmark::DoNotOptimize(BlingObject::instance()->renderComposition());
}

}  // namespace

// The composition is made in the first case's first run.
BENCHMARK_CAPTURE(BM_Save, Png, "png")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Save, Jpeg, "jpg")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_Save, Pdf, "pdf")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_PreviewAndCheck, Preview, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_PreviewAndCheck, UnsavedCheck, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_RenderAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK_CAPTURE(BM_SavesWithATextBeingEdited, NotEditing, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SavesWithATextBeingEdited, Editing, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
