// The composition document: restarts of the final-image worker, the saved
// state, the canvas from paper, saving pictures.

#include "CompositionTestSupport.h"
#include "document/BlingObject.h"
#include "document/BlingOutputHandler.h"
#include "document/CompositionHost.h"
#include "pipeline/ProcessorFinalImage.h"
#include "testing/TestEnvironment.h"
#include "timing/PauseTimer.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QImageReader>
#include <QImageWriter>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <gtest/gtest.h>

// Drives a BlingObject through its setters and slots and checks what it emits, renders and writes.
// Changes start a pause, and when it ends a worker builds the final picture on its own thread.
// Tests that follow a worker's run therefore hold the timer, make their changes, fire it by hand
// and wait for the signals. The state tests attach a scene instead and compare the current render
// with the one remembered from the last reset or save. The last two tests turn millimetres into
// canvas pixels and keep file-type boxes in step with their handler. Objects registered with the
// document or with compositionHost are detached again before they die.
TEST(DocumentWorker, BurstOfChangesStartsTheWorkerOnceAfterThePause)
{
    BlingObject document;
    PauseTimer* pause = document.restartTimer();
    EXPECT_EQ(pause->interval(), 500);
    pause->hold();  // the test says when the pause has passed
    QSignalSpy started(&document, &BlingObject::startedImageProcessing);
    QSignalSpy images(&document, &BlingObject::updateImage);
    document.setCanvasRect(QRect(0, 0, 40, 30));
    // Each value differs from the one before it, so none is dropped as equal. Together with the
    // canvas these are changes that all ask for a restart, yet they must share one pause.
    for (int i = 1; i <= 9; ++i) {
        document.setSharpenValue(i);
        // Turning the event loop here gives a start that was queued or set on a zero timer the
        // chance to show itself. Without it the zero counts below would prove little.
        QCoreApplication::processEvents();
    }
    // One pause, from the first change: the later ones do not extend it.
    EXPECT_EQ(pause->startCount(), 1);
    EXPECT_TRUE(document.isRestartPending());
    // Never before the pause has passed.
    EXPECT_FALSE(document.isProcessing());
    EXPECT_EQ(started.count(), 0);
    ASSERT_TRUE(pause->fire());
    ASSERT_TRUE(waitUntil([&] { return images.count() >= 1; }));
    ASSERT_TRUE(waitUntil([&] { return !document.isProcessing(); }));
    // One more turn after the worker is idle: a second start or a second picture still waiting in
    // the event queue would arrive here and spoil the counts of one.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(images.count(), 1);
    EXPECT_EQ(document.finalPixmap().size(), QSize(40, 30));
    EXPECT_FALSE(document.finalBytes().isEmpty());
}

// The reference comes from a second worker, run by hand on the document's own pendingJob(). That
// needs the job to stay available after the document's run, and the encoding to give the same
// bytes for the same job.
TEST(DocumentWorker, FinalPictureIsTheWorkersPictureWithOrWithoutItsEncoding)
{
    // The document keeps the encoding rather than the pixels; what it hands
    // out is the worker's picture as a pixmap all the same, also when the
    // target asks for no encoding.
    QImage cutout(90, 70, QImage::Format_ARGB32);
    // Each channel follows its own pattern, so a swapped channel or a shifted picture shows. At x
    // = 10, y = 5 the pixel is red 30, green 190, blue 50, alpha 45. Red passes 255 from x = 86,
    // where 258 is cut to its low eight bits and becomes 2. Alpha runs from 40 to 109, so the
    // cut-out is translucent throughout.
    for (int y = 0; y < cutout.height(); ++y)
        for (int x = 0; x < cutout.width(); ++x)
            cutout.setPixel(x, y, qRgba(3 * x, 200 - 2 * y, (x * y) % 256, 40 + y));
    // 80 is the target that reset() restores, 2 is a very tight one, and 0 asks for no encoding,
    // which leaves the bytes empty while the picture must still come.
    for (const int targetKB : {80, 2, 0}) {
        SCOPED_TRACE(targetKB);
        BlingObject document;
        document.restartTimer()->hold();
        QSignalSpy images(&document, &BlingObject::updateImage);
        document.setCanvasRect(QRect(0, 0, 160, 120));
        document.setMaxFileSize(targetKB);
        // The 90 by 70 cut-out placed at (30, 20) ends at (120, 90), inside the 160 by 120 canvas,
        // so nothing of it is clipped and there is a margin on all four sides.
        document.cutoutChangedSlot(cutout, QPoint(30, 20));
        ASSERT_TRUE(document.restartTimer()->fire());
        ASSERT_TRUE(waitUntil([&] { return images.count() == 1 && !document.isProcessing(); }));

        ProcessorFinalImage worker;
        QImage picture;
        QByteArray bytes;
        // The context object of the connection lives in this thread, so a signal emitted on the
        // worker's thread is queued and the lambda runs here. The picture and the bytes are then
        // touched by one thread. It is declared after the worker and both results, so it goes
        // first and the connection ends with it.
        QObject listening;
        QObject::connect(&worker, &ProcessorFinalImage::finalImageDone, &listening,
                         [&](const QImage& i, const QByteArray& b) {
                             picture = i;
                             bytes = b;
                         });
        worker.setJob(document.pendingJob());
        worker.start();
        worker.wait();
        // The end of the thread is not yet the arrival of its result: the queued call still needs
        // a turn of this thread's event loop before the picture is set.
        ASSERT_TRUE(waitUntil([&] { return !picture.isNull(); }));
        EXPECT_EQ(document.finalBytes(), bytes);
        EXPECT_EQ(bytes.isEmpty(), targetKB == 0);
        const QImage shown = document.finalPixmap().toImage();
        ASSERT_EQ(shown.size(), QSize(160, 120));
        // The reference takes the same way through a QPixmap as the document's picture. Compared
        // directly, the two could differ in pixel format or in the rounding of premultiplied
        // alpha.
        EXPECT_EQ(shown, QPixmap::fromImage(picture).toImage());
    }
}

TEST(DocumentWorker, EqualValuesRestartNothing)
{
    struct Case {
        const char* name;
        std::function<void(BlingObject&)> set;
    };
    const std::vector<Case> cases = {
        {"canvas", [](BlingObject& d) { d.setCanvasRect(QRect(0, 0, 30, 20)); }},
        {"max size", [](BlingObject& d) { d.setMaxFileSize(50); }},
        {"sharpen", [](BlingObject& d) { d.setSharpenValue(3); }},
        {"blur", [](BlingObject& d) { d.setCompressBackground(2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BlingObject document;
        document.restartTimer()->hold();
        // A canvas of another size than the one in the first case, so that setting 30 by 20 there
        // is a real change. It also gives the other cases a canvas to render.
        document.setCanvasRect(QRect(0, 0, 20, 20));
        QSignalSpy started(&document, &BlingObject::startedImageProcessing);
        // The first setting joins the pause the canvas began, so one firing covers both and the
        // value is part of the finished job before it is set again.
        c.set(document);
        ASSERT_TRUE(document.restartTimer()->fire());
        ASSERT_TRUE(waitUntil([&] { return started.count() == 1 && !document.isProcessing(); }));
        // Taken once the worker is idle, so that a start belonging to the first setting cannot be
        // mistaken for one caused by the second.
        const int starts = document.restartTimer()->startCount();
        c.set(document);  // the same value again
        QCoreApplication::processEvents();
        EXPECT_FALSE(document.isRestartPending());
        EXPECT_EQ(document.restartTimer()->startCount(), starts);
    }
}

// Null pictures from the logo, text and bubbles leave the worker alone, while a null cut-out
// restarts it. The table pins that difference, so a common null check for all inputs would fail
// here.
TEST(DocumentWorker, WhichInputsRestart)
{
    BlingObject document;
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    struct Case {
        const char* name;
        std::function<void()> change;
        bool restarts;
    };
    const std::vector<Case> cases = {
        {"null logo", [&] { document.logoUpdated(QImage(), QPoint(1, 1)); }, false},
        {"null text", [&] { document.textUpdated(QImage(), QPoint(1, 1)); }, false},
        {"null bubbles", [&] { document.speechBubblesUpdated(QImage(), QPoint()); }, false},
        {"background size", [&] { document.setBackgroundImageSize(QSize(5, 5)); }, false},
        {"null cut-out", [&] { document.cutoutChangedSlot(QImage(), QPoint()); }, true},
        {"logo", [&] { document.logoUpdated(picture, QPoint(2, 3)); }, true},
        {"highlights",
         [&] {
             document.highlightPointsChanged({HighlightPoint{QPointF(1, 1), 2, 3}});
         },
         true},
        {"shadow", [&] { document.shadowUpdated(QPixmap::fromImage(picture), QPoint(1, 0)); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the pending restart of the case before. This document has no canvas set; in the
        // test of reset() further down, where there is one, a restart is pending after the reset.
        document.reset();
        ASSERT_FALSE(document.isRestartPending());
        c.change();
        EXPECT_EQ(document.isRestartPending(), c.restarts);
    }
    // The logo and highlight cases were both followed by at least one reset(), so these two lines
    // also show that a reset keeps the logo's position and the highlight points in the job.
    EXPECT_EQ(document.pendingJob().logoPos, QPoint(2, 3));
    EXPECT_EQ(document.pendingJob().highlightPoints.size(), 1);
    document.reset();
}

TEST(DocumentWorker, ChangeWhileTheWorkerRunsAbortsItAndOnlyTheNewestResultArrives)
{
    BlingObject document;
    document.restartTimer()->hold();
    QImage backdrop(200, 150, QImage::Format_ARGB32);
    backdrop.fill(qRgb(50, 60, 70));
    QSignalSpy started(&document, &BlingObject::startedImageProcessing);
    QSignalSpy images(&document, &BlingObject::updateImage);
    auto held = std::make_unique<HeldEncodes>();  // the first job runs until it is aborted
    document.setCanvasRect(QRect(0, 0, 200, 150));
    document.backgroundChanged(QPixmap::fromImage(backdrop));
    document.setCompressBackground(6);
    ASSERT_TRUE(document.restartTimer()->fire());
    // Being started is not enough: the count of begun encodes shows that the worker is inside the
    // held encoding, so the next change meets a job that is really running.
    ASSERT_TRUE(waitUntil([&] { return started.count() == 1 && held->begun.load() == 1; }));
    ASSERT_TRUE(document.isProcessing());
    document.setCompressBackground(1);
    // The running job was aborted and waited for before the new pause began.
    EXPECT_FALSE(document.isProcessing());
    EXPECT_TRUE(document.isRestartPending());
    // Read without a turn of the event loop since the change, so the encoding ended within the
    // call to setCompressBackground() itself.
    EXPECT_EQ(held->ended.load(), 1);
    // The hold has to go before the second firing, since the second job is meant to run to its end
    // and deliver its picture.
    held.reset();
    ASSERT_TRUE(document.restartTimer()->fire());
    ASSERT_TRUE(waitUntil([&] { return images.count() == 1 && !document.isProcessing(); }));
    QCoreApplication::processEvents();
    // Two jobs were started but one picture arrived: the aborted job must not deliver anything,
    // not even late, which is why the event loop was turned once more.
    EXPECT_EQ(started.count(), 2);
    EXPECT_EQ(images.count(), 1);
}

// Destroying the document must stop its worker first, because a result delivered later would have
// no document to go to. The hold is declared before the document, so it is still in force if a
// failed assertion ends the test early.
TEST(DocumentWorker, DocumentGoesWhileItsWorkerRuns)
{
    HeldEncodes held;  // the job runs until it is aborted
    auto document = std::make_unique<BlingObject>();
    document->restartTimer()->hold();
    QImage backdrop(200, 150, QImage::Format_ARGB32);
    backdrop.fill(qRgb(50, 60, 70));
    QSignalSpy started(document.get(), &BlingObject::startedImageProcessing);
    int images = 0;
    QObject counting;
    QObject::connect(document.get(), &BlingObject::updateImage, &counting, [&] { ++images; });
    document->setCanvasRect(QRect(0, 0, 200, 150));
    document->backgroundChanged(QPixmap::fromImage(backdrop));
    document->setCompressBackground(6);
    ASSERT_TRUE(document->restartTimer()->fire());
    ASSERT_TRUE(waitUntil([&] { return started.count() == 1 && held.begun.load() == 1; }));
    ASSERT_TRUE(document->isProcessing());
    // This is the reset of the unique_ptr, which destroys the document, and not
    // BlingObject::reset(), which would keep it.
    document.reset();  // aborts and waits for the worker; nothing arrives afterwards
    EXPECT_EQ(held.ended.load(), 1);
    // A result still queued when the document went would be delivered here and raise the count of
    // images.
    QCoreApplication::processEvents();
    EXPECT_EQ(started.count(), 1);
    EXPECT_EQ(images, 0);
}

TEST(DocumentState, ModifiedFollowsTheRenderAndTheLastSave)
{
    QTemporaryDir folder;
    BlingObject document;
    QGraphicsScene scene;
    document.setScene(&scene);
    document.setCanvasRect(QRect(0, 0, 120, 80));
    auto* item = scene.addRect(QRectF(10, 10, 30, 20), QPen(Qt::NoPen), QBrush(Qt::blue));
    QSignalSpy resets(&document, &BlingObject::blingReset);
    // The render at this point, with the rectangle at its first place, becomes the state that
    // isModified() compares with.
    document.reset();
    EXPECT_EQ(resets.count(), 1);
    EXPECT_FALSE(document.isModified());
    item->setPos(15, 5);
    EXPECT_TRUE(document.isModified());

    const QString png = folder.filePath("picture.png");
    ASSERT_TRUE(document.saveFinalImage(png));
    EXPECT_FALSE(document.isModified());
    QImageReader reader(png);
    EXPECT_EQ(reader.format(), "png");
    EXPECT_EQ(reader.size(), QSize(120, 80));

    // A failed save leaves the composition modified and no file behind.
    item->setPos(0, 0);
    ASSERT_TRUE(document.isModified());
    QFile blocker(folder.filePath("not-a-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Two different failures: the first path needs a folder where a plain file stands, so no file
    // can be created; the second has a suffix that names no picture format.
    for (const QString& name :
         {folder.filePath("not-a-folder/picture.png"), folder.filePath("picture.unknownformat")}) {
        EXPECT_FALSE(document.saveFinalImage(name)) << name.toStdString();
        EXPECT_FALSE(QFile::exists(name));
    }
    EXPECT_TRUE(document.isModified());
    // The list is sorted by name. It holds the blocking file and the picture of the earlier,
    // successful save, so a partly written file under another visible name would show up here as
    // well.
    const QStringList left = QDir(folder.path()).entryList(QDir::Files);
    EXPECT_EQ(left, QStringList({"not-a-folder", "picture.png"}));

    const QString jpeg = folder.filePath("picture.jpg");
    ASSERT_TRUE(document.saveFinalImage(jpeg));
    EXPECT_EQ(QImageReader(jpeg).format(), "jpeg");
    EXPECT_FALSE(document.isModified());

    item->setPos(5, 5);
    ASSERT_TRUE(document.isModified());
    ASSERT_TRUE(document.saveToPDF(folder.filePath("picture.pdf")));
    EXPECT_FALSE(document.isModified());
    // The scene is declared after the document and is destroyed before it, so the document has to
    // let go of it while both exist.
    document.setScene(nullptr);
}

namespace {

// A document that renders a scene of its own on a canvas of the given size,
// with a folder to save into.
struct SceneDocument {
    QTemporaryDir folder;
    BlingObject document;
    QGraphicsScene scene;
    explicit SceneDocument(QSize canvas)
    {
        document.setScene(&scene);
        document.setCanvasRect(QRect(QPoint(0, 0), canvas));
    }
    // The body runs before the members are destroyed. The scene is the last member and so goes
    // first, and the document must not be left pointing to it.
    ~SceneDocument() { document.setScene(nullptr); }
};

}  // namespace

// Two reference points are told apart here. reset() sets both; a save or markUnmodified() moves
// the one isModified() uses and leaves alone the one isAsStarted() uses.
TEST(DocumentState, AsStartedFollowsTheRenderOfTheLastResetAndMarkedChangesCountAsUnmodified)
{
    SceneDocument run(QSize(120, 80));
    BlingObject& document = run.document;
    document.reset();
    EXPECT_TRUE(document.isAsStarted());

    // A change marked unmodified is no longer the start, nor is one saved.
    auto* item = run.scene.addRect(QRectF(10, 10, 30, 20), QPen(Qt::NoPen), QBrush(Qt::blue));
    ASSERT_TRUE(document.isModified());
    document.markUnmodified();
    EXPECT_FALSE(document.isModified());
    EXPECT_FALSE(document.isAsStarted());
    item->setPos(15, 5);
    EXPECT_TRUE(document.isModified());
    ASSERT_TRUE(document.saveFinalImage(run.folder.filePath("picture.png")));
    EXPECT_FALSE(document.isAsStarted());

    // Back to the start, whatever was saved since.
    run.scene.removeItem(item);
    delete item;
    // The empty canvas equals the render of the reset, so this is the start again. It is modified
    // all the same, because the file saved last shows the rectangle at (25, 15).
    EXPECT_TRUE(document.isAsStarted());
    EXPECT_TRUE(document.isModified());
}

// The unsaved-changes test sees a change of one pixel however it comes: made
// just now (before the scene reported it), after a check that found nothing
// changed, or after a render that took the selection away and gave it back;
// and a canvas of another size, whatever it shows.
TEST(DocumentState, ModifiedSeesAChangeOfOnePixel)
{
    SceneDocument run(QSize(300, 200));
    BlingObject& document = run.document;
    QImage picture(300, 200, QImage::Format_RGB32);
    picture.fill(QColor(90, 120, 150));
    auto* item = run.scene.addPixmap(QPixmap::fromImage(picture));
    item->setFlag(QGraphicsItem::ItemIsSelectable);
    document.reset();
    ASSERT_FALSE(document.isModified());
    ASSERT_FALSE(document.isModified());

    struct Change {
        const char* what;
        std::function<void()> make;
        std::function<void()> undo;
    };
    QImage onePixel = picture;
    // The smallest step there is: blue goes from 150 to 151 in one of 60,000 pixels. A comparison
    // by sample, by scaled copy or with a tolerance would miss it.
    onePixel.setPixel(123, 77, qRgb(90, 120, 151));
    // Each undo must bring back exactly the render of the reset, since the next case starts from
    // it. For the dot, the point (10.5, 10.5) lies in the middle of its one-pixel square, and
    // items() lists the topmost item first, so the dot is deleted and not the picture below it.
    const Change changes[] = {
        {"one pixel of a picture", [&] { item->setPixmap(QPixmap::fromImage(onePixel)); },
         [&] { item->setPixmap(QPixmap::fromImage(picture)); }},
        {"a picture moved by a pixel", [&] { item->setPos(1, 0); }, [&] { item->setPos(0, 0); }},
        {"the canvas one pixel wider", [&] { document.setCanvasRect(QRect(0, 0, 301, 200)); },
         [&] { document.setCanvasRect(QRect(0, 0, 300, 200)); }},
        {"a dot over the picture",
         [&] { run.scene.addRect(QRectF(10, 10, 1, 1), QPen(Qt::NoPen), QBrush(QColor(90, 120, 151))); },
         [&] { delete run.scene.items(QPointF(10.5, 10.5)).first(); }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        EXPECT_TRUE(document.isModified());
        EXPECT_FALSE(document.isAsStarted());
        change.undo();
        // Finding the composition unchanged again matters as much as seeing the change: a flag
        // merely set by changes of the scene would stay set here.
        EXPECT_FALSE(document.isModified());
        EXPECT_TRUE(document.isAsStarted());
    }

    // The render takes the selection away and gives it back: that is no
    // change, and a change after it is still seen.
    item->setSelected(true);
    EXPECT_FALSE(document.isModified());
    // The scene reports its changes through the event loop. This turn lets the reports of the
    // render's own deselecting and reselecting arrive, and they must not count as a change either.
    QCoreApplication::processEvents();
    EXPECT_FALSE(document.isModified());
    item->setPixmap(QPixmap::fromImage(onePixel));
    EXPECT_TRUE(document.isModified());
    EXPECT_TRUE(item->isSelected());

    // Saved, then changed in the event loop's own time.
    ASSERT_TRUE(document.saveFinalImage(run.folder.filePath("picture.png")));
    EXPECT_FALSE(document.isModified());
    // The last save holds the picture with the altered pixel, so going back to the original is now
    // the change.
    item->setPixmap(QPixmap::fromImage(picture));
    QCoreApplication::processEvents();
    EXPECT_TRUE(document.isModified());
}

TEST(DocumentState, APngIsCompressedWithoutLossAndAJpegSavedAtQualityNinety)
{
    SceneDocument fixture(QSize(400, 300));
    BlingObject& document = fixture.document;
    QGraphicsScene& scene = fixture.scene;
    QTemporaryDir& folder = fixture.folder;
    scene.addRect(QRectF(40, 30, 200, 120), QPen(Qt::NoPen), QBrush(QColor(200, 40, 30)));
    scene.addEllipse(QRectF(150, 100, 200, 150), QPen(Qt::NoPen), QBrush(QColor(30, 90, 200)));
    const QImage render = document.renderComposition().toImage();

    const QString png = folder.filePath("picture.png");
    ASSERT_TRUE(document.saveFinalImage(png));
    const QImage saved(png);
    // A loaded PNG may come in another pixel format than the render, and images of different
    // formats do not compare as equal, hence the conversion.
    EXPECT_EQ(saved.convertToFormat(render.format()), render);
    // Flat colours compress to a small fraction of the raw pixels.
    EXPECT_LT(QFileInfo(png).size(), render.sizeInBytes() / 10);

    const QString jpeg = folder.filePath("picture.jpg");
    ASSERT_TRUE(document.saveFinalImage(jpeg));
    // The same render is encoded again in memory at quality 90. Equal bytes pin both the quality
    // and the picture that was encoded, which a comparison of lossy pixels could not.
    QByteArray expected;
    QBuffer buffer(&expected);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    ASSERT_TRUE(writer.write(render));
    QFile written(jpeg);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), expected);
}

TEST(DocumentState, ResetEmptiesTheResultAndRestoresTheTargetSize)
{
    BlingObject document;
    document.restartTimer()->hold();
    document.setCanvasRect(QRect(0, 0, 10, 10));
    QSignalSpy images(&document, &BlingObject::updateImage);
    ASSERT_TRUE(document.restartTimer()->fire());
    ASSERT_TRUE(waitUntil([&] { return images.count() == 1; }));
    ASSERT_FALSE(document.finalPixmap().isNull());
    // Moves the target away from its default, so that the 80 found after the reset was really
    // restored.
    document.setMaxFileSize(20);
    document.reset();
    // The second signal came without a turn of the event loop and with the timer held, so it
    // announces the emptied result and is not a picture from the worker.
    EXPECT_EQ(images.count(), 2);
    EXPECT_TRUE(document.finalPixmap().isNull());
    EXPECT_TRUE(document.finalBytes().isEmpty());
    EXPECT_EQ(document.maxFileSizeKB(), 80);
    EXPECT_TRUE(document.isRestartPending());
}

TEST(DocumentState, NewCompositionGivesUpTheCutoutInProgressBeforeClearingItems)
{
    QStringList calls;
    struct Window : CompositionMainWindow {
        QStringList& calls;
        explicit Window(QStringList& c) : calls(c) {}
        QWidget* window() override { return nullptr; }
        void createCutoutItem() override { calls << "create"; }
        void updateActionEnablednessSlot() override { calls << "actions"; }
        void createCutoutItemCancelled() override { calls << "cancel"; }
    } window(calls);
    struct Items : CompositionItemController {
        QStringList& calls;
        explicit Items(QStringList& c) : calls(c) {}
        int removed = 0;
        void createTextField() override {}
        void createSpeechBubble() override {}
        void showCanvasSettings() override {}
        void removeAllItems() override
        {
            ++removed;
            calls << "remove";
        }
        void createCutoutItem(SavedCutoutState*, const QPixmap&) override {}
        bool hasCutoutItem(SavedCutoutState*) override { return false; }
        void replaceCutoutPixmap(SavedCutoutState*, const QPixmap&) override {}
    } items(calls);
    // The host is given pointers to objects on this test's stack, so both are taken back at the
    // end, before they go out of scope.
    compositionHost::setMainWindow(&window);
    compositionHost::setItemController(&items);
    BlingObject document;
    // Cleared first, so that the flag found true afterwards was set by newComposition().
    document.setNewComposition(false);
    document.newComposition();
    EXPECT_TRUE(document.isNewComposition());
    EXPECT_EQ(items.removed, 1);
    // The cut-out being edited is given up while its item still exists.
    EXPECT_EQ(calls, QStringList({"cancel", "remove", "actions"}));
    EXPECT_TRUE(document.isRestartPending());
    compositionHost::setMainWindow(nullptr);
    compositionHost::setItemController(nullptr);
}

TEST(DocumentState, ANewCompositionHasNothingUnsaved)
{
    // The item controller empties the scene, as the real one does.
    struct Items : CompositionItemController {
        QGraphicsScene& scene;
        explicit Items(QGraphicsScene& s) : scene(s) {}
        void createTextField() override {}
        void createSpeechBubble() override {}
        void showCanvasSettings() override {}
        void removeAllItems() override { scene.clear(); }
        void createCutoutItem(SavedCutoutState*, const QPixmap&) override {}
        bool hasCutoutItem(SavedCutoutState*) override { return false; }
        void replaceCutoutPixmap(SavedCutoutState*, const QPixmap&) override {}
    };
    SceneDocument fixture(QSize(120, 80));
    BlingObject& document = fixture.document;
    Items items(fixture.scene);
    compositionHost::setItemController(&items);
    // Takes the empty canvas as the saved state, so the rectangle added in the loop counts as a
    // change.
    document.reset();

    // Saved with an item, or changed since: either way the new, empty
    // composition counts as saved.
    for (bool saved : {true, false}) {
        SCOPED_TRACE(saved ? "saved before" : "changed before");
        fixture.scene.addRect(QRectF(10, 10, 30, 20), QPen(Qt::NoPen), QBrush(Qt::blue));
        ASSERT_TRUE(document.isModified());
        if (saved) {
            ASSERT_TRUE(document.saveFinalImage(fixture.folder.filePath("picture.png")));
        }
        document.newComposition();
        EXPECT_TRUE(fixture.scene.items().isEmpty());
        EXPECT_FALSE(document.isModified());
    }
    compositionHost::setItemController(nullptr);
}

TEST(DocumentPaper, PhysicalSizeAndResolutionGiveTheCanvas)
{
    struct Case {
        int resolution;
        double pixelsPerMM;
        QRect canvas;
    };
    // Each step up in resolution halves the pixels per millimetre, starting from 12 at 0, and -1
    // doubles them to 24. For 200 by 100 mm, resolution 1 gives 6 pixels per millimetre and so
    // 1200 by 600 pixels.
    for (const Case& c : {Case{0, 12.0, QRect(0, 0, 2400, 1200)}, Case{1, 6.0, QRect(0, 0, 1200, 600)},
                          Case{-1, 24.0, QRect(0, 0, 4800, 2400)}, Case{2, 3.0, QRect(0, 0, 600, 300)}}) {
        SCOPED_TRACE(c.resolution);
        BlingObject document;
        QSignalSpy physical(&document, &BlingObject::physicalCanvasSizeChanged);
        QSignalSpy canvas(&document, &BlingObject::canvasChanged);
        QSignalSpy view(&document, &BlingObject::updateView);
        document.setPaperResolution(c.resolution);  // no physical size yet: no canvas from it
        EXPECT_EQ(canvas.count(), 0);
        document.setPhysicalCanvasSizeMM(QSizeF(200, 100));
        EXPECT_EQ(physical.count(), 1);
        EXPECT_DOUBLE_EQ(document.pixelsPerMM(), c.pixelsPerMM);
        EXPECT_EQ(document.canvasRect(), c.canvas);
        ASSERT_EQ(canvas.count(), 1);
        EXPECT_EQ(canvas.at(0).at(0).toRect(), c.canvas);
        EXPECT_EQ(view.count(), 1);
        // The two heights are different doubles, but they differ by about one part in 10^15, well
        // within the tolerance of Qt's fuzzy comparison. Rounding noise of this kind must not
        // announce a new size.
        document.setPhysicalCanvasSizeMM(QSizeF(200, 100.0000000000001));  // fuzzily equal
        EXPECT_EQ(physical.count(), 1);
        document.reset();
    }
}

TEST(OutputHandler, ChosenTypeIsShownInTheRegisteredBoxes)
{
    BlingOutputHandler handler;
    QComboBox box;
    box.addItems(handler.typeNames());
    // Made on the heap so that it can be deleted while registered. The handler must then pass over
    // it when it shows a choice, instead of using a dangling pointer.
    auto* gone = new QComboBox;
    gone->addItems(handler.typeNames());
    handler.registerComboBox(&box);
    handler.registerComboBox(gone);
    delete gone;
    QSignalSpy changed(&handler, &BlingOutputHandler::fileTypeChanged);
    QSignalSpy boxChanged(&box, &QComboBox::currentIndexChanged);
    // The number is an index into typeNames(), counted from 0, so 2 is PDF.
    handler.fileTypeChoosen(2);
    EXPECT_EQ(handler.fileType(), 2);
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(boxChanged.count(), 0);  // set with the box's signals blocked
    // Puts the box out of step with the handler, whose type stays at 2. Choosing 2 again must
    // bring the box back, so an early return for an equal type may skip the signal but not the
    // update of the boxes.
    box.setCurrentIndex(0);
    handler.fileTypeChoosen(2);  // the current type: no signal, but shown again
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(box.currentIndex(), 2);
    EXPECT_EQ(handler.typeNames(), QList<QString>({"JPG", "PNG", "PDF"}));
    // instance() hands out a shared document that outlives this test, unlike the local ones used
    // above, so it is put back before other tests run.
    BlingObject::instance()->reset();
}
