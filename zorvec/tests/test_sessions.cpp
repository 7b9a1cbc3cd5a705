// Sessions and sub-sessions: public records, edge parameters, status views,
// exchanging statuses with the parent, and ending in the right order.
#include "zorvec.h"
#include "zvtest/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace zvtest;

namespace {

// Searches the published array in order and returns a pointer into it, or nullptr when no entry
// has exactly this name. Callers that read through the result at once rely on the name being
// published; NewSessionRecord asserts that for #texture first.
const ZvVariable* variable(const ZvSession* s, const std::string& name) {
    for (int i = 0; i < s->variableCount; ++i)
        if (name == s->variables[i].name) return &s->variables[i];
    return nullptr;
}

TEST(Session, NewSessionRecord) {
    EngineFixture f(1024, 8);
    const ZvSession* s = f.session;
    EXPECT_EQ(s->originX, 0);
    EXPECT_EQ(s->originY, 0);
    EXPECT_EQ(s->width, 1024);
    EXPECT_EQ(s->height, 8);
    EXPECT_EQ(s->changeX + s->changeY + s->changeWidth + s->changeHeight, 0);
    EXPECT_EQ(s->segmentationPresent, 0);
    EXPECT_EQ(s->variableCount, 22);
    EXPECT_EQ(s->edgePolylines, nullptr);
    EXPECT_EQ(s->edgePolylineCount, 0);
    EXPECT_NEAR(s->edgeSensitivity, 0.49f, 1e-6);
    EXPECT_EQ(s->inFocusEdgeWidth, 2);
    EXPECT_EQ(s->edgeOptions[0], 1);
    EXPECT_EQ(s->edgeOptions[1], 1);
    ASSERT_NE(variable(s, "#texture"), nullptr);
    EXPECT_STREQ(variable(s, "#texture")->text, "3");
    EXPECT_STREQ(variable(s, "edgeContrast")->text, "1=medium");
}

TEST(Session, EdgeParameters) {
    EngineFixture f;
    // The options word is split into bytes from the low end: 0x7F020200 gives 0x00, 0x02, 0x02 and
    // 0x7F for edgeOptions[0] to [3].
    ASSERT_EQ(ZvSetEdgeParameters(f.session, 1.5f, 4, 0x7F020200), ZvOk);
    EXPECT_FLOAT_EQ(f.session->edgeSensitivity, 1.5f);
    // The record keeps 1.5 as it was given while the imageTol variable is held at 0, so the two
    // must not be expected to agree.
    EXPECT_FLOAT_EQ(variable(f.session, "imageTol")->scaled, 0.0f) << "published positions are clamped";
    EXPECT_EQ(f.session->inFocusEdgeWidth, 4);
    EXPECT_EQ(f.session->edgeOptions[0], 0);
    EXPECT_EQ(f.session->edgeOptions[1], 2);
    EXPECT_EQ(f.session->edgeOptions[2], 2);
    EXPECT_EQ(f.session->edgeOptions[3], 0x7F);
    EXPECT_STREQ(variable(f.session, "textureFilter")->text, "2=coarse*");

    // Values outside the defined ones are clamped, not stored.
    ASSERT_EQ(ZvSetEdgeParameters(f.session, 0.5f, -1, 0xFFFF), ZvOk);
    // A width of -1 is published as 32 and not as 0, and the two low option bytes, both 0xFF, are
    // cut to 2.
    EXPECT_EQ(f.session->inFocusEdgeWidth, 32);
    EXPECT_EQ(f.session->edgeOptions[0], 2);
    EXPECT_EQ(f.session->edgeOptions[1], 2);
    EXPECT_STREQ(variable(f.session, "textureFilter")->text, "2=coarse*");
}

// The work is 40 wide and 30 high. The mask lives in the fixture because a region refers to its
// mask bytes through a plain pointer, so the bytes stay in place for as long as a sub-session may
// be used.
struct SubSessionTest : ::testing::Test {
    EngineFixture f{40, 30};
    std::vector<unsigned char> mask;

    ZvSession* maskedPatch(int x, int y, int w, int h) {
        // maskRegion sizes the vector first; the loop then overwrites its cells in place, so the
        // region sees the pattern without being set again. Cell (i, j) is masked when i + j is
        // odd, which leaves the patch's top left pixel out and takes its right and lower
        // neighbours in.
        ZvRegion r = maskRegion(x, y, w, h, mask);
        for (int i = 0; i < h; ++i)
            for (int j = 0; j < w; ++j) mask[i * w + j] = (i + j) % 2; // a checkerboard patch
        return ZvBeginSubSession(f.session, &r, 1);
    }
};

TEST_F(SubSessionTest, RectangularPatchWritesStraightIntoTheImage) {
    ZvRegion patch = rectRegion(10, 5, 12, 8);
    ZvSession* sub = ZvBeginSubSession(f.session, &patch, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->originX, 10);
    EXPECT_EQ(sub->originY, 5);
    EXPECT_EQ(sub->width, 12);
    EXPECT_EQ(sub->height, 8);
    EXPECT_EQ(sub->variables, nullptr) << "a borrowing sub-session publishes no variables";
    // A fresh sub-session reports its whole patch as changed; the stroke below narrows that to the
    // pixels it reaches.
    EXPECT_EQ(sub->changeX, 10);
    EXPECT_EQ(sub->changeWidth, 12);

    // Strokes are given in the photograph's coordinates and clipped to the patch.
    ZvRegion stroke = rectRegion(8, 4, 6, 3);
    // The stroke covers columns 8 to 13 and rows 4 to 6, the patch columns 10 to 21 and rows 5 to
    // 12, so columns 10 to 13 of rows 5 and 6 are written. The change published afterwards is that
    // 4 x 2 overlap, not the stroke as asked.
    ASSERT_EQ(ZvSelect(f.status, 0, sub, &stroke, 4, 1, 0, nullptr), ZvOk);
    // The scan takes in pixels on all sides of the stroke so that a write past the clip shows.
    for (int row = 3; row <= 7; ++row)
        for (int col = 7; col <= 15; ++col) {
            const bool inside = row >= 5 && row <= 6 && col >= 10 && col <= 13;
            EXPECT_EQ(f.at(row, col), inside ? 4 : 1) << row << "," << col;
        }
    EXPECT_EQ(sub->changeX, 10);
    EXPECT_EQ(sub->changeY, 5);
    EXPECT_EQ(sub->changeWidth, 4);
    EXPECT_EQ(sub->changeHeight, 2);
    // No undo step was opened for the stroke, and it can still be undone through the sub-session.
    ASSERT_EQ(ZvUndo(sub), ZvOk);
    EXPECT_EQ(f.at(5, 10), 1);
}

TEST_F(SubSessionTest, MaskedPatchWorksOnACopyUntilCommitted) {
    // Row 7, column 11 is cell (1, 1) of the patch and unmasked, so its 4 must survive both the
    // stroke and the commit.
    f.at(7, 11) = 4;
    ZvSession* sub = maskedPatch(10, 6, 6, 4);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->variableCount, 22);
    // The checkerboard's outline is published as the patch's edge polylines.
    ASSERT_GT(sub->edgePolylineCount, 0);
    // The column scan meets the first masked pixel, (7, 10), first.
    EXPECT_FLOAT_EQ(sub->edgePolylines[0].points[0], 7.0f) << "first index (row) first";
    EXPECT_FLOAT_EQ(sub->edgePolylines[0].points[1], 10.0f);
    EXPECT_FLOAT_EQ(sub->edgePolylines[0].reserved, 0.0f);
    const auto before = f.snapshot();
    ZvRegion stroke = rectRegion(10, 6, 6, 4);
    ASSERT_EQ(ZvSelect(f.status, 0, sub, &stroke, 2, 1, 0, nullptr), ZvOk);
    EXPECT_EQ(f.snapshot(), before) << "the image is unchanged until the commit";

    // The commit writes into the parent, so the step is opened on the parent's session and not on
    // the sub-session.
    ZvBeginUndoStep(f.session);
    ASSERT_EQ(ZvCommitSubSessionStatus(f.status, sub), ZvOk);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 6; ++j) {
            const bool masked = (i + j) % 2 == 1;
            const int expected = masked ? 2 : (i == 1 && j == 1 ? 4 : 1);
            EXPECT_EQ(f.at(6 + i, 10 + j), expected) << i << "," << j;
        }
    EXPECT_EQ(f.session->changeX, 10);
    EXPECT_EQ(f.session->changeY, 6);
    ASSERT_EQ(ZvUndo(f.session), ZvOk);
    EXPECT_EQ(f.snapshot(), before) << "the parent's undo takes the commit back";
}

TEST_F(SubSessionTest, SyncBringsTheCopyUpToDate) {
    ZvSession* sub = maskedPatch(2, 2, 4, 4);
    ASSERT_NE(sub, nullptr);
    ZvRegion stroke = rectRegion(2, 2, 4, 4);
    ZvSelect(f.status, 0, sub, &stroke, 2, 1, 0, nullptr); // takes the copy
    f.at(3, 2) = 8;                                        // the parent changes under it
    f.at(2, 2) = 4;                                        // outside the mask
    // Sync loads the parent's statuses over the copy: masked pixel (3, 2) takes the 8, and masked
    // pixel (2, 3) goes from 2 back to 1. Pixel (2, 2) is cell (0, 0) of the patch and unmasked,
    // so its 4 just has to stay.
    ASSERT_EQ(ZvSyncSubSessionStatus(f.status, sub), ZvOk);
    ASSERT_EQ(ZvCommitSubSessionStatus(f.status, sub), ZvOk);
    EXPECT_EQ(f.at(3, 2), 8) << "the synced status is committed back";
    EXPECT_EQ(f.at(2, 2), 4) << "pixels outside the mask are never written";
    EXPECT_EQ(f.at(2, 3), 1) << "sync replaced the copy's keep with the parent's status";
}

TEST_F(SubSessionTest, RefusedRequests) {
    // Columns 35 to 44 run past a work 40 wide: a patch that lies partly inside is refused, not
    // clipped as a stroke would be.
    ZvRegion outside = rectRegion(35, 0, 10, 10);
    EXPECT_EQ(ZvBeginSubSession(f.session, &outside, 1), nullptr);
    EXPECT_EQ(ZvBeginSubSession(f.session, nullptr, 1), nullptr);
    ZvRegion empty = rectRegion(3, 3, 0, 4);
    EXPECT_EQ(ZvBeginSubSession(f.session, &empty, 1), nullptr);
    ZvRegion negative = rectRegion(3, 3, -2, 4);
    EXPECT_EQ(ZvBeginSubSession(f.session, &negative, 1), nullptr);
    EXPECT_EQ(ZvBeginSubSession(nullptr, &outside, 1), nullptr);
    EXPECT_EQ(ZvSyncSubSessionStatus(f.status, f.session), ZvBadSession) << "not a sub-session";
    EXPECT_EQ(ZvCommitSubSessionStatus(f.status, f.session), ZvBadSession);
    int n = -1;
    EXPECT_EQ(ZvNumAvailableUndo(f.session, &n), ZvOk) << "nothing faulted the library";
}

TEST_F(SubSessionTest, EndingAndFinishingInAnyOrder) {
    ZvRegion a = rectRegion(0, 0, 20, 20), b = rectRegion(2, 2, 5, 5);
    ZvSession* child = ZvBeginSubSession(f.session, &a, 1);
    ZvSession* grandchild = ZvBeginSubSession(child, &b, 0);
    ASSERT_TRUE(child && grandchild);
    // Patches may overlap: this one covers the same pixels as the grandchild but hangs on a
    // different parent.
    ZvSession* other = ZvBeginSubSession(f.session, &b, 1);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ZvEndSession(other), ZvOk);
    EXPECT_EQ(hostLog().percents.back(), 100);
    // Ending a parent ends what was begun on it first.
    EXPECT_EQ(ZvEndSession(child), ZvOk);
    // The grandchild was never ended by name; its handle must still be recognised as ended and
    // refused.
    EXPECT_EQ(ZvUndo(grandchild), ZvBadSession);
    // Finish destroys the remaining sub-sessions before their parents.
    ZvSession* again = ZvBeginSubSession(f.session, &a, 1);
    ASSERT_NE(ZvBeginSubSession(again, &b, 1), nullptr);
    EXPECT_EQ(ZvFinish(f.library), ZvOk);
    // The handle is spent after ZvFinish; clearing it keeps the fixture from using it again.
    f.library = nullptr;
}

} // namespace
