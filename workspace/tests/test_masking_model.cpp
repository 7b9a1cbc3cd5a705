// The masking model on the real engine: opening a photograph, the first
// marks, strokes, undo and redo, the automatic cut-out, a new photograph
// over a running analysis, and engine faults.

#include "ModelFixture.h"
#include "model/AutoCut.h"
#include "model/BlendingStuff.h"
#include "model/GenerateMaskCommand.h"
#include "model/GmModel.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SelectionCommands.h"
#include "model/SessionCommands.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"

#include "log/Log.h"

#include <QFile>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

using namespace wstest;

// A small stroke for commands built outside a fixture.
inline QImage MaskingModelTest_strokeImage()
{
    QImage stroke(10, 10, QImage::Format_Indexed8);
    stroke.setColorCount(9);
    // A new QImage holds uninitialised bytes, so the fill is what makes all 100 pixels carry index
    // 1.
    stroke.fill(1);
    // With this offset the patch spans columns and rows 20 to 29, which lies inside the 160 by 120
    // test photograph.
    stroke.setOffset(QPoint(20, 20));
    return stroke;
}

TEST_F(MaskingModelTest, OpeningAPhotographRunsTheSessionInOrderAndMarksEverythingKeep)
{
    // The spy has to exist before the photograph is opened, because the status change it waits for
    // is reported while the opening is worked through.
    QSignalSpy present(model->statusArray(), &GmStatusArray::statusesPresentChanged);
    ASSERT_TRUE(open(twoColourPhoto()));
    const QStringList calls = engine.calls();
    // The bare names are filtered and compared by position, while the full calls above keep their
    // arguments for the checks further down. Filtering leaves the order of the remaining calls as
    // the engine saw it.
    QStringList names = engine.callNames();
    // The undo step the initial selection opens is cleared right after it.
    names.removeAll(QStringLiteral("beginUndoStep"));
    // The undo-count queries that follow commands are checked on their own.
    names.removeAll(QStringLiteral("numAvailableUndo"));
    names.removeAll(QStringLiteral("numAvailableRedo"));
    ASSERT_GE(names.size(), 7);
    EXPECT_EQ(names.mid(0, 7), QStringList({"init", "newStatusImage", "beginSession", "select", "clearUndoRedo",
                                            "setEdgeParameters", "analyseImage"}));
    // The third number is four times the width: 160 gives 640 here, and the 120 wide photograph in
    // a later test gives 480.
    EXPECT_TRUE(calls.contains(QStringLiteral("beginSession(160,120,640,1)")));
    // The initial keep selection: flag 0, mode 2 (keep), every class.
    EXPECT_TRUE(calls.contains(QStringLiteral("select(0,2,15)")));
    // The expected text is built from the applied options, so the test holds for whatever defaults
    // they have. Sensitivity is shifted down by one and scaled in float before it is widened: 30
    // would give 0.29. Contrast and texture share one number, texture above the low eight bits:
    // contrast 3 with texture 2 would give 3 + 512 = 515.
    const EDOs& o = model->segmentationStuff()->edos;
    EXPECT_TRUE(calls.contains(QStringLiteral("setEdgeParameters(%1,%2,%3)")
                                   .arg(double(float(o.sensitivity.applied - 1) * 0.01f))
                                   .arg(o.width.applied)
                                   .arg(o.contrast.applied | (o.texture.applied << 8))));
    // Every pixel starts as keep, once the queue has drained.
    EXPECT_EQ(model->statusArray()->statusesPresent(), ZvStatusKeep);
    // Guards the call to last(), which must not be made on an empty spy.
    ASSERT_GE(present.count(), 1);
    EXPECT_EQ(present.last().at(0).value<unsigned char>(), ZvStatusKeep);
    EXPECT_TRUE(zv::hasSegmentation(model->segmentationStuff()->segmentationSession));
}

namespace {
// Two ways to erase the same background that must end in the same cut-out: one paints every
// background pixel itself, the other touches a small patch and leaves the spreading to the
// engine's segments.
struct EraseCase {
    const char* name;
    int selectFlag;        // 0 "Erase" (the pixels painted), 1 "Flood Erase" (the segments touched)
    bool wholeBackground;  // the stroke covers every background pixel
};
}  // namespace

class EraseOneColourTest : public MaskingModelTest, public ::testing::WithParamInterface<EraseCase> {};

// Checks the cut-out and the statuses pixel by pixel after one erase stroke, leaving out a band on
// both sides of the object's border where the blend makes alpha values that are neither 0 nor 255.
TEST_P(EraseOneColourTest, TheCutOutIsClearOverThatColourAndOpaqueOverTheOtherWithASoftBorderOnly)
{
    // Covers columns 30 to 139 and rows 30 to 89, since a QRect's right and bottom are the last
    // pixels inside it.
    const QRect object(30, 30, 110, 60);
    ASSERT_TRUE(open(twoColourPhoto(160, 120, object)));
    QImage strokeImage;
    if (GetParam().wholeBackground) {
        // The stroke starts as the whole picture and the object is then cut out of it by zeroing
        // its bytes. Picture coordinates can index the stroke directly only because it begins at
        // 0,0 and holds one byte for each pixel.
        strokeImage = strokeOver(QRect(0, 0, 160, 120));
        for (int y = object.top(); y <= object.bottom(); ++y)
            memset(strokeImage.scanLine(y) + object.left(), 0, size_t(object.width()));
    } else {
        // A dab over columns and rows 2 to 11, well clear of the object. Everything else in the
        // background has to be reached through the segment it touches.
        strokeImage = strokeOver(QRect(2, 2, 10, 10));
    }
    thread->submit(new ZvCmdSelect(model.get(), strokeImage, 15, ZvStatusDelete, GetParam().selectFlag, false));
    ASSERT_TRUE(waitIdle(*thread));

    // Equal counts mean that the automatic cut-out was made for the latest change, so the pixels
    // read below are not those of an earlier state.
    EXPECT_EQ(ZvCmdGenerateMask::cutoutModificationCount, thread->modificationCount());
    const QImage& cut = model->cutoutImage()->fullImage();
    const int band = 4;  // the blend band the automatic marking lays along the border
    for (int y = 0; y < 120; ++y) {
        for (int x = 0; x < 160; ++x) {
            const int alpha = qAlpha(cut.pixel(x, y));
            const bool inObject = object.contains(x, y);
            // A pixel is near the border when it is inside the object grown by 4 but outside the
            // object shrunk by 4. On row 60 that leaves out columns 26 to 33 and 136 to 143, so
            // column 25 must be clear and column 34 opaque.
            const bool nearBorder = object.adjusted(-band, -band, band, band).contains(x, y) &&
                                    !object.adjusted(band, band, -band, -band).contains(x, y);
            if (!nearBorder) {
                // ASSERT stops at the first wrong pixel; with EXPECT a broken cut-out could print
                // thousands of failures.
                ASSERT_EQ(alpha, inObject ? 255 : 0) << x << "," << y;
                ASSERT_EQ(statusAt(x, y), inObject ? ZvStatusKeep : ZvStatusDelete) << x << "," << y;
            }
        }
    }
    // The loop skips the border band, so this is the check that the automatic marking put the
    // complex status somewhere at all.
    EXPECT_TRUE(model->statusArray()->statusesPresent() & ZvStatusComplex);
}

INSTANTIATE_TEST_SUITE_P(Strokes, EraseOneColourTest,
                         ::testing::Values(EraseCase{"EraseOverTheWholeBackground", 0, true},
                                           EraseCase{"FloodEraseDab", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Follows one stroke through undo and redo, comparing the whole status array each time and the
// undo and redo counts that the model reports: 1/0 after the stroke, 0/1 after the undo, 1/0 after
// the redo.
TEST_F(MaskingModelTest, UndoAndRedoRestoreTheStatusBytesExactly)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    QSignalSpy undoStack(model.get(), &GmModel::zvUndoStackChanged);
    const QByteArray before = statusBytes();
    ASSERT_TRUE(stroke(QRect(5, 5, 40, 20), ZvStatusDelete));
    const QByteArray after = statusBytes();
    // If the stroke changed nothing, the byte comparisons after undo and redo would hold without
    // proving anything.
    ASSERT_NE(before, after);
    ASSERT_GE(undoStack.count(), 1);
    // One step, not two: the step opened by the initial keep selection was cleared during opening
    // and must not be counted.
    EXPECT_EQ(undoStack.last().at(0).value<uint32_t>(), 1u);
    EXPECT_EQ(undoStack.last().at(1).value<uint32_t>(), 0u);

    thread->submit(new ZvCmdUndo(model.get()));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(statusBytes(), before);
    EXPECT_EQ(undoStack.last().at(0).value<uint32_t>(), 0u);
    EXPECT_EQ(undoStack.last().at(1).value<uint32_t>(), 1u);

    thread->submit(new ZvCmdRedo(model.get()));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(statusBytes(), after);
    EXPECT_EQ(undoStack.last().at(0).value<uint32_t>(), 1u);
    EXPECT_EQ(undoStack.last().at(1).value<uint32_t>(), 0u);
}

TEST_F(MaskingModelTest, TheUndoCountIsRefreshedBeforeTheNextCommandStarts)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    engine.clearCalls();
    // Both commands are submitted without waiting in between, so the undo follows directly on the
    // selection. A refresh put off until the queue is empty would then show up after the undo.
    thread->submit(new ZvCmdSelect(model.get(), strokeOver(QRect(5, 5, 10, 10)), 15, ZvStatusDelete, 0, true));
    thread->submit(new ZvCmdUndo(model.get()));
    ASSERT_TRUE(waitIdle(*thread));
    const QStringList names = engine.callNames();
    const qsizetype select = names.indexOf(QStringLiteral("select"));
    const qsizetype undo = names.indexOf(QStringLiteral("undo"));
    ASSERT_GE(select, 0);
    ASSERT_GT(undo, select);
    // The two calls right before the undo must be the count queries. Finding them merely somewhere
    // in the list would not show that they ran before the next command started.
    EXPECT_EQ(names.mid(undo - 2, 2), QStringList({"numAvailableUndo", "numAvailableRedo"}));
}

// Changes the blend ratio three times without waiting. Each change starts a new cut-out and makes
// the one before it pointless, so two must be dropped and one must finish, within a single busy
// period.
TEST_F(MaskingModelTest, QuickChangesSubmitEachButOnlyTheLatestCutOutFinishes)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    // Starting from idle matters for the busy count below, which expects exactly one change to
    // busy and one back.
    ASSERT_EQ(model->autoCut()->state(), AutoCut::Idle);
    QSignalSpy busy(model->autoCut(), &AutoCut::busyStateChangedTo);
    int submitted = 0, discarded = 0, cancelled = 0, maxLive = 0;
    // QPointer turns null when its command is deleted, so the list can still be walked after the
    // thread has got rid of some of them.
    QList<QPointer<ZorvecCommand>> cuts;
    QObject context;  // ends the connections with the test body
    // An outdated cut-out ends in one of two ways, discarded or cancelled. Which one depends on
    // timing, so both are counted and only their sum is checked.
    QObject::connect(thread.get(), &ZorvecThread::commandDiscarded, &context, [&](ZorvecCommand* c) {
        if (qobject_cast<ZvCmdGenerateMask*>(c)) ++discarded;
    });
    QObject::connect(thread.get(), &ZorvecThread::commandCancelling, &context, [&](ZorvecCommand* c) {
        if (qobject_cast<ZvCmdGenerateMask*>(c)) ++cancelled;
    });
    const int countBefore = thread->modificationCount();
    for (float ratio : {0.3f, 0.5f, 0.7f}) {
        model->setImageBlendRatio(ratio);
        ++submitted;
        cuts.append(model->autoCut()->pendingCut());
        // At most one generation not cancelled: the latest.
        int live = 0;
        // Counts the cut-outs that still exist apart from the one the thread is running. If the
        // first is running when the third is submitted and the second has been discarded, the
        // result is 1.
        for (const auto& c : cuts) live += c && c != thread->currentCommand() ? 1 : 0;
        maxLive = qMax(maxLive, live);
    }
    // Each ratio change raises the modification count by one, even when its cut-out never
    // finishes.
    EXPECT_EQ(thread->modificationCount() - countBefore, submitted);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(discarded + cancelled, 2);
    EXPECT_LE(maxLive, 1);
    // Going idle between two of the changes would give four signals here instead of two.
    ASSERT_EQ(busy.count(), 2);
    EXPECT_TRUE(busy.at(0).at(0).toBool());
    EXPECT_FALSE(busy.at(1).at(0).toBool());
    EXPECT_EQ(model->autoCut()->state(), AutoCut::Idle);
    EXPECT_EQ(ZvCmdGenerateMask::cutoutModificationCount, thread->modificationCount());
}

// The picture is wider than it is high so that a mix-up of rows and columns cannot go unseen:
// swapped points would break the limits or the shape checked here.
TEST_F(MaskingModelTest, EdgePolylinesAreReadAsRowAndColumnOnAPictureThatIsNotSquare)
{
    // The object reaches column 139, beyond the picture's 120 rows.
    ASSERT_TRUE(open(twoColourPhoto(160, 120, QRect(30, 30, 110, 60))));
    const QList<QPolygonF>& overlay = model->segmentationStuff()->edgeOverlay;
    ASSERT_FALSE(overlay.isEmpty());
    double maxX = 0;
    for (const QPolygonF& polygon : overlay) {
        for (const QPointF& p : polygon) {
            ASSERT_GE(p.x(), 0);
            ASSERT_LE(p.x(), 160);
            ASSERT_GE(p.y(), 0);
            ASSERT_LE(p.y(), 120);
            maxX = qMax(maxX, p.x());
        }
    }
    // Were the coordinates swapped, x would hold rows and could not pass 120. The object's right
    // edge near column 139 has to push it beyond 130.
    EXPECT_GT(maxX, 130);
    const QRectF bounds = model->segmentationStuff()->edgeBounds;
    EXPECT_GT(bounds.width(), bounds.height());
}

// Replaces a photograph while its analysis is still running. The second setImage returns at once,
// and the window stays disabled under a wait cursor until the thread has worked off what was
// there; only then does the new session begin.
TEST_F(MaskingModelTest, ANewPhotographWaitsForTheRunningAnalysisUnderAWaitCursor)
{
    QWidget window;
    WorkspaceHost::setMainWindow(&window);
    engine.slowAnalysis = true;
    ASSERT_TRUE(model->setImage(new SnSourceImage(twoColourPhoto(), QStringLiteral("first.png")), nullptr, 1));
    // The analysis runs on the engine's side at its own pace. Without this wait the close could
    // come before the analysis had started, and nothing would be interrupted.
    ASSERT_TRUE(waitUntil([&] { return engine.analysisRunning.load(); }));
    // Switched off again once the first analysis is under way, so that the second photograph's
    // analysis runs at normal speed.
    engine.slowAnalysis = false;

    QGuiApplication::setOverrideCursor(Qt::CrossCursor);  // whatever was there before
    QSignalSpy closure(thread.get(), &ZorvecThread::closureComplete);
    QList<const SnSourceImage*> images;
    QObject context;  // ends the connection with the test body
    QObject::connect(model.get(), &GmModel::tellImageChanged, &context,
                     [&](const SnSourceImage* i) { images.append(i); });
    // From here the record holds only the closing of the first photograph and the opening of the
    // second, so the positions found below belong to those.
    engine.clearCalls();
    model->closeImage();
    ASSERT_TRUE(model->setImage(
        new SnSourceImage(twoColourPhoto(120, 90, QRect(10, 10, 40, 40)), QStringLiteral("second.png")), nullptr, 1));
    // These checks come before any further event processing, while the model is still waiting.
    // After closureComplete all three would read the opposite.
    EXPECT_FALSE(window.isEnabled());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_FALSE(thread->open);

    ASSERT_TRUE(waitUntil([&] { return !closure.isEmpty(); }));
    EXPECT_TRUE(window.isEnabled());
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    // Override cursors form a stack. Seeing the cross again shows that the wait cursor was taken
    // off exactly once: not at all would leave it on top, and twice would have removed the cross
    // too.
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::CrossCursor);
    QGuiApplication::restoreOverrideCursor();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(waitIdle(*thread));

    const QStringList calls = engine.calls();
    const QStringList names = engine.callNames();
    const qsizetype ended = names.indexOf(QStringLiteral("endSession"));
    const qsizetype begun = names.indexOf(QStringLiteral("beginSession"));
    // indexOf gives -1 for a missing call, and the comparison below would then pass for any begun
    // session; this rules that out.
    ASSERT_GE(ended, 0);
    EXPECT_GT(begun, ended);
    EXPECT_GT(names.indexOf(QStringLiteral("newStatusImage")), names.indexOf(QStringLiteral("finish")));
    EXPECT_TRUE(calls.contains(QStringLiteral("beginSession(120,90,480,1)")));
    ASSERT_GE(images.count(), 2);
    // Closing reports a null image first, so listeners let go of the old photograph before they
    // are told of the new one.
    EXPECT_EQ(images.first(), nullptr);
    EXPECT_EQ(images.last(), model->photo());
    EXPECT_EQ(model->statusArray()->statusesPresent(), ZvStatusKeep);
    // The window is a local of this test, so the host has to be detached from it before it goes
    // out of scope.
    WorkspaceHost::setMainWindow(nullptr);
}

// A cancelled analysis normally puts the stored options back. When a newer analysis caused the
// cancelling, doing so would overwrite the values the newer one was started with.
TEST_F(MaskingModelTest, AnAnalysisCancelledForANewerOnePutsNoOptionsBack)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    SegmentationStuff* s = model->segmentationStuff();
    engine.slowAnalysis = true;
    s->edos.sensitivity.value = 30;
    s->analyse(nullptr);
    // Commits 30 while the first analysis is running. The second value, 70, is not committed, so a
    // wrongly restored option would show up as something other than 70 below.
    s->edos.commitAll();
    ASSERT_TRUE(waitUntil([&] { return engine.analysisRunning.load(); }));
    engine.slowAnalysis = false;
    s->edos.sensitivity.value = 70;
    s->analyse(nullptr);  // cancels the running one
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(s->edos.sensitivity.applied, 70);
    EXPECT_TRUE(zv::hasSegmentation(s->segmentationSession));
}

TEST_F(MaskingModelTest, TheLatestAnalysisCancelledPutsTheStoredOptionsBack)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    SegmentationStuff* s = model->segmentationStuff();
    // Read before the change and never committed afterwards, so it is the value the cancelled
    // analysis has to return to.
    const int stored = s->edos.sensitivity.stored;
    engine.slowAnalysis = true;
    // Relative to the stored value, so that the two differ whatever the default is and the
    // restoring can be seen.
    s->edos.sensitivity.value = stored + 20;
    s->analyse(nullptr);
    ASSERT_TRUE(waitUntil([&] { return engine.analysisRunning.load(); }));
    engine.slowAnalysis = false;
    thread->cancelCommand(s->analysisCommand);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(s->edos.sensitivity.applied, stored);
}

TEST_F(MaskingModelTest, ACancelledAutomaticMarkingIsNotCleanedAndKeepsItsAnswer)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    // Unlike answerOnce, this answer stays in force for every later call of that name.
    engine.answer(QStringLiteral("autoComplex"), ZvCancelled);
    engine.clearCalls();
    // Starting from NotRun tells a command that never finished apart from one that finished with
    // an answer.
    int result = ZorvecCommand::NotRun;
    QObject context;  // ends the connection with the test body
    QObject::connect(thread.get(), &ZorvecThread::commandFinished, &context, [&](ZorvecCommand* c) {
        // The result is read inside the signal, while the command is certain to exist; the test
        // keeps no pointer of its own to it.
        if (auto* select = qobject_cast<ZvCmdSelect*>(c)) result = select->result();
    });
    // A delete stroke with these last two arguments goes on to the automatic marking. The
    // selection itself succeeds, so the command's answer must come from the marking.
    thread->submit(new ZvCmdSelect(model.get(), strokeOver(QRect(2, 2, 10, 10)), 15, ZvStatusDelete, 1, false));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(engine.callNames().contains(QStringLiteral("autoComplex")));
    EXPECT_FALSE(engine.callNames().contains(QStringLiteral("despeckleSelection")));
    EXPECT_EQ(result, ZvCancelled);
}

TEST_F(MaskingModelTest, ProtectionMarksThePatchPixels)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    thread->submit(new ZvCmdProtect(model.get(), strokeOver(QRect(60, 40, 10, 10))));
    ASSERT_TRUE(waitIdle(*thread));
    // Tested as a bit, since the protected mark may be combined with the pixel's other status. The
    // patch covers 60 to 69 by 40 to 49, so the first point is inside it and the second far
    // outside.
    EXPECT_TRUE(statusAt(65, 45) & ZvStatusProtected);
    EXPECT_FALSE(statusAt(5, 5) & ZvStatusProtected);
}

namespace {
struct FaultCase {
    const char* name;
    const char* call;  // the engine call that answers 5
    // A function rather than a ready command, because the model it needs is only built in the
    // fixture, long after the parameters are listed.
    std::function<ZorvecCommand*(GmModel*)> command;
};
}  // namespace

class EngineFaultTest : public MaskingModelTest, public ::testing::WithParamInterface<FaultCase> {
protected:
    // The library pointer is fetched before the base tear-down, while the model can still be asked
    // for it, and the context is freed after it.
    void TearDown() override
    {
        // The dead library refuses even its own finish; the engine behind the
        // injected fault is sound, so the test frees the context itself.
        ZvLibrary* library = model->library();
        MaskingModelTest::TearDown();
        if (library) ZorvecEngine().finish(library);
    }
};

TEST_P(EngineFaultTest, AFaultedLibraryEndsAllEngineWork)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    engine.answer(QString::fromLatin1(GetParam().call), ZvLibraryFaulted);
    // A faulted library answers every later call so, the undo counts included.
    engine.answer(QStringLiteral("numAvailableUndo"), ZvLibraryFaulted);
    engine.answer(QStringLiteral("numAvailableRedo"), ZvLibraryFaulted);
    QSignalSpy dead(thread.get(), &ZorvecThread::deadLibrary);
    QSignalSpy rejected(thread.get(), &ZorvecThread::submissionRejectedLibraryDead);
    // Both signals write into one list, because two separate spies could not show which came
    // first.
    QStringList order;
    QObject listening;
    QObject::connect(thread.get(), &ZorvecThread::deadLibrary, &listening, [&] { order << "dead"; });
    QObject::connect(model.get(), &GmModel::zvUndoStackChanged, &listening, [&](uint32_t undos, uint32_t redos) {
        order << QStringLiteral("undo %1/%2").arg(undos).arg(redos);
    });
    ZorvecCommand* command = GetParam().command(model.get());
    // Asked before the submission, since the thread may already have finished with the command and
    // deleted it afterwards.
    const bool refreshes = command->refreshesUndoCount();
    thread->submit(command);
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_EQ(dead.count(), 1);
    EXPECT_EQ(dead.at(0).at(1).toString(), QStringLiteral("Library Fault"));
    // A command that refreshes the undo count still does after the fault:
    // nothing is left to undo.
    EXPECT_EQ(order, refreshes ? QStringList({"dead", "undo 0/0"}) : QStringList({"dead"}));

    // A blend change now asks for a cut-out that is refused: the automatic
    // cut-out still reports idle again.
    QSignalSpy busy(model->autoCut(), &AutoCut::busyStateChangedTo);
    engine.clearCalls();
    model->setImageBlendRatio(0.5f);
    thread->submit(new ZvCmdUndo(model.get()));
    // No waiting is needed: a dead library makes the thread refuse inside submit. The two refusals
    // are the cut-out asked for by the blend change and the undo; the command that met the fault
    // was still accepted.
    EXPECT_EQ(rejected.count(), 2);
    ASSERT_EQ(busy.count(), 2);
    EXPECT_FALSE(busy.last().at(0).toBool());
    EXPECT_TRUE(engine.calls().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Commands, EngineFaultTest,
                         ::testing::Values(FaultCase{"Stroke", "select",
                                                     [](GmModel* m) {
                                                         return new ZvCmdSelect(m, MaskingModelTest_strokeImage(), 15,
                                                                                ZvStatusDelete, 0, true);
                                                     }},
                                           FaultCase{"Protection", "select",
                                                     [](GmModel* m) {
                                                         return new ZvCmdProtect(m, MaskingModelTest_strokeImage());
                                                     }},
                                           FaultCase{"Undo", "undo", [](GmModel* m) { return new ZvCmdUndo(m); }},
                                           FaultCase{"CutOut", "generateMask",
                                                     [](GmModel* m) {
                                                         // The ratio change sets off an automatic cut-out of
                                                         // its own ahead of the command returned here. The
                                                         // fault must still be announced only once.
                                                         m->setImageBlendRatio(0.4f);
                                                         return new ZvCmdGenerateMask(m);
                                                     }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GenerateMaskCommand, AGenerationThatNeverRanRecordsNoCutOut)
{
    ZorvecThread thread;
    GmModel model;  // no photograph: nothing to cut
    // An arbitrary marker in a static shared by all models; any recording by the command would
    // replace it.
    ZvCmdGenerateMask::cutoutModificationCount = 77;
    thread.submit(new ZvCmdGenerateMask(&model));
    ASSERT_TRUE(waitIdle(thread));
    EXPECT_EQ(ZvCmdGenerateMask::cutoutModificationCount, 77);
}

TEST(MaskingModel, TheEdgeFindingStateIsAMetaTypeByNameOnceAModelExists)
{
    GmModel model;
    // fromName finds only types whose names are registered. It is called before fromType is used,
    // so the registration has to come from building the model.
    const QMetaType type = QMetaType::fromName("SegmentationStuff");
    ASSERT_TRUE(type.isValid());
    EXPECT_EQ(type, QMetaType::fromType<SegmentationStuff>());
}

// The limits belong to the smaller divisor: 16,000,000 pixels still give 4, and four more give 8.
// A count of zero gives 1.
TEST(MaskingModel, TheWorkingDivisorFollowsThePixelCount)
{
    GmModel model;
    QSignalSpy changed(&model, &GmModel::resolutionChanged);
    const struct {
        unsigned pixels;
        int divisor;
    } cases[] = {{4000000u, 1}, {5000000u, 2}, {16000000u, 4}, {16000004u, 8}, {40000000u, 8}, {40000000u, 8}, {0u, 1}};
    int old = model.resolution();
    for (const auto& c : cases) {
        model.setResolutionFromPixelCount(c.pixels);
        EXPECT_EQ(model.resolution(), c.divisor) << c.pixels;
        // The signal comes with every call, even when the divisor stays the same: the second
        // 40,000,000 reports 8 to 8. Taking the signal out empties the spy for the next case.
        ASSERT_FALSE(changed.isEmpty());
        const QList<QVariant> signal = changed.takeFirst();
        EXPECT_EQ(signal.at(0).toInt(), old);
        EXPECT_EQ(signal.at(1).toInt(), c.divisor);
        old = c.divisor;
    }
}

TEST_F(MaskingModelTest, AnInitialKeepSelectionRefusedForWantOfSegmentationIsMadeAfterTheAnalysis)
{
    // Only the first selection is refused, so the repeated one reaches the real engine and can
    // succeed.
    engine.answerOnce(QStringLiteral("select"), ZvNoSegmentation);
    ASSERT_TRUE(open(twoColourPhoto()));
    QStringList names = engine.callNames();
    names.removeAll(QStringLiteral("beginUndoStep"));
    names.removeAll(QStringLiteral("numAvailableUndo"));
    names.removeAll(QStringLiteral("numAvailableRedo"));
    const qsizetype analysed = names.indexOf(QStringLiteral("analyseImage"));
    ASSERT_GE(analysed, 0);
    // Places 0 to 2 are init, newStatusImage and beginSession, so the refused attempt was made at
    // its usual place, before the analysis. The repeat must directly follow the analysis and again
    // be cleared from the undo history.
    EXPECT_EQ(names.indexOf(QStringLiteral("select")), 3);
    EXPECT_EQ(names.mid(analysed + 1, 2), QStringList({"select", "clearUndoRedo"}));
    EXPECT_EQ(model->statusArray()->statusesPresent(), ZvStatusKeep);
}

TEST_F(MaskingModelTest, ClosingWhileTheSessionWaitsForTheDrainOpensNoSession)
{
    QWidget window;
    WorkspaceHost::setMainWindow(&window);
    ASSERT_TRUE(model->setImage(new SnSourceImage(twoColourPhoto(), QStringLiteral("a.png")), nullptr, 1));
    // The library's initialisation is running: the session waits for it.
    EXPECT_FALSE(thread->open);
    model->closeImage();
    // Checked before waiting for idle: closing itself must reopen the thread and release the
    // window and cursor, because no session will come along to do it.
    EXPECT_TRUE(thread->open);
    EXPECT_TRUE(window.isEnabled());
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->photo(), nullptr);
    EXPECT_EQ(model->library(), nullptr);
    EXPECT_FALSE(engine.callNames().contains(QStringLiteral("beginSession")));
    // The library had been initialised although no session was opened, so it still has to be
    // finished.
    EXPECT_TRUE(engine.callNames().contains(QStringLiteral("finish")));
    WorkspaceHost::setMainWindow(nullptr);
}

TEST_F(MaskingModelTest, ClosingBeforeTheQueuedSessionBeginFinishesTheLibraryWithItsStatusImage)
{
    QSignalSpy closure(thread.get(), &ZorvecThread::closureComplete);
    ASSERT_TRUE(model->setImage(new SnSourceImage(twoColourPhoto(), QStringLiteral("a.png")), nullptr, 1));
    // Closing right after this point hits the gap in which the drain is over but the session begin
    // is still waiting in the queue.
    ASSERT_TRUE(waitUntil([&] { return !closure.isEmpty(); }));
    ASSERT_GE(thread->queueLength(), 1);  // the session begin is queued
    model->closeImage();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->photo(), nullptr);
    EXPECT_EQ(model->library(), nullptr);
    EXPECT_EQ(model->segmentationStuff()->session, nullptr);
    EXPECT_EQ(model->statusArray()->statusImage(), nullptr);
    // The queued begin finds the photograph gone and begins nothing; the
    // status image made meanwhile goes with the library.
    const QStringList names = engine.callNames();
    EXPECT_TRUE(names.contains(QStringLiteral("newStatusImage")));
    EXPECT_FALSE(names.contains(QStringLiteral("beginSession")));
    EXPECT_FALSE(names.contains(QStringLiteral("analyseImage")));
    // lastIndexOf is compared with the creation of the status image, so that a finish made before
    // it would not count.
    EXPECT_GT(names.lastIndexOf(QStringLiteral("finish")), names.indexOf(QStringLiteral("newStatusImage")));

    // The next photograph starts from a clean slate.
    ASSERT_TRUE(open(twoColourPhoto()));
    EXPECT_EQ(model->statusArray()->statusesPresent(), ZvStatusKeep);
}

TEST_F(MaskingModelTest, AHostedPhotographStaysWithTheHostWhenClosed)
{
    model->setStartMode(1);
    // Both pictures live on the test's stack, so the model must not delete them. Their pointers
    // staying in place after the close is the host's arrangement, while the library goes as usual.
    SnSourceImage photo(twoColourPhoto(), QStringLiteral("host"));
    SnSourceImage cutout(photo);
    ASSERT_TRUE(model->setImage(&photo, &cutout, 1));
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_NE(model->library(), nullptr);
    engine.clearCalls();
    model->closeImage();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->photo(), &photo);
    EXPECT_EQ(model->cutoutImage(), &cutout);
    EXPECT_TRUE(engine.callNames().contains(QStringLiteral("finish")));
    EXPECT_EQ(model->library(), nullptr);
    // The host's pictures go before the model does.
    model.reset();
}

TEST_F(MaskingModelTest, ANewPhotographSuggestsATenthOfItsSmallerWorkingSideAsBrushSize)
{
    QSignalSpy brush(model.get(), &GmModel::defaultBrushSizeChanged);
    QImage picture(900, 600, QImage::Format_ARGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(open(picture));
    EXPECT_EQ(model->resolution(), 1);
    ASSERT_EQ(brush.count(), 1);
    // The picture has 540,000 pixels, so the divisor is 1 and the working size equals the
    // picture's. The smaller side is 600, and a tenth of it is 60.
    EXPECT_EQ(brush.at(0).at(0).toInt(), 60);
}

TEST_F(MaskingModelTest, ASelectionForAModelThatIsNoLongerCurrentDoesNothing)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    const QByteArray before = statusBytes();
    {
        GmModel newer;  // now the current model
        engine.clearCalls();
        // The command belongs to the older model although the newer one is current. It still
        // passes through the queue, but must end before it calls the engine.
        thread->submit(new ZvCmdSelect(model.get(), strokeOver(QRect(5, 5, 30, 30)), 15, ZvStatusDelete, 0, true));
        ASSERT_TRUE(waitIdle(*thread));
        EXPECT_FALSE(engine.callNames().contains(QStringLiteral("select")));
    }
    EXPECT_EQ(statusBytes(), before);
}

TEST_F(MaskingModelTest, AKeepStrokeWithoutDeletePixelsRunsNoAutomaticMarking)
{
    ASSERT_TRUE(open(twoColourPhoto()));
    engine.clearCalls();
    // Apart from the keep status this matches a flood erase that does run the marking. With no
    // deleted pixels in the picture there is no border between keep and delete to mark.
    thread->submit(new ZvCmdSelect(model.get(), strokeOver(QRect(5, 5, 10, 10)), 15, ZvStatusKeep, 1, false));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(engine.callNames().contains(QStringLiteral("select")));
    EXPECT_FALSE(engine.callNames().contains(QStringLiteral("autoComplex")));
}

namespace {
struct UnexpectedCase {
    const char* name;
    const char* call;
    int code;
    const char* logged;
};
}  // namespace

class UnexpectedAnswerTest : public MaskingModelTest, public ::testing::WithParamInterface<UnexpectedCase> {};

// An odd answer from the engine is not a library fault: it is written to the log, the thread stays
// usable and the next photograph opens normally.
TEST_P(UnexpectedAnswerTest, IsLoggedAndWorkGoesOn)
{
    Logger log;
    ASSERT_TRUE(open(twoColourPhoto()));
    // Gives the undo case a step to take back; with an empty history the engine call might not
    // show what is tested.
    ASSERT_TRUE(stroke(QRect(5, 5, 20, 20), ZvStatusDelete));
    engine.answerOnce(QString::fromLatin1(GetParam().call), GetParam().code);
    QSignalSpy dead(thread.get(), &ZorvecThread::deadLibrary);
    // Wrapped in a QByteArray to compare the text, as two plain char pointers would be compared by
    // address. Closing the photograph is what leads to the other call, deleteStatusImage.
    if (QByteArray(GetParam().call) == "undo") {
        thread->submit(new ZvCmdUndo(model.get()));
    } else {
        model->closeImage();
    }
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(dead.count(), 0);
    EXPECT_FALSE(thread->isLibraryDead());
    // The file is read while the logger still exists, so its lines have to be on disk by now and
    // not only when it is destroyed.
    QFile file(logFileBaseName() + QStringLiteral(".txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll()).contains(QLatin1String(GetParam().logged)));
    // Later work still reaches the engine.
    model->closeImage();
    ASSERT_TRUE(open(twoColourPhoto()));
    EXPECT_EQ(model->statusArray()->statusesPresent(), ZvStatusKeep);
}

// The expected log text ends in the numeric value of the answer, 8 and 9, so renumbering those
// codes means changing these strings too.
INSTANTIATE_TEST_SUITE_P(Codes, UnexpectedAnswerTest,
                         ::testing::Values(UnexpectedCase{"UndoOutOfMemory", "undo", ZvUndoOutOfMemory,
                                                          "Undoing... - ZvUndo answered 8"},
                                           UnexpectedCase{"InvalidStatusImage", "deleteStatusImage", ZvBadImage,
                                                          "Deleting Status Image... - ZvDeleteStatusImage answered 9"}),
                         [](const auto& info) { return std::string(info.param.name); });
