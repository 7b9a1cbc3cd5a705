// The final-image worker, the highlight spots and the scene render.

#include "CompositionTestSupport.h"
#include "document/BlingObject.h"
#include "document/FinalImageAssembler.h"
#include "pipeline/Highlight.h"
#include "pipeline/ProcessorFinalImage.h"

#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QPainter>
#include <QSignalSpy>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <atomic>

namespace {

struct WorkerRun {
    int started = 0;
    int done = 0;
    QImage image;
    QByteArray bytes;
};

WorkerRun runJob(const FinalImageJob& job)
{
    ProcessorFinalImage worker;
    WorkerRun run;
    QObject listening;
    QObject::connect(&worker, &ProcessorFinalImage::started, &listening, [&] { ++run.started; });
    QObject::connect(&worker, &ProcessorFinalImage::finalImageDone, &listening,
                     [&](const QImage& image, const QByteArray& bytes) {
                         ++run.done;
                         run.image = image;
                         run.bytes = bytes;
                     });
    worker.setJob(job);
    worker.start();
    worker.wait();
    QCoreApplication::processEvents();
    return run;
}

}  // namespace

TEST(FinalImageWorker, JobWithoutLayersGivesTheCanvasColour)
{
    FinalImageJob job;
    job.canvas = QRect(0, 0, 64, 48);
    const WorkerRun run = runJob(job);
    EXPECT_EQ(run.started, 1);
    ASSERT_EQ(run.done, 1);
    ASSERT_EQ(run.image.size(), QSize(64, 48));
    ASSERT_GE(run.bytes.size(), 2);
    EXPECT_EQ(uchar(run.bytes[0]), 0xFF);  // a JPEG's start-of-image marker
    EXPECT_EQ(uchar(run.bytes[1]), 0xD8);
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) ASSERT_TRUE(nearColour(run.image.pixel(x, y), qRgb(0, 0, 19), 3)) << x << "," << y;
}

TEST(FinalImageWorker, EmptyCanvasReportsNothing)
{
    for (QRect canvas : {QRect(), QRect(0, 0, 0, 10), QRect(5, 5, 10, 0)}) {
        FinalImageJob job;
        job.canvas = canvas;
        job.cutout = QImage(10, 10, QImage::Format_ARGB32);
        const WorkerRun run = runJob(job);
        EXPECT_EQ(run.started, 0);
        EXPECT_EQ(run.done, 0);
    }
}

TEST(FinalImageWorker, DrawsTheLayersInOrderAndSharpensAndBlurs)
{
    FinalImageJob job;
    job.canvas = QRect(0, 0, 120, 80);
    job.maxFileSizeKB = 400;  // large enough for a faithful encoding
    job.backdrop = QImage(120, 80, QImage::Format_ARGB32);
    job.backdrop.fill(qRgb(200, 200, 200));
    job.cutout = QImage(40, 40, QImage::Format_ARGB32);
    job.cutout.fill(qRgb(220, 30, 30));
    job.cutoutPos = QPoint(10, 20);
    job.text = QImage(20, 20, QImage::Format_ARGB32);
    job.text.fill(qRgb(20, 30, 220));
    job.textPos = QPoint(20, 30);  // over the cut-out
    job.sharpen = 2;
    job.compressBackground = 3;
    const WorkerRun run = runJob(job);
    ASSERT_EQ(run.done, 1);
    EXPECT_TRUE(nearColour(run.image.pixel(100, 10), qRgb(200, 200, 200), 8));
    EXPECT_TRUE(nearColour(run.image.pixel(15, 25), qRgb(220, 30, 30), 12));
    EXPECT_TRUE(nearColour(run.image.pixel(30, 40), qRgb(20, 30, 220), 12));
}

TEST(FinalImageWorker, AbortedRunReportsNoResult)
{
    FinalImageJob job;
    job.canvas = QRect(0, 0, 2000, 1500);
    job.backdrop = QImage(2000, 1500, QImage::Format_ARGB32);
    job.backdrop.fill(qRgb(10, 200, 10));
    job.compressBackground = 60;  // a long blur to abort
    HeldEncodes held;             // and, should the blur be over, an encode held until the abort
    ProcessorFinalImage worker;
    int done = 0;
    QObject listening;
    QObject::connect(&worker, &ProcessorFinalImage::finalImageDone, &listening, [&] { ++done; });
    QSignalSpy started(&worker, &ProcessorFinalImage::started);
    worker.setJob(job);
    worker.start();
    ASSERT_TRUE(waitUntil([&] { return started.count() == 1; }));
    worker.abort();
    ASSERT_TRUE(waitForThread(worker));
    QCoreApplication::processEvents();
    EXPECT_EQ(done, 0);
}

// An abort while the canvas is filled and drawn is heard before the next band
// of rows: the program's end, which joins the worker, waits a band at most
// (a canvas of a hundred megapixels takes seconds on a busy machine).
TEST(FinalImageWorker, AnAbortWhileTheCanvasIsDrawnIsHeardBeforeTheNextBand)
{
    FinalImageJob job;
    job.canvas = QRect(0, 0, 4000, 3000);
    job.backdrop = QImage(4000, 3000, QImage::Format_RGB32);
    job.backdrop.fill(qRgb(10, 200, 10));
    for (const int abortAt : {2, 5}) {  // while the canvas is filled, and while the backdrop is drawn
        SCOPED_TRACE(abortAt);
        ProcessorFinalImage worker;
        int done = 0;
        QObject listening;
        QObject::connect(&worker, &ProcessorFinalImage::finalImageDone, &listening, [&] { ++done; });
        std::atomic<int> bands{0};
        ProcessorFinalImage::setBandHook([&] {
            if (++bands == abortAt) worker.abort();
        });
        worker.setJob(job);
        worker.start();
        ASSERT_TRUE(waitForThread(worker));
        ProcessorFinalImage::setBandHook({});
        EXPECT_EQ(bands.load(), abortAt) << "bands begun: the abort was not heard before the next";
        QCoreApplication::processEvents();
        EXPECT_EQ(done, 0);
    }
}

TEST(Highlight, SpotRevealsTheHighlitPictureAroundItsCentreWhereTheCutoutIsOpaque)
{
    QImage cutout(100, 100, QImage::Format_ARGB32);
    cutout.fill(qRgb(200, 0, 0));
    for (int y = 52; y < 100; ++y)
        for (int x = 0; x < 100; ++x) cutout.setPixel(x, y, qRgba(0, 0, 0, 0));  // transparent below the centre
    QImage highlit(100, 100, QImage::Format_ARGB32);
    highlit.fill(qRgb(0, 0, 250));

    const QImage result = applyHighlightPoints(cutout, {HighlightPoint{QPointF(50, 50), 10, 255}}, highlit);
    ASSERT_EQ(result.size(), cutout.size());
    // Full at the centre (the pixel's middle lies 0.7 from it).
    const QRgb centre = result.pixel(50, 50);
    EXPECT_GE(qBlue(centre), 225);
    EXPECT_LE(qRed(centre), 25);
    EXPECT_EQ(qAlpha(centre), 255);
    // Nothing at distance 10 and beyond.
    for (QPoint p : {QPoint(60, 50), QPoint(39, 50), QPoint(50, 39), QPoint(70, 30), QPoint(0, 0)})
        EXPECT_EQ(result.pixel(p), cutout.pixel(p)) << p.x() << "," << p.y();
    // Where the cut-out is transparent it stays so.
    for (QPoint p : {QPoint(50, 52), QPoint(50, 55), QPoint(45, 58)}) EXPECT_EQ(qAlpha(result.pixel(p)), 0);

    // Semi-transparent pixels away from the spot keep their exact values.
    QImage soft = cutout;
    soft.setPixel(5, 5, qRgba(201, 77, 3, 100));
    EXPECT_EQ(applyHighlightPoints(soft, {HighlightPoint{QPointF(50, 50), 10, 255}}, highlit).pixel(5, 5),
              qRgba(201, 77, 3, 100));

    // Without a highlit picture, without points, or with spots off the
    // picture, the cut-out is unchanged.
    EXPECT_EQ(applyHighlightPoints(cutout, {HighlightPoint{QPointF(50, 50), 10, 255}}, QImage()), cutout);
    EXPECT_EQ(applyHighlightPoints(cutout, {}, highlit), cutout);
    EXPECT_EQ(applyHighlightPoints(cutout, {HighlightPoint{QPointF(500, 50), 10, 255}}, highlit), cutout);

    // Two spots: each reveals around its own centre.
    const QImage two = applyHighlightPoints(
        cutout, {HighlightPoint{QPointF(20, 20), 5, 255}, HighlightPoint{QPointF(80, 30), 5, 255}}, highlit);
    EXPECT_GE(qBlue(two.pixel(20, 20)), 200);
    EXPECT_GE(qBlue(two.pixel(80, 30)), 200);
    EXPECT_EQ(two.pixel(50, 25), cutout.pixel(50, 25));
    EXPECT_TRUE(applyHighlightPoints(QImage(), {}, QImage()).isNull());
}

TEST(Highlight, SpotStrengthSetsTheOpacityAtTheCentre)
{
    QImage mask(40, 40, QImage::Format_RGB32);
    for (int strength : {255, 128, 40}) {
        mask.fill(0);
        QPainter painter(&mask);
        paintHighlightPoint(painter, HighlightPoint{QPointF(20, 20), 8, strength});
        painter.end();
        EXPECT_NEAR(qRed(mask.pixel(20, 20)), strength * 0.93, 6) << strength;
        EXPECT_EQ(qRed(mask.pixel(30, 20)), 0);
    }
}

class SceneRender : public testing::Test {
protected:
    void SetUp() override
    {
        document.setScene(&scene);
        document.setCanvasRect(QRect(10, 20, 200, 100));
        item = scene.addRect(QRectF(50, 60, 40, 30), QPen(Qt::NoPen), QBrush(QColor(0, 160, 0)));
        item->setFlag(QGraphicsItem::ItemIsSelectable);
    }

    BlingObject document;
    QGraphicsScene scene;
    QGraphicsRectItem* item = nullptr;
};

TEST_F(SceneRender, RendersTheCanvasRectangleAtCanvasSize)
{
    FinalImageAssembler assembler(&document);
    QSignalSpy done(&assembler, &FinalImageAssembler::done);
    assembler.calculateFinalImage();
    EXPECT_EQ(done.count(), 1);
    const QImage picture = assembler.pixmap().toImage();
    ASSERT_EQ(picture.size(), QSize(200, 100));
    // Scene (50, 60) is picture (40, 40).
    EXPECT_EQ(picture.pixel(40, 40), qRgb(0, 160, 0));
    EXPECT_EQ(picture.pixel(79, 69), qRgb(0, 160, 0));
    EXPECT_EQ(qAlpha(picture.pixel(5, 5)), 0);
}

TEST_F(SceneRender, SelectedItemIsDrawnWithoutOutlineAndStaysSelectedSilently)
{
    item->setSelected(true);
    auto* text = scene.addText(QStringLiteral("hello"));
    text->setTextInteractionFlags(Qt::TextEditorInteraction);
    scene.setFocusItem(text);
    QSignalSpy selection(&scene, &QGraphicsScene::selectionChanged);
    const QImage picture = document.renderComposition().toImage();
    EXPECT_EQ(selection.count(), 0);
    EXPECT_TRUE(item->isSelected());
    EXPECT_FALSE(text->hasFocus());
    // The item's edge shows its own colour, not a selection outline.
    for (QPoint p : {QPoint(40, 40), QPoint(79, 40), QPoint(40, 69), QPoint(60, 69)})
        EXPECT_EQ(picture.pixel(p), qRgb(0, 160, 0)) << p.x() << "," << p.y();
}

// A text being typed is drawn as a plain text, without its cursor or selected
// words, and the typing goes on after the render as it was.
TEST_F(SceneRender, ATextBeingEditedIsDrawnPlainAndKeepsItsEditing)
{
    auto* text = scene.addText(QStringLiteral("hello there"));
    text->setPos(100, 40);
    text->setFlag(QGraphicsItem::ItemIsFocusable);
    const QImage plain = document.renderComposition().toImage();

    text->setTextInteractionFlags(Qt::TextEditorInteraction);
    QTextCursor cursor(text->document());
    cursor.setPosition(2);
    cursor.setPosition(7, QTextCursor::KeepAnchor);
    text->setTextCursor(cursor);
    scene.setFocusItem(text);
    EXPECT_EQ(document.renderComposition().toImage(), plain);
    EXPECT_EQ(text->textInteractionFlags(), Qt::TextEditorInteraction);
    EXPECT_EQ(text->textCursor().anchor(), 2);
    EXPECT_EQ(text->textCursor().position(), 7);
    EXPECT_EQ(scene.focusItem(), text);
}

TEST_F(SceneRender, FreeStandingAssemblerRendersOnceTheEventLoopRuns)
{
    FinalImageAssembler assembler(&document);
    QSignalSpy done(&assembler, &FinalImageAssembler::done);
    EXPECT_TRUE(assembler.pixmap().isNull());
    ASSERT_TRUE(waitUntil([&] { return done.count() == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(done.count(), 1);
    EXPECT_EQ(assembler.pixmap().size(), QSize(200, 100));
}
