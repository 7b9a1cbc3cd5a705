// Patches: their saved form, and their sub-sessions on the real engine
// (begin with the model's session, outline, selection, protection, restart
// and end).

#include "ModelFixture.h"
#include "ShapeHostForTests.h"
#include "canvas/GmZoomWidget.h"
#include "model/GenerateMaskCommand.h"
#include "model/GmRegion.h"
#include "model/SelectionCommands.h"
#include "model/ViewTabs.h"
#include "options/ViewOptions.h"
#include "shapes/PixelState.h"
#include "shapes/Rectangle.h"
#include "shapes/StateMetaTypes.h"
#include "state/ForcedEdge.h"
#include "windows/ImageView.h"

#include <QAction>
#include <QSettings>
#include <QSignalSpy>
#include <QWidget>

#include <QPointer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace wstest;

// Follows patches from their saved maps to live sub-sessions on the engine. The first test
// restores each kind without a model; the others open a small two-colour photograph, append a
// patch and let the engine thread run dry before reading statuses, because commands are only
// submitted by the calls that cause them. A status byte holds a class in its low four bits and
// marks such as protection above them. The action tests drive the model's menu actions, undo and
// the canvas preview on that same state.
TEST(PatchState, EachKindSavesItsTypeBaseMapAndShapeAndComesBackThroughTheFactory)
{
    registerStateMetaTypes();
    ShapeHostForTests host({200, 100}, 1);
    // Saved patches come back through the installed host; these belong to no model.
    struct PatchesWithoutAModel : ArrowTargetHost {
        // The host is installed globally for as long as this object lives; the destructor takes it
        // out again so that no pointer to a dead local stays behind.
        PatchesWithoutAModel() { ArrowTargetHost::install(this); }
        ~PatchesWithoutAModel() override { ArrowTargetHost::install(nullptr); }
        GmRegion* activeRegion() const override { return nullptr; }
        ForcedEdge* activeForcedEdge() const override { return nullptr; }
        void setActiveRegion(GmRegion*, int) override {}
        void setActiveForcedEdge(ForcedEdge*) override {}
        void applyForcedEdge(ForcedEdge*) override {}
        QColor targetColour(bool) const override { return Qt::black; }
        // Reached through regionFromState further down. The null model means that the restored
        // patch has no engine session.
        ArrowTarget* patchFromState(const QVariantMap& entry) override { return makePatchFromState(nullptr, entry); }
    } targets;
    struct Case {
        const char* name;
        // A function instead of a finished patch, so that each patch is made inside the loop and
        // owned there.
        std::function<GmRegion*()> make;
        int type;
        const char* shapeKey;
    };
    const Case cases[] = {
        {"rectangle", [] { return new RectRegion(nullptr, QRectF(10, 20, 30, 40)); }, 0, "rectangle_"},
        {"polygon",
         [] {
             return new PolyRegion(nullptr, QPolygonF{{10, 10}, {60, 15}, {30, 50}});
         },
         1, "poly_"},
        {"brushing",
         [] {
             auto* b = new BrushRegion(nullptr, Qt::red);
             // A brush patch has no geometry until something is painted; one stroke from (20, 20)
             // to (60, 30) gives it a bounding rectangle to compare.
             b->brushing().startStroke(20, 20);
             b->brushing().strokeTo(60, 30);
             return b;
         },
         2, "brushing_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GmRegion> patch(c.make());
        // Protection and blend ratio belong to the part common to all kinds, so they are set here
        // to prove that the nested base map is read back.
        patch->isProtected = true;
        patch->blendingStuff().blendRatioF_ = 0.5f;
        const QVariantMap saved = patch->save().toMap();
        EXPECT_EQ(saved.value("type").toInt(), c.type);
        EXPECT_TRUE(saved.value(c.shapeKey).typeId() == QMetaType::QVariantMap);
        const QVariantMap base = saved.value("GmRegion").toMap();
        // QVariantMap returns its keys sorted, so the list is alphabetical. It is also complete:
        // another key saved in the base part makes this fail.
        EXPECT_EQ(base.keys(), (QStringList{"blendage_", "isProtected_", "smeg_"}));
        EXPECT_TRUE(base.value("blendage_").toMap().contains("bos_"));

        std::unique_ptr<ArrowTarget> back(regionFromState(saved));
        ASSERT_NE(back, nullptr);
        GmRegion* region = back->asRegion();
        ASSERT_NE(region, nullptr);
        EXPECT_EQ(back->asForcedEdge(), nullptr);
        EXPECT_FALSE(back->isForcedEdge());
        EXPECT_EQ(back->isBrushRegion(), c.type == 2);
        EXPECT_TRUE(region->isProtected);
        EXPECT_FLOAT_EQ(region->blendingStuff().blendRatioF_, 0.5f);
        EXPECT_EQ(region->shape()->boundingRect(), patch->shape()->boundingRect());
        EXPECT_TRUE(region->canPreviewCutout());
        // None of the three kinds joins with the patch it was saved from; the answer is null, not
        // a new region.
        EXPECT_EQ(region->join(patch.get()), nullptr);
        // For a brush patch only the bounding rectangle is compared as to shape; rectangle and
        // polygon have to give back an identical saved map.
        if (c.type != 2) {
            EXPECT_EQ(back->save(), patch->save());
        }
    }
}

// Works on a 160 x 60 photograph with a red block at x 20 to 59 on a blue ground. The patch covers
// x 100 to 139 and y 20 to 49, so it lies wholly on the blue and well clear of the block.
class PatchSessionTest : public MaskingModelTest {
protected:
    // A patch on the right of a picture that is wider than high.
    const QRectF patchRect{100, 20, 40, 30};

    // Waits until the engine thread is idle, so the patch has its session on return. The patch
    // then belongs to the model, which deletes it. EXPECT is used because ASSERT cannot return
    // from a function with a result.
    RectRegion* addPatch()
    {
        auto* patch = new RectRegion(model.get(), patchRect);
        model->appendRegion(patch);
        EXPECT_TRUE(waitIdle(*thread));
        return patch;
    }
};

TEST_F(PatchSessionTest, ASubSessionBeginsOverThePatchAndItsOutlineLiesWhereThePatchIs)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    ZvSession* sub = patch->segmentationStuff().session;
    ASSERT_NE(sub, nullptr);
    // The patch has to work on a session of its own, not on the photograph's.
    EXPECT_NE(sub, model->segmentationStuff()->session);
    // the sub-session covers the patch's raster, which has a pixel to spare
    const QRect subRect = zv::sessionRect(sub);
    EXPECT_TRUE(subRect.contains(QRect(100, 20, 40, 30)));
    EXPECT_TRUE(QRect(99, 19, 42, 32).contains(subRect));
    // The outline comes back in photograph coordinates. Left in those of the sub-session it would
    // start near 0 instead of near 100, far beyond the tolerance of 1.5.
    const QRectF outline = patch->rectangle().outlinesBoundingRect();
    ASSERT_GT(outline.width(), 0);
    EXPECT_NEAR(outline.left(), patchRect.left(), 1.5);
    EXPECT_NEAR(outline.top(), patchRect.top(), 1.5);
    EXPECT_NEAR(outline.right(), patchRect.right(), 1.5);
    EXPECT_NEAR(outline.bottom(), patchRect.bottom(), 1.5);
    EXPECT_EQ(model->arrowTargets(), QList<ArrowTarget*>{patch});
}

TEST_F(PatchSessionTest, ErasingTheMaskInAPatchTakesTheKeepAwayInsideIt)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    thread->submit(new ZvCmdSelect(model.get(), patch, 14, 1));
    // The select command runs on the engine thread, so statuses read before this wait could still
    // be the old ones.
    ASSERT_TRUE(waitIdle(*thread));
    // the engine decides the pixels it made undecided afresh: inside the
    // patch nothing is kept any more
    for (const QPoint p : {QPoint(101, 21), QPoint(110, 30), QPoint(139, 49)})
        EXPECT_NE(statusAt(p.x(), p.y()) & 15, 2) << p.x() << "," << p.y();
    // the red block, away from the patch, stays kept
    EXPECT_EQ(statusAt(40, 30) & 15, 2);
}

// Inside is sampled at (120, 35) and outside at (60, 35), in the same row, so a mark that spread
// over the whole photograph would be noticed.
TEST_F(PatchSessionTest, ProtectionMarksThePatchAndIsTakenBackWithIt)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    QSignalSpy changed(model.get(), &GmModel::protectionChanged);
    model->setRegionProtected(true, patch);
    ASSERT_TRUE(waitIdle(*thread));
    // One call gives one notification, counted after the command has run.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(statusAt(120, 35) & ZvStatusProtected);
    EXPECT_FALSE(statusAt(60, 35) & ZvStatusProtected);
    model->setRegionProtected(false, patch);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_FALSE(statusAt(120, 35) & ZvStatusProtected);
    // restored with its protection, the patch protects itself again at session begin
    patch->isProtected = true;
    // Only the field was set, which by itself touches no status. The mark seen afterwards
    // therefore comes from the restarted session.
    patch->restartSession();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(statusAt(120, 35) & ZvStatusProtected);
    EXPECT_NE(patch->segmentationStuff().session, nullptr);
}

TEST_F(PatchSessionTest, APatchWithItsOwnEdgeFindingAnalysesOnASubSessionOfItsOwn)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    auto* patch = new RectRegion(model.get(), patchRect);
    // Has to be set before the patch is appended: the analysis is started along with the patch's
    // session.
    patch->segmentationStuff().ownEdgeFinding = true;
    model->appendRegion(patch);
    ASSERT_TRUE(waitIdle(*thread));
    ZvSession* analysis = patch->segmentationStuff().segmentationSession;
    ASSERT_NE(analysis, nullptr);
    // The patch now has two sessions, one for selecting and one that holds its edge analysis.
    EXPECT_NE(analysis, patch->segmentationStuff().session);
    EXPECT_TRUE(zv::hasSegmentation(analysis));
    // a second analysis reuses it
    patch->segmentationStuff().analyse(nullptr);
    ASSERT_TRUE(waitIdle(*thread));
    // The same pointer shows that the second analysis ran in the existing session and did not
    // begin another.
    EXPECT_EQ(patch->segmentationStuff().segmentationSession, analysis);
}

// A flood stroke (select flag 1) in an active patch with edge finding of
// its own selects by the patch's own analysis; while that analysis is
// missing, the stroke changes nothing and hints at the Apply button. An
// exact stroke (flag 0) selects in the patch's session either way.
TEST_F(PatchSessionTest, AFloodStrokeInAPatchWithItsOwnEdgeFindingSelectsByThePatchsOwnAnalysis)
{
    // A cancelled analysis differs from one not yet made: it leaves a session behind, but one
    // without a segmentation.
    enum Analysis { Analysed, NotAnalysed, Cancelled };
    // The session a stroke is expected to select in, or none when it is refused.
    enum Chosen { AnalysisSession, PatchSession, NoSelection };
    struct Case {
        const char* what;
        Analysis analysis;
        int selectFlag;
        Chosen chosen;
    };
    const Case cases[] = {
        {"analysed, flood", Analysed, 1, AnalysisSession},
        {"never analysed, flood", NotAnalysed, 1, NoSelection},
        {"analysis cancelled, flood", Cancelled, 1, NoSelection},
        {"never analysed, exact", NotAnalysed, 0, PatchSession},
        {"analysed, exact", Analysed, 0, PatchSession},
    };
    const QString applyHint = QStringLiteral("Use the <b>Apply</b> button to analyze the patch");
    const QRect strokeRect(110, 25, 10, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the sessions of the previous row, so that each row starts with fresh statuses and a
        // new patch.
        model->closeImage();
        ASSERT_TRUE(waitIdle(*thread));
        ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
        auto* patch = new RectRegion(model.get(), patchRect);
        SegmentationStuff& own = patch->segmentationStuff();
        // Switched on before the patch joins, its own analysis starts with its session.
        own.ownEdgeFinding = c.analysis != NotAnalysed;
        // Holds the analysis up long enough to be cancelled while it runs; without this it could
        // finish first and the row would test the analysed case.
        engine.slowAnalysis = c.analysis == Cancelled;
        model->appendRegion(patch);
        if (c.analysis == Cancelled) {
            // Cancelling has to wait until the analysis has really begun, or the command would be
            // cancelled in the queue before it made a session.
            ASSERT_TRUE(waitUntil([&] { return engine.analysisRunning.load(); }));
            thread->cancelCommand(own.analysisCommand);
            engine.slowAnalysis = false;
        }
        ASSERT_TRUE(waitIdle(*thread));
        // For the row without an analysis the switch was off when the patch joined. Turning it on
        // now asks for the patch's own edges while none exist.
        own.ownEdgeFinding = true;
        ASSERT_NE(own.session, nullptr);
        // Confirms the starting state before the stroke: a segmentation only when analysed, a
        // session both when analysed and when cancelled.
        ASSERT_EQ(zv::hasSegmentation(own.segmentationSession), c.analysis == Analysed);
        ASSERT_EQ(own.segmentationSession != nullptr, c.analysis != NotAnalysed);
        // The stroke below names no patch, so it finds this one by its being active.
        patch->makeActive();
        const QByteArray before = statusBytes();

        QStringList chosenSessions;
        QStringList hints;
        // Ties both connections to this round. Declared after the lists, it is destroyed before
        // them, so no lambda can write to a list that is gone.
        QObject context;
        QObject::connect(thread.get(), &ZorvecThread::commandStarted, &context, [&](ZorvecCommand* command) {
            // The details text of a select command names the session it works in and is compared
            // with the handle text further down.
            if (qobject_cast<ZvCmdSelect*>(command)) chosenSessions.append(command->details());
        });
        QObject::connect(thread.get(), &ZorvecThread::commandFinished, &context, [&](ZorvecCommand* command) {
            if (auto* select = qobject_cast<ZvCmdSelect*>(command)) hints.append(select->hint());
        });
        // Forgets the calls made by opening and analysing, so that the count of selects covers
        // this stroke alone.
        engine.clearCalls();
        thread->submit(new ZvCmdSelect(model.get(), strokeOver(strokeRect), 15, ZvStatusDelete, c.selectFlag, true));
        ASSERT_TRUE(waitIdle(*thread));

        ASSERT_EQ(hints.size(), 1);
        if (c.chosen == NoSelection) {
            EXPECT_EQ(hints.first().toStdString(), applyHint.toStdString());
            // A refused stroke still finishes and delivers its hint, but it does not announce a
            // start and does not reach the engine's select.
            EXPECT_TRUE(chosenSessions.isEmpty());
            EXPECT_FALSE(engine.callNames().contains("select"));
            EXPECT_EQ(statusBytes(), before);
            continue;
        }
        EXPECT_EQ(hints.first().toStdString(), "");
        ZvSession* expected = c.chosen == AnalysisSession ? own.segmentationSession : own.session;
        EXPECT_EQ(chosenSessions, QStringList{zv::handleText(expected)});
        EXPECT_EQ(engine.callNames().count("select"), 1);
        // under the stroke the pixels went; outside the patch nothing changed
        EXPECT_EQ(statusAt(115, 30) & 15, ZvStatusDelete);
        // Both points lie on the same blue ground as the stroke, just left and right of the patch.
        // A flood not held in by the patch would reach them.
        EXPECT_EQ(statusAt(95, 30) & 15, ZvStatusKeep);
        EXPECT_EQ(statusAt(145, 30) & 15, ZvStatusKeep);
    }
}

TEST_F(PatchSessionTest, SwitchingBetweenTheImagesEdgesAndAPatchsOwnRepaintsThePhotographWhileTheSwitchShowsEdges)
{
    // Removes remembered settings, so that the row of view options starts with its default, edges
    // shown.
    QSettings().remove(QStringLiteral("ViewOptions"));
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    auto* patch = new RectRegion(model.get(), patchRect);
    patch->segmentationStuff().ownEdgeFinding = true;
    model->appendRegion(patch);
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_TRUE(zv::hasSegmentation(patch->segmentationStuff().segmentationSession));
    QSignalSpy dirty(model.get(), &GmModel::rectDirty);
    // Counts the repaints that cover the full 160 x 60 with 0 as second argument, then empties the
    // spy, so each call reports only what happened since the last one.
    auto wholePhotographRepaints = [&] {
        int n = 0;
        for (const QList<QVariant>& args : dirty)
            n += args.at(0).toRectF() == QRectF(0, 0, 160, 60) && args.at(1).toInt() == 0 ? 1 : 0;
        dirty.clear();
        return n;
    };
    // Two switches in one go: from the image's edges to the patch's own and back. With edges
    // shown, each costs one whole repaint, hence the 2 expected below.
    auto activateAndDrop = [&] {
        patch->makeActive();
        model->setActiveRegion(nullptr, 1);
    };
    {
        // Lives only inside this block; the check after it depends on the row being gone.
        ViewOptions row;
        ASSERT_TRUE(row.showEdges());
        activateAndDrop();
        EXPECT_EQ(wholePhotographRepaints(), 2);
        row.setShowVectorEdges(false);
        activateAndDrop();
        // With the edges hidden it makes no visible difference whose they are, so neither switch
        // repaints the photograph.
        EXPECT_EQ(wholePhotographRepaints(), 0);
        row.setShowVectorEdges(true);
        activateAndDrop();
        EXPECT_EQ(wholePhotographRepaints(), 2);
    }
    // Without the row no edges are drawn.
    activateAndDrop();
    EXPECT_EQ(wholePhotographRepaints(), 0);
}

TEST_F(PatchSessionTest, DeletingAPatchEndsItsSessionsAndThenDeletesIt)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    // A QPointer turns null when the object is deleted, so the test can ask about the patch
    // afterwards without touching freed memory.
    QPointer<RectRegion> patch = addPatch();
    patch->makeActive();
    EXPECT_EQ(model->activeRegion(), patch.data());
    EXPECT_TRUE(patch->isActive());
    engine.clearCalls();
    model->deleteRegion(patch);
    // The model lets go of the patch at once, before the engine has run anything. The object's
    // deletion is checked only after the wait, when its session has been ended.
    EXPECT_EQ(model->activeRegion(), nullptr);
    EXPECT_TRUE(model->regions().isEmpty());
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(engine.callNames().contains("endSession"));
    EXPECT_TRUE(patch.isNull());
}

TEST_F(PatchSessionTest, ClosingThePhotographEndsAndDeletesEveryPatch)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    QPointer<RectRegion> patch = addPatch();
    model->closeImage();
    // The patch's session is ended on the engine thread, so the patch counts as gone only after
    // this wait.
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(patch.isNull());
    EXPECT_TRUE(model->arrowTargets().isEmpty());
}

TEST_F(PatchSessionTest, APatchPreviewStaysValidUntilItsBlendingOrItsStatusesChange)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    model->requestPatchPreview(patch);
    ASSERT_TRUE(waitIdle(*thread));
    // The preview has to have recorded its snapshot, since the checks that follow compare the
    // patch's present state with it.
    ASSERT_TRUE(patch->rectangle().pixelState().snapshotTaken);
    GmStatusArray* status = model->statusArray();
    const QImage& view = status->statusView();
    // Clears the preview flag 64 directly in the array's memory. constBits is used because bits()
    // could detach the image and change a private copy. Rows are addressed with bytesPerLine,
    // which may exceed the width. The mask 63 keeps the six low bits, so the classes survive.
    auto clearFlags = [&] {
        for (int y = 0; y < view.height(); ++y)
            for (int x = 0; x < view.width(); ++x)
                const_cast<uchar*>(view.constBits())[y * view.bytesPerLine() + x] &= 63;
    };

    // the preview still holds: the patch's pixels are flagged, and only those
    status->markValidPreview(patch);
    EXPECT_TRUE(statusAt(120, 35) & 64);
    // One pixel in from the patch's top-left corner: the flags cover the patch up to its edge,
    // while x 145 beyond the right side stays clear.
    EXPECT_TRUE(statusAt(101, 21) & 64);
    EXPECT_FALSE(statusAt(60, 35) & 64);
    EXPECT_FALSE(statusAt(145, 35) & 64);
    clearFlags();

    // with other blending values it no longer does
    const float ratio = patch->blendingStuff().blendRatioF_;
    patch->blendingStuff().blendRatioF_ = ratio + 0.25f;
    status->markValidPreview(patch);
    EXPECT_FALSE(statusAt(120, 35) & 64);
    // Back at the old ratio the preview holds again, so validity comes from comparing values and
    // is not a mark that a change clears for good.
    patch->blendingStuff().blendRatioF_ = ratio;
    status->markValidPreview(patch);
    EXPECT_TRUE(statusAt(120, 35) & 64);
    clearFlags();

    // nor once a status inside it has changed
    thread->submit(new ZvCmdSelect(model.get(), patch, 14, 1));
    ASSERT_TRUE(waitIdle(*thread));
    status->markValidPreview(patch);
    // The flags were cleared just before, so a set bit could only come from this last call.
    EXPECT_FALSE(statusAt(120, 35) & 64);
}

// The patch and forced-edge actions of the model, driven on a real analysed
// session with a patch and a forced edge the test makes (the program itself
// makes neither).
class PatchActionsTest : public PatchSessionTest {
protected:
    // A band of the blue ground, marked delete: the patch straddles its lower edge.
    const QRect deleteBand{90, 0, 70, 25};

    // Exactly one class bit has to be set in the low four bits. 66 passes, since 66 & 15 = 2; 6
    // fails, being two classes at once; 0 fails as no class. The marks in the upper bits are
    // ignored.
    static bool allStatusesLegal(const QByteArray& bytes)
    {
        for (const char b : bytes) {
            const int c = uchar(b) & 15;
            if (c != 1 && c != 2 && c != 4 && c != 8) return false;
        }
        return true;
    }

    // Menu order, which the expected lists of enabled states rely on: delete patch, delete forced
    // edge, erase mask, protect, preview, join.
    QList<QAction*> actions() const
    {
        return {model->deletePatchAction(),  model->deleteForcedEdgeAction(), model->eraseMaskInPatchAction(),
                model->protectPatchAction(), model->previewPatchAction(),     model->joinPatchesAction()};
    }

    QList<bool> enabledStates() const
    {
        QList<bool> states;
        for (QAction* a : actions()) states.append(a->isEnabled());
        return states;
    }

    // Triggers the action and waits for what it submitted.
    bool trigger(QAction* action)
    {
        action->trigger();
        return waitIdle(*thread);
    }
    // Gives the command the model and no patch, so it works in the photograph's session; redo does
    // the same.
    bool undo()
    {
        thread->submit(new ZvCmdUndo(model.get()));
        return waitIdle(*thread);
    }
    bool redo()
    {
        thread->submit(new ZvCmdRedo(model.get()));
        return waitIdle(*thread);
    }
};

TEST_F(PatchActionsTest, SixActionsAreMadeDisabledInMenuOrderAndFollowTheActivePatch)
{
    QStringList texts;
    // Children are listed in the order they were made, so the texts prove the menu order too. Only
    // direct children count, so actions of nested objects do not get in.
    for (QAction* a : model->findChildren<QAction*>(Qt::FindDirectChildrenOnly)) texts.append(a->text());
    EXPECT_EQ(texts, (QStringList{"Delete Patch", "Delete Forced Edge", "Erase Mask in Patch", "Protect Patch",
                                  "Preview Cut-out in Patch", "Join Patches"}));
    const QList<bool> none{false, false, false, false, false, false};
    EXPECT_EQ(enabledStates(), none);
    EXPECT_TRUE(model->protectPatchAction()->isCheckable());
    EXPECT_FALSE(model->previewPatchAction()->icon().isNull());

    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    // Appending a patch does not activate it, and the actions follow the active patch only.
    EXPECT_EQ(enabledStates(), none);

    patch->makeActive();
    // Deleting a forced edge needs an active edge, and joining needs patches in the join list, so
    // those two stay off.
    EXPECT_EQ(enabledStates(), (QList<bool>{true, false, true, true, true, false}));
    EXPECT_FALSE(model->protectPatchAction()->isChecked());

    // protected: the mask inside can no longer be erased
    ASSERT_TRUE(trigger(model->protectPatchAction()));
    EXPECT_TRUE(patch->isProtected);
    EXPECT_TRUE(model->protectPatchAction()->isChecked());
    // Only the third entry changes, erasing the mask; a protected patch can still be deleted,
    // unprotected and previewed.
    EXPECT_EQ(enabledStates(), (QList<bool>{true, false, false, true, true, false}));
    // The same action toggles back, and erasing becomes possible again.
    ASSERT_TRUE(trigger(model->protectPatchAction()));
    EXPECT_FALSE(patch->isProtected);
    EXPECT_FALSE(model->protectPatchAction()->isChecked());
    EXPECT_TRUE(model->eraseMaskInPatchAction()->isEnabled());

    model->setActiveRegion(nullptr, 1);
    EXPECT_EQ(enabledStates(), none);
}

TEST_F(PatchActionsTest, TheDeleteKeyGoesToWhicheverKindWasActivatedLast)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    // A vertical line at x 70, well clear of the patch. The model takes the edge over when it is
    // appended.
    auto* edge = new ForcedEdge(QPolygonF{{70, 5}, {70, 55}}, 2);
    model->appendForcedEdge(edge);
    ASSERT_TRUE(waitIdle(*thread));
    const QKeySequence deleteKey(Qt::Key_Delete);
    QAction* deletePatch = model->deletePatchAction();
    QAction* deleteEdge = model->deleteForcedEdgeAction();
    // Neither action owns the key at first, and later at most one does: Qt treats a shortcut held
    // by two enabled actions as ambiguous and triggers neither.
    EXPECT_TRUE(deletePatch->shortcut().isEmpty());
    EXPECT_TRUE(deleteEdge->shortcut().isEmpty());

    patch->makeActive();
    EXPECT_EQ(deletePatch->shortcut(), deleteKey);
    EXPECT_TRUE(deleteEdge->shortcut().isEmpty());
    EXPECT_FALSE(deleteEdge->isEnabled());

    edge->makeActive();
    // Activating the edge drops the active patch, so patch and edge are not active together.
    EXPECT_EQ(model->activeRegion(), nullptr);
    EXPECT_EQ(model->activeForcedEdge(), edge);
    EXPECT_TRUE(deletePatch->shortcut().isEmpty());
    EXPECT_EQ(deleteEdge->shortcut(), deleteKey);
    EXPECT_TRUE(deleteEdge->isEnabled());
    EXPECT_FALSE(deletePatch->isEnabled());

    // activating nothing leaves the key where it was
    model->setActiveForcedEdge(nullptr);
    EXPECT_FALSE(deleteEdge->isEnabled());
    // The action is disabled but keeps the key, so the key moves only when something of the other
    // kind is activated.
    EXPECT_EQ(deleteEdge->shortcut(), deleteKey);

    patch->makeActive();
    EXPECT_EQ(deletePatch->shortcut(), deleteKey);
    EXPECT_TRUE(deleteEdge->shortcut().isEmpty());
}

TEST_F(PatchActionsTest, DeletingTheForcedEdgeAndTheProtectedPatchTakesTheirMarksOffTheStatuses)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    // the forced edge marks undecided pixels only: erase a band for it first
    ASSERT_TRUE(stroke(QRect(60, 0, 20, 60), ZvStatusUndecided));
    auto* edge = new ForcedEdge(QPolygonF{{70, 5}, {70, 55}}, 2);
    // Watches the edge through its deletion, after which the raw pointer must no longer be used.
    QPointer<ForcedEdge> edgeAlive = edge;
    model->appendForcedEdge(edge);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(statusAt(70, 30) & ZvStatusForcedEdge);
    // Five pixels beside the line, still in the erased band: being undecided is not enough, a
    // pixel also has to lie under the edge.
    EXPECT_FALSE(statusAt(65, 30) & ZvStatusForcedEdge);

    RectRegion* patch = addPatch();
    QPointer<RectRegion> patchAlive = patch;
    patch->makeActive();
    ASSERT_TRUE(trigger(model->protectPatchAction()));
    EXPECT_TRUE(statusAt(120, 35) & ZvStatusProtected);

    // The delete action works on the active edge, so the edge has to be activated first; this also
    // deactivates the patch.
    edge->makeActive();
    ASSERT_TRUE(trigger(model->deleteForcedEdgeAction()));
    EXPECT_TRUE(edgeAlive.isNull());
    EXPECT_TRUE(model->forcedEdges().isEmpty());
    EXPECT_FALSE(model->deleteForcedEdgeAction()->isEnabled());
    // Samples the whole length of the line, from y 5 to y 55 in steps of 5, so a remnant at either
    // end would not be missed.
    for (int y = 5; y <= 55; y += 5) EXPECT_FALSE(statusAt(70, y) & ZvStatusForcedEdge) << y;
    // the patch keeps its protection meanwhile
    EXPECT_TRUE(statusAt(120, 35) & ZvStatusProtected);

    // Needed again, because activating the edge had dropped the patch. Deleting a protected patch
    // has to take its marks away with it.
    patch->makeActive();
    ASSERT_TRUE(trigger(model->deletePatchAction()));
    EXPECT_TRUE(patchAlive.isNull());
    EXPECT_TRUE(model->regions().isEmpty());
    EXPECT_FALSE(model->deletePatchAction()->isEnabled());
    for (const QPoint p : {QPoint(101, 21), QPoint(120, 35), QPoint(139, 49)})
        EXPECT_FALSE(statusAt(p.x(), p.y()) & ZvStatusProtected) << p.x() << "," << p.y();
    EXPECT_TRUE(allStatusesLegal(statusBytes()));
}

// A patch changes statuses, then undo runs in the photograph's session: the
// patch's change is a step of that session's own, so undo takes back exactly
// it and then the stroke before it, and every status stays a legal one.
TEST_F(PatchActionsTest, ErasingTheMaskInThePatchIsOneUndoStepOfThePhotographsSession)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    // First of three snapshots, opened, stroked and erased, which undo and redo have to reproduce
    // byte for byte.
    const QByteArray opened = statusBytes();
    ASSERT_TRUE(stroke(deleteBand, ZvStatusDelete));
    const QByteArray stroked = statusBytes();
    ASSERT_NE(stroked, opened);
    RectRegion* patch = addPatch();
    patch->makeActive();
    // Adding and activating the patch leaves the bytes as they were, so the next difference is the
    // erasing alone.
    ASSERT_EQ(statusBytes(), stroked);

    // Starts on another tab, so that the jump to the masking tab can be seen. It is checked before
    // the wait because it happens within the trigger itself.
    ViewTabRelay::instance()->setCurrentTab(ViewTabs::Composition);
    model->eraseMaskInPatchAction()->trigger();
    EXPECT_EQ(ViewTabRelay::instance()->currentTab(), ViewTabs::Masking);
    ASSERT_TRUE(waitIdle(*thread));
    const QByteArray erased = statusBytes();
    // inside the patch, delete (above) and keep (below) became undecided;
    // outside it nothing changed
    for (const QPoint p : {QPoint(110, 22), QPoint(120, 35), QPoint(135, 45)})
        EXPECT_EQ(statusAt(p.x(), p.y()) & 15, ZvStatusUndecided) << p.x() << "," << p.y();
    // Three points just outside the patch: (95, 10) in the deleted band, (95, 40) and (150, 40)
    // below it on kept ground.
    EXPECT_EQ(statusAt(95, 10) & 15, ZvStatusDelete);
    EXPECT_EQ(statusAt(95, 40) & 15, ZvStatusKeep);
    EXPECT_EQ(statusAt(150, 40) & 15, ZvStatusKeep);
    EXPECT_TRUE(allStatusesLegal(erased));

    ASSERT_TRUE(undo());
    // One undo takes back the whole erasing, and the next one the stroke. Had the patch's change
    // been kept out of this history, the first undo would already have hit the stroke.
    EXPECT_EQ(statusBytes(), stroked);
    ASSERT_TRUE(undo());
    EXPECT_EQ(statusBytes(), opened);
    ASSERT_TRUE(redo());
    EXPECT_EQ(statusBytes(), stroked);
    ASSERT_TRUE(redo());
    EXPECT_EQ(statusBytes(), erased);

    // a stroke after the patch's change, then two undos: back over both
    ASSERT_TRUE(stroke(QRect(100, 40, 60, 20), ZvStatusDelete));
    EXPECT_TRUE(allStatusesLegal(statusBytes()));
    // This stroke overlapped the patch in rows 40 to 49, so undoing it has to bring back the
    // undecided pixels there, not the classes from before the erasing.
    ASSERT_TRUE(undo());
    EXPECT_EQ(statusBytes(), erased);
    ASSERT_TRUE(undo());
    EXPECT_EQ(statusBytes(), stroked);
}

// Protection and the patch's preview write no step of their own: an undo
// after them takes back the stroke before them, keeps the protection marks,
// and leaves legal statuses. The preview finds keep and undecided pixels in
// the patch and no delete: the engine completes that marking for the preview
// alone and takes it back.
TEST_F(PatchActionsTest, UndoAfterPreviewingAndProtectingThePatchTakesBackTheStrokeBeforeThem)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    // The strip at the left edge lies outside the patch, so the patch itself holds no deleted
    // pixel.
    ASSERT_TRUE(stroke(QRect(0, 0, 15, 60), ZvStatusDelete));
    const QByteArray deleted = statusBytes();
    // Lies inside the patch and is the newest step, the one that a single undo is expected to take
    // back.
    ASSERT_TRUE(stroke(QRect(105, 25, 10, 10), ZvStatusUndecided));
    const QByteArray undecided = statusBytes();
    RectRegion* patch = addPatch();
    patch->makeActive();
    model->requestPatchPreview(patch);
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_TRUE(patch->rectangle().pixelState().snapshotTaken);
    // Read after the preview: whatever the engine completed for it has been undone and the pixel
    // is undecided again.
    ASSERT_EQ(statusAt(110, 30) & 15, ZvStatusUndecided);
    ASSERT_TRUE(trigger(model->protectPatchAction()));
    const QByteArray protectedBytes = statusBytes();
    ASSERT_TRUE(allStatusesLegal(protectedBytes));
    // Protecting sets a mark above the low four bits, so the class of each pixel has to be the
    // same as before.
    for (qsizetype i = 0; i < undecided.size(); ++i)
        ASSERT_EQ(uchar(protectedBytes[i]) & 15, uchar(undecided[i]) & 15) << i;

    ASSERT_TRUE(undo());
    const QByteArray undone = statusBytes();
    EXPECT_TRUE(allStatusesLegal(undone));
    ASSERT_EQ(undone.size(), deleted.size());
    for (qsizetype i = 0; i < undone.size(); ++i) {
        // the classes are those before the undecided stroke, the protection stays
        ASSERT_EQ(uchar(undone[i]) & 15, uchar(deleted[i]) & 15) << i;
        // The marks are compared with those set after the stroke, so undo may not bring back a
        // byte as a whole: the class goes back, the protection stays.
        ASSERT_EQ(uchar(undone[i]) & ZvStatusProtected, uchar(protectedBytes[i]) & ZvStatusProtected) << i;
    }
    EXPECT_TRUE(statusAt(110, 30) & ZvStatusProtected);
    // This pixel was keep, then undecided; one undo makes it keep again.
    EXPECT_EQ(statusAt(110, 30) & 15, ZvStatusKeep);
}

TEST_F(PatchActionsTest, JoinPatchesStaysDisabledAndDoesNothingWithAnEmptyJoinList)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    QPointer<RectRegion> alive = patch;
    patch->makeActive();
    // Being active does not put a patch on the join list.
    EXPECT_TRUE(model->joinList().isEmpty());
    EXPECT_FALSE(model->joinPatchesAction()->isEnabled());
    // Called directly, since the action that leads here is disabled and would not fire.
    model->joinRegionsSlot();
    ASSERT_TRUE(waitIdle(*thread));
    // Neither the active patch nor the region list may change; joining nothing must not delete the
    // patch.
    EXPECT_FALSE(alive.isNull());
    EXPECT_EQ(model->activeRegion(), patch);
    EXPECT_EQ(model->regions(), QList<GmRegion*>{patch});
    EXPECT_FALSE(model->joinPatchesAction()->isEnabled());
    model->setActiveRegion(nullptr, 1);
    EXPECT_TRUE(model->joinList().isEmpty());
    EXPECT_FALSE(model->joinPatchesAction()->isEnabled());
}

TEST_F(PatchActionsTest, TheDraggedRectangleIsRepaintedWhenDropped)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    EXPECT_EQ(model->dragRectangle(), nullptr);
    Rectangle* dragged = model->createDragRectangle(false, 10, 12);
    ASSERT_EQ(model->dragRectangle(), dragged);
    // Gives the rectangle an area, from its start (10, 12) to (50, 40), so that dropping it leaves
    // something to repaint.
    dragged->dragOutTo(50, 40);
    // a new one replaces it
    QSignalSpy dirty(model.get(), &GmModel::rectDirty);
    // The earlier rectangle is gone after this call, so the pointer is assigned anew.
    dragged = model->createDragRectangle(false, 20, 20);
    ASSERT_EQ(model->dragRectangle(), dragged);
    ASSERT_EQ(dirty.count(), 1);
    // This is the old rectangle's area, 40 wide and 28 high. The new one is still empty and adds
    // no repaint of its own.
    EXPECT_EQ(dirty.at(0).at(0).toRectF(), QRectF(10, 12, 40, 28));
    EXPECT_EQ(dirty.at(0).at(1).toInt(), 1);
    EXPECT_EQ(dirty.at(0).at(2).toInt(), 0);
    // the two-argument form asks for no preview to be dropped
    EXPECT_GE(model->metaObject()->indexOfSignal("rectDirty(QRectF,int)"), 0);
    emit model->rectDirty(QRectF(1, 2, 3, 4), 2);
    ASSERT_EQ(dirty.count(), 2);
    EXPECT_EQ(dirty.at(1).at(2).toInt(), 0);
    // an empty one goes without a repaint
    dirty.clear();
    // The rectangle made at (20, 20) was not dragged out, so it covers nothing.
    model->clearDragRectangle();
    EXPECT_EQ(model->dragRectangle(), nullptr);
    EXPECT_EQ(dirty.count(), 0);
}

namespace {
// The patch tool's part in a preview: it takes the preview rectangle.
struct PreviewViewerForTests : PatchPreviewViewer {
    // Only records the pointers; the rectangles stay the model's and may be compared only while it
    // still has them.
    void setShape(Rectangle* rectangle) override { shapes.append(rectangle); }
    QList<Rectangle*> shapes;
};
}  // namespace

TEST_F(PatchActionsTest, ThePreviewShowsTheCutOutInsideThePatchOnTheCanvasUntilThePatchIsRepainted)
{
    QWidget viewport;
    viewport.resize(800, 400);
    // Owned by the viewport through Qt's parent link.
    auto* canvas = new GmZoomWidget(&viewport);
    canvas->viewTabChangedSlot(ImageView::CutOutTab);
    viewport.show();
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    QCoreApplication::processEvents();
    // A green found nowhere in the photograph, so a pixel of this colour can only be background
    // showing through.
    const QColor background(20, 160, 60);
    canvas->setBackgroundColour(background);
    // the photograph shows in full wherever the cut-out is clear
    canvas->showOriginalSlot();
    ASSERT_TRUE(stroke(deleteBand, ZvStatusDelete));
    RectRegion* patch = addPatch();
    patch->makeActive();
    QList<const GmRegion*> available;
    // Ends the connection at the end of the test, before the list that the lambda fills is
    // destroyed.
    QObject listening;
    QObject::connect(model.get(), &GmModel::patchPreviewAvailable, &listening,
                     [&](const GmRegion* r) { available.append(r); });
    // The photograph's own colour at (120, 22). That pixel is inside both the patch and the
    // deleted band, so it shows whether the cut-out or the photograph is on view.
    const QColor blue = model->photo()->fullImage().pixelColor(120, 22);
    // Takes photograph coordinates: scaled by the zoom, then moved by the top-left corner of the
    // image on the canvas. Each call grabs the canvas anew and so sees the latest state.
    auto shownAt = [&](QPointF p) {
        const QImage shot = canvas->grab().toImage();
        return shot.pixelColor((p * canvas->zoom()).toPoint() + canvas->imageRect().topLeft());
    };
    // A difference of 3 per channel is allowed, which leaves room for rounding when the picture is
    // scaled and blended.
    auto expectColour = [](const QColor& actual, const QColor& expected, const char* what) {
        EXPECT_NEAR(actual.red(), expected.red(), 3) << what;
        EXPECT_NEAR(actual.green(), expected.green(), 3) << what;
        EXPECT_NEAR(actual.blue(), expected.blue(), 3) << what;
    };

    // a rectangle dragged out without a preview: the cut-out over the
    // background inside it, outlined in white
    expectColour(shownAt(QPointF(120, 10)), blue, "before the drag: the photograph under the clear cut-out");
    // Stays within the deleted band and ends above the patch, at y 18, so the change at (120, 10)
    // comes from this rectangle alone and (120, 22) is left as it was.
    model->createDragRectangle(false, 92, 2)->dragOutTo(150, 18);
    expectColour(shownAt(QPointF(120, 10)), background, "inside the dragged rectangle");
    expectColour(shownAt(QPointF(120, 2)), Qt::white, "its outline");
    expectColour(shownAt(QPointF(120, 22)), blue, "below it");
    model->clearDragRectangle();
    expectColour(shownAt(QPointF(120, 10)), blue, "the dragged rectangle dropped");

    // without a patch tool there is no viewer: nothing happens
    engine.clearCalls();
    // The action is enabled because a patch is active; that no viewer is set is found out only
    // when it is triggered.
    ASSERT_TRUE(model->previewPatchAction()->isEnabled());
    ASSERT_TRUE(trigger(model->previewPatchAction()));
    EXPECT_EQ(available.count(), 0);
    EXPECT_EQ(model->dragRectangle(), nullptr);
    EXPECT_TRUE(canvas->patchPreviewRegion().isEmpty());
    // The engine is not asked for a mask that nobody would show.
    EXPECT_FALSE(engine.callNames().contains("generateMask"));
    expectColour(shownAt(QPointF(120, 22)), blue, "no preview: the photograph under the clear cut-out");

    PreviewViewerForTests viewer;
    model->setPatchPreviewViewer(&viewer);
    // Triggered without waiting: signal, viewer, rectangle and canvas region are set up during the
    // call, and the mask follows from the engine thread.
    model->previewPatchAction()->trigger();
    ASSERT_EQ(available.count(), 1);
    EXPECT_EQ(available.at(0), patch);
    // The viewer is handed the model's own drag rectangle, laid over the patch.
    ASSERT_EQ(viewer.shapes, QList<Rectangle*>{model->dragRectangle()});
    EXPECT_EQ(model->dragRectangle()->boundingRect(), patchRect);
    // the canvas took the patch's pixels over as the preview
    const QRect previewBounds = canvas->patchPreviewRegion().boundingRect();
    EXPECT_TRUE(previewBounds.contains(QRect(100, 20, 40, 30)));
    // One spare pixel on each side at most: 40 x 30 grows to 42 x 32.
    EXPECT_TRUE(QRect(99, 19, 42, 32).contains(previewBounds));
    ASSERT_TRUE(waitIdle(*thread));
    // The preview costs a single mask, made for the patch.
    EXPECT_EQ(engine.callNames().count("generateMask"), 1);
    EXPECT_TRUE(patch->rectangle().pixelState().snapshotTaken);

    // inside the preview the cut-out shows over the background alone
    expectColour(shownAt(QPointF(120, 22)), background, "preview, clear cut-out");
    // Below the band the ground is kept, so the cut-out itself supplies the blue here.
    expectColour(shownAt(QPointF(120, 40)), blue, "preview, kept ground");
    // Deleted as well, but outside the patch, so the photograph still shows through there and not
    // the green.
    expectColour(shownAt(QPointF(95, 10)), blue, "outside the preview");

    // repainting the patch with the preview dropped ends it
    model->signalActiveRegionDirty();
    EXPECT_TRUE(canvas->patchPreviewRegion().isEmpty());
    // Drag rectangle and canvas region end together, and the clear pixel at (120, 22) shows the
    // photograph again.
    EXPECT_EQ(model->dragRectangle(), nullptr);
    expectColour(shownAt(QPointF(120, 22)), blue, "preview dropped");
}
