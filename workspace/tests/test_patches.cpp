// Patches: their saved form, and their sub-sessions on the real engine
// (begin with the model's session, outline, selection, protection, restart
// and end).

#include "ModelFixture.h"
#include "ShapeHostForTests.h"
#include "engine/GenerateMaskCommand.h"
#include "engine/SelectionCommands.h"
#include "shapes/PixelState.h"
#include "state/ForcedEdge.h"
#include "state/GmRegion.h"
#include "state/StateMetaTypes.h"

#include <QPointer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

using namespace wstest;

TEST(PatchState, EachKindSavesItsTypeBaseMapAndShapeAndComesBackThroughTheFactory)
{
    registerStateMetaTypes();
    ShapeHostForTests host({200, 100}, 1);
    struct Case {
        const char* name;
        std::function<GmRegion*()> make;
        int type;
        const char* shapeKey;
    };
    const Case cases[] = {
        {"rectangle", [] { return new RectRegion(nullptr, QRectF(10, 20, 30, 40)); }, 0, "rectangle_"},
        {"polygon", [] { return new PolyRegion(nullptr, QPolygonF{{10, 10}, {60, 15}, {30, 50}}); }, 1, "poly_"},
        {"brushing",
         [] {
             auto* b = new BrushRegion(nullptr, Qt::red);
             b->brushing().startStroke(20, 20);
             b->brushing().strokeTo(60, 30);
             return b;
         },
         2, "brushing_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GmRegion> patch(c.make());
        patch->isProtected = true;
        patch->blendingStuff().blendRatioF_ = 0.5f;
        const QVariantMap saved = patch->save().toMap();
        EXPECT_EQ(saved.value("type").toInt(), c.type);
        EXPECT_TRUE(saved.value(c.shapeKey).typeId() == QMetaType::QVariantMap);
        const QVariantMap base = saved.value("GmRegion").toMap();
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
        EXPECT_EQ(region->join(patch.get()), nullptr);
        if (c.type != 2) {
            EXPECT_EQ(back->save(), patch->save());
        }
    }
}

class PatchSessionTest : public MaskingModelTest {
protected:
    // A patch on the right of a picture that is wider than high.
    const QRectF patchRect{100, 20, 40, 30};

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
    EXPECT_NE(sub, model->segmentationStuff()->session);
    // the sub-session covers the patch's raster, which has a pixel to spare
    const QRect subRect = zv::sessionRect(sub);
    EXPECT_TRUE(subRect.contains(QRect(100, 20, 40, 30)));
    EXPECT_TRUE(QRect(99, 19, 42, 32).contains(subRect));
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
    ASSERT_TRUE(waitIdle(*thread));
    // the engine decides the pixels it made undecided afresh: inside the
    // patch nothing is kept any more
    for (const QPoint p : {QPoint(101, 21), QPoint(110, 30), QPoint(139, 49)})
        EXPECT_NE(statusAt(p.x(), p.y()) & 15, 2) << p.x() << "," << p.y();
    // the red block, away from the patch, stays kept
    EXPECT_EQ(statusAt(40, 30) & 15, 2);
}

TEST_F(PatchSessionTest, ProtectionMarksThePatchAndIsTakenBackWithIt)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    RectRegion* patch = addPatch();
    QSignalSpy changed(model.get(), &GmModel::protectionChanged);
    model->setRegionProtected(true, patch);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_TRUE(statusAt(120, 35) & ZvStatusProtected);
    EXPECT_FALSE(statusAt(60, 35) & ZvStatusProtected);
    model->setRegionProtected(false, patch);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_FALSE(statusAt(120, 35) & ZvStatusProtected);
    // restored with its protection, the patch protects itself again at session begin
    patch->isProtected = true;
    patch->restartSession();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_TRUE(statusAt(120, 35) & ZvStatusProtected);
    EXPECT_NE(patch->segmentationStuff().session, nullptr);
}

TEST_F(PatchSessionTest, APatchWithItsOwnEdgeFindingAnalysesOnASubSessionOfItsOwn)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    auto* patch = new RectRegion(model.get(), patchRect);
    patch->segmentationStuff().ownEdgeFinding = true;
    model->appendRegion(patch);
    ASSERT_TRUE(waitIdle(*thread));
    ZvSession* analysis = patch->segmentationStuff().segmentationSession;
    ASSERT_NE(analysis, nullptr);
    EXPECT_NE(analysis, patch->segmentationStuff().session);
    EXPECT_TRUE(zv::hasSegmentation(analysis));
    // a second analysis reuses it
    patch->segmentationStuff().analyse(nullptr);
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(patch->segmentationStuff().segmentationSession, analysis);
}

TEST_F(PatchSessionTest, DeletingAPatchEndsItsSessionsAndThenDeletesIt)
{
    ASSERT_TRUE(open(twoColourPhoto(160, 60, QRect(20, 10, 40, 40))));
    QPointer<RectRegion> patch = addPatch();
    patch->makeActive();
    EXPECT_EQ(model->activeRegion(), patch.data());
    EXPECT_TRUE(patch->isActive());
    engine.clearCalls();
    model->deleteRegion(patch);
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
    ASSERT_TRUE(patch->rectangle().pixelState().snapshotTaken);
    GmStatusArray* status = model->statusArray();
    const QImage& view = status->statusView();
    auto clearFlags = [&] {
        for (int y = 0; y < view.height(); ++y)
            for (int x = 0; x < view.width(); ++x)
                const_cast<uchar*>(view.constBits())[y * view.bytesPerLine() + x] &= 63;
    };

    // the preview still holds: the patch's pixels are flagged, and only those
    status->markValidPreview(patch);
    EXPECT_TRUE(statusAt(120, 35) & 64);
    EXPECT_TRUE(statusAt(101, 21) & 64);
    EXPECT_FALSE(statusAt(60, 35) & 64);
    EXPECT_FALSE(statusAt(145, 35) & 64);
    clearFlags();

    // with other blending values it no longer does
    const float ratio = patch->blendingStuff().blendRatioF_;
    patch->blendingStuff().blendRatioF_ = ratio + 0.25f;
    status->markValidPreview(patch);
    EXPECT_FALSE(statusAt(120, 35) & 64);
    patch->blendingStuff().blendRatioF_ = ratio;
    status->markValidPreview(patch);
    EXPECT_TRUE(statusAt(120, 35) & 64);
    clearFlags();

    // nor once a status inside it has changed
    thread->submit(new ZvCmdSelect(model.get(), patch, 14, 1));
    ASSERT_TRUE(waitIdle(*thread));
    status->markValidPreview(patch);
    EXPECT_FALSE(statusAt(120, 35) & 64);
}
