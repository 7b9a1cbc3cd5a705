// Auto fill: the opposite class for the unmarked pixels, a blend band along
// the marked border, and the request checks of the host's entry.
#include "core/StatusBits.h"
#include "test_edit_support.h"

#include <gtest/gtest.h>

using namespace classification;
using edittest::EditState;
using edittest::Picture;

namespace {

/** A 32 x 32 photograph of undecided pixels with a 10 x 10 keep square at
 *  rows and columns 10 to 19. */
struct KeepSquare : ::testing::Test {
    KeepSquare() : s(32, 32) {
        for (int r = 10; r < 20; ++r)
            for (int c = 10; c < 20; ++c) at(r, c) = 2;
    }
    unsigned char& at(int r, int c) { return s.status(EditState::row0 + r, EditState::col0 + c); }
    EditState s;
};

TEST_F(KeepSquare, FillsEveryUndecidedPixelWithDeleteWithoutBand) {
    const tamrel::StatusArray before = s.status.copy();
    edittest::Recorder recorder;
    const ZvResult result =
        autoFillRequest(*s.state, s.status, nullptr, 0, 0.0f, false, true, ProgressRange(&recorder));
    EXPECT_EQ(result, ZvOk);
    EXPECT_EQ(s.count(4), 924);
    EXPECT_EQ(s.count(2), 100);
    EXPECT_EQ(s.count(8), 0);
    EXPECT_EQ(recorder.fractions.back(), 1.0f);
    // The request now describes the fill, over the whole photograph.
    EXPECT_EQ(s.state->proposalBox, EditState::box(0, 0, 31, 31));
    EXPECT_EQ(s.state->requestMode, 4);
    EXPECT_EQ(s.state->valueMask, zorvec::status::classBits);
    EXPECT_EQ(s.state->requestMethod, 0);
    // One entry on the session's own stack, which takes the fill back exactly.
    EXPECT_EQ(s.state->undoStack.undoCount(), 1);
    s.state->undoStack.undo(*s.state);
    EXPECT_TRUE(blitz::all(s.status == before));
}

TEST_F(KeepSquare, MarkedClassesChooseTheFill) {
    struct Case {
        unsigned char marked;
        unsigned char markedStatus;
        unsigned char fill;
    };
    // Keep marked: the rest is deleted. Delete marked, or marks carrying a
    // flag: the rest is kept.
    const Case cases[] = {{2, 2, 4}, {4, 4, 2}, {2 | 16, 2, 2}, {2 | 32, 2, 2}, {6, 2, 4}};
    for (const Case c : cases) {
        EditState t(8, 8);
        t.status(EditState::row0 + 3, EditState::col0 + 3) = c.markedStatus;
        autoFillRegion(*t.state, t.status, nullptr, c.marked, 0.0f, nullptr, ProgressRange());
        EXPECT_EQ(t.count(c.fill), c.fill == c.markedStatus ? 64 : 63) << int(c.marked);
        EXPECT_EQ(t.state->requestMode, c.fill);
    }
}

TEST_F(KeepSquare, WithoutUndoStackNothingIsRecorded) {
    autoFillRegion(*s.state, s.status, nullptr, 2, 0.0f, nullptr, ProgressRange());
    EXPECT_EQ(s.count(4), 924);
    EXPECT_EQ(s.state->undoStack.undoCount(), 0);
    EXPECT_EQ(s.state->undoStack.appendedCount(), 0u);
}

TEST_F(KeepSquare, BandFollowsTheEdgeScale) {
    // Edge scale 4 and factor 1: radius 2.49, so pixels at most sqrt(6) from
    // a border pixel on either side become blend.
    s.state->segmentation.edgeScale = 4;
    autoFillRequest(*s.state, s.status, nullptr, 2, 1.0f, false, true, ProgressRange());
    struct Expect {
        int r, c;
        unsigned char status;
        const char* why;
    };
    const Expect expect[] = {
        {10, 15, 8, "keep border pixel"},
        {12, 15, 8, "keep, 2 from the border"},
        {13, 15, 2, "keep, 3 from the border"},
        {9, 15, 8, "undecided border pixel"},
        {7, 15, 8, "undecided, 2 from the border"},
        {6, 15, 4, "undecided, 3 from the border"},
        {8, 8, 8, "distance^2 5 from border pixel (9, 10)"},
        {7, 8, 4, "distance^2 8 from the nearest border pixel"},
        {9, 9, 8, "diagonal corner pixel, distance^2 1"},
        {15, 15, 2, "centre of the square"},
        {0, 0, 4, "far corner"},
    };
    for (const Expect& e : expect) EXPECT_EQ(at(e.r, e.c), e.status) << e.why;
    EXPECT_EQ(s.count(1), 0);
}

TEST_F(KeepSquare, NoBandNearFlagsAndFlaggedPixelsStay) {
    s.state->segmentation.edgeScale = 4;
    at(7, 15) = 1 | 16;  // a forced edge above the square's top border
    at(25, 25) = 1 | 32; // a protected undecided pixel far away
    autoFillRegion(*s.state, s.status, nullptr, 2, 1.0f, &s.state->undoStack, ProgressRange());
    EXPECT_EQ(at(7, 15), 1 | 16);
    EXPECT_EQ(at(25, 25), 1 | 32);
    // Border pixels whose window reaches (7, 15) lay no band; (9, 15) is out
    // of reach of the others, so it is filled instead.
    EXPECT_EQ(at(9, 15), 4);
    EXPECT_EQ(at(10, 15), 2);
    EXPECT_EQ(at(11, 15), 2);
    // Away from the flag the band is there.
    EXPECT_EQ(at(15, 9), 8);
    EXPECT_EQ(at(15, 10), 8);
}

TEST_F(KeepSquare, NoSegmentationMeansNoBand) {
    s.state->segmentation.edgeScale = 4;
    EXPECT_EQ(autoFillRequest(*s.state, s.status, nullptr, 2, 1.0f, false, false, ProgressRange()), ZvOk);
    EXPECT_EQ(s.count(8), 0);
    EXPECT_EQ(s.count(4), 924);

    // A band asked for without any edge scale is not laid either.
    EditState t(32, 32);
    t.state->segmentation.edgeScale.free();
    t.status(EditState::row0 + 5, EditState::col0 + 5) = 2;
    autoFillRegion(*t.state, t.status, nullptr, 2, 1.0f, nullptr, ProgressRange());
    EXPECT_EQ(t.count(8), 0);
    EXPECT_EQ(t.count(4), 1023);
}

TEST_F(KeepSquare, RequestsItRefuses) {
    struct Case {
        const char* what;
        unsigned char marked;
        bool subSession;
        bool withRect;
        bool reportsStart;
    };
    const Case cases[] = {
        {"class 1", 1, false, false, false},
        {"class 3", 3, false, false, false},
        {"class 8", 8, false, false, false},
        {"class 16", 16, false, false, false},
        {"a rectangle on a sub-session", 2, true, true, false},
    };
    const int rect[4] = {0, 0, 16, 16};
    for (const Case& c : cases) {
        const tamrel::StatusArray before = s.status.copy();
        edittest::Recorder recorder;
        ProgressRange root(&recorder);
        recorder.fractions.clear();
        EXPECT_EQ(autoFillRequest(*s.state, s.status, c.withRect ? rect : nullptr, c.marked, 0.0f, c.subSession, true,
                                  root),
                  ZvUnsupportedFormat)
            << c.what;
        EXPECT_TRUE(recorder.fractions.empty()) << c.what;
        EXPECT_TRUE(blitz::all(s.status == before)) << c.what;
    }
    // A sub-session without a rectangle is served.
    EXPECT_EQ(autoFillRequest(*s.state, s.status, nullptr, 2, 0.0f, true, true, ProgressRange()), ZvOk);
    EXPECT_EQ(s.count(4), 924);
}

TEST(AutoFill, NoMarkedPixelToDecideBy) {
    EditState s(6, 6);
    s.draw({"......", ".BB...", "......", "...f..", "......", "......"});
    edittest::Recorder recorder;
    ProgressRange root(&recorder);
    recorder.fractions.clear();
    EXPECT_EQ(autoFillRequest(*s.state, s.status, nullptr, 0, 0.5f, false, true, root), ZvUnsupportedFormat);
    EXPECT_EQ(recorder.fractions, std::vector<float>{0.1f}) << "the class search is reported, the fill is not run";
    EXPECT_EQ(s.count(1), 33);
    EXPECT_EQ(s.state->undoStack.appendedCount(), 0u);
}

TEST(AutoFill, RectangleLimitsTheSearchAndTheFill) {
    EditState s(8, 10);
    // A delete pixel before the rectangle, a keep pixel inside it.
    s.draw({"D.........", "..........", "....K.....", "..........", "..........", "..........", "..........",
            ".........."});
    const int rect[4] = {3, 1, 4, 5}; // x, y, width, height: columns 3..6, rows 1..5
    EXPECT_EQ(autoFillRequest(*s.state, s.status, rect, 0, 0.0f, false, true, ProgressRange()), ZvOk);
    edittest::expectPicture(s, {"D.........", "...DDDD...", "...DKDD...", "...DDDD...", "...DDDD...", "...DDDD...",
                                "..........", ".........."});
    EXPECT_EQ(s.state->proposalBox, EditState::box(1, 3, 5, 6));
}

TEST(AutoFill, RectanglesReachingOutsideAreClipped) {
    struct Case {
        int rect[4];
        int filled;
    };
    const Case cases[] = {
        {{-5, -5, 8, 7}, 3 * 2 - 1},          // columns 0..2, rows 0..1, minus the keep pixel
        {{8, 6, 100, 100}, 2 * 2},            // columns 8..9, rows 6..7
        {{20, 20, 5, 5}, 0},                  // entirely outside
        {{2, 2, 0, 3}, 0},                    // no width
        {{2, 2, -4, 3}, 0},                   // negative width
        {{0, 0, 2147483647, 2147483647}, 79}, // sizes no box can hold
    };
    for (const Case& c : cases) {
        EditState s(8, 10);
        s.status(EditState::row0, EditState::col0) = 2;
        autoFillRequest(*s.state, s.status, c.rect, 2, 0.0f, false, true, ProgressRange());
        EXPECT_EQ(s.count(4), c.filled) << c.rect[0] << "," << c.rect[1] << " " << c.rect[2] << "x" << c.rect[3];
    }
}

TEST(AutoFill, UndecidedFlaggedPixelsAreNotFilled) {
    EditState s(4, 4);
    s.draw({"K.f.", "..p.", "....", "...."});
    autoFillRegion(*s.state, s.status, nullptr, 2, 0.0f, nullptr, ProgressRange());
    edittest::expectPicture(s, {"KDfD", "DDpD", "DDDD", "DDDD"});
}

} // namespace
