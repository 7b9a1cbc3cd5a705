// Despeckle: the holes of the last selection that its window closes.
#include "test_edit_support.h"

#include <gtest/gtest.h>

using namespace classification;
using edittest::EditState;
using edittest::Picture;

namespace {

// One despeckle run: the amount, the picture drawn before it and the picture expected after it,
// with the label that expectPicture prints on a mismatch. Every row of a picture must have the
// same length, because the array width is taken from the first row alone.
struct HoleCase {
    const char* what;
    int amount;
    Picture before;
    Picture after;
};

/** Selects every keep pixel without changing it, then despeckles. */
void despeckleKept(EditState& s, int amount) {
    // The selection must come first, because despeckleSelection works on what the last selection
    // left in the state, not on the status array alone. Bit 2 is keep, and using it as both mode
    // and class mask leaves the picture as drawn.
    s.selectClass(2);
    despeckleSelection(*s.state, s.status, static_cast<unsigned char>(amount), ProgressRange());
}

TEST(Despeckle, FillsOnlyTheHolesTheWindowCloses) {
    // Only plain undecided pixels can be filled. In the third case the row .KD.B.fK. becomes
    // .KDKBKfK., so columns 3 and 5 turn keep while D, B and f stay. In the last case the gap at
    // row 2, column 2 is enclosed and closes, but the one at row 0 touches the edge of the box and
    // stays open.
    const HoleCase cases[] = {
        {"a gap one pixel high closes with amount 1 whatever its length; a 3 x 3 hole stays",
         1,
         {"..............", ".KKKKKKKKKKKK.", ".K.....KKKKKK.", ".KKKKKKK...KK.", ".KKKKKKK...KK.", ".KKKKKKK...KK.",
          ".KKKKKKKKKKKK.", ".............."},
         {"..............", ".KKKKKKKKKKKK.", ".KKKKKKKKKKKK.", ".KKKKKKK...KK.", ".KKKKKKK...KK.", ".KKKKKKK...KK.",
          ".KKKKKKKKKKKK.", ".............."}},
        {"the same gap with a one-pixel path to a larger undecided area stays",
         1,
         {"..............", ".KKKKKKKKKKKK.", ".K.....KKKKKK.", ".KKKK.KKKKKKK.", ".KKKK.KKKKKKK.", ".KKKK.....KKK.",
          ".KKKKKK...KKK.", ".KKKKKK...KKK.", ".KKKKKKKKKKKK.", ".............."},
         {"..............", ".KKKKKKKKKKKK.", ".K.....KKKKKK.", ".KKKK.KKKKKKK.", ".KKKK.KKKKKKK.", ".KKKK.....KKK.",
          ".KKKKKK...KKK.", ".KKKKKK...KKK.", ".KKKKKKKKKKKK.", ".............."}},
        {"delete, blend, flagged and protected pixels inside a hole keep their status",
         3,
         {".........", ".KKKKKKK.", ".KD.B.fK.", ".KK.pKkK.", ".KKKKKKK.", "........."},
         {".........", ".KKKKKKK.", ".KDKBKfK.", ".KKKpKkK.", ".KKKKKKK.", "........."}},
        {"a hole on the border of the proposal box is outside, not a hole",
         3,
         {"KK.KK", "KKKKK", "KKKKK", "KKKK.", "KKKKK"},
         {"KK.KK", "KKKKK", "KKKKK", "KKKK.", "KKKKK"}},
        {"an enclosed single pixel next to such a notch is filled",
         1,
         {"KK.KK", "KKKKK", "KK.KK", "KKKKK"},
         {"KK.KK", "KKKKK", "KKKKK", "KKKKK"}},
    };
    for (const HoleCase& c : cases) {
        // A new state for each case keeps one case's selection and undo steps out of the next.
        EditState s(static_cast<int>(c.before.size()), static_cast<int>(c.before[0].size()));
        s.draw(c.before);
        despeckleKept(s, c.amount);
        edittest::expectPicture(s, c.after, c.what);
    }
}

/** Amount k closes square holes of side k and leaves those of side k + 1. */
TEST(Despeckle, WindowSideFollowsTheAmount) {
    for (int amount = 1; amount <= 6; ++amount) {
        const int small = amount, large = amount + 1;
        // The sizes leave keep pixels between the two holes and around them, so neither hole can
        // join the other or reach the border. For amount 1 the picture is 8 x 12, with the 2 x 2
        // hole at columns 3 to 4 and the single pixel at column 8.
        const int rows = large + 6, cols = small + large + 9;
        Picture before(static_cast<std::size_t>(rows), std::string(static_cast<std::size_t>(cols), 'K'));
        for (int c = 0; c < cols; ++c) before.front()[c] = before.back()[c] = '.';
        for (auto& row : before) row.front() = row.back() = '.';
        // The copy is taken while the block is still solid. The large hole is then cut into both
        // pictures, since it must survive, and the small one only into the first, since it must be
        // filled.
        Picture after = before;
        for (int r = 3; r < 3 + large; ++r)
            for (int c = 3; c < 3 + large; ++c) before[r][c] = after[r][c] = '.';
        for (int r = 3; r < 3 + small; ++r)
            for (int c = 6 + large; c < 6 + large + small; ++c) before[r][c] = '.';
        EditState s(rows, cols);
        s.draw(before);
        despeckleKept(s, amount);
        edittest::expectPicture(s, after, "amount " + std::to_string(amount));
    }
}

TEST(Despeckle, FillsWithTheSelectedClass) {
    for (const char cls : {'K', 'D', 'B'}) {
        std::string ring(5, cls), holed = ring;
        // Only the centre pixel is undecided, so 24 pixels hold the class beforehand and 25 must
        // hold it afterwards.
        holed[2] = '.';
        EditState s(5, 5);
        s.draw({ring, ring, holed, ring, ring});
        s.selectClass(edittest::statusOf(cls));
        despeckleSelection(*s.state, s.status, 2, ProgressRange());
        EXPECT_EQ(s.count(edittest::statusOf(cls)), 25) << cls;
    }
}

TEST(Despeckle, StrokeSelectionIsTheStartingPoint) {
    // A keep stroke over a ring of undecided pixels: the ring's hole closes.
    EditState s(7, 7);
    tamrel::StatusArray mask(blitz::shape(5, 5));
    // Masks use the same absolute indices as the photograph, so the first element has to sit at
    // (101, 201) to match relative pixel (1, 1).
    mask.reindexSelf(blitz::TinyVector<int, 2>(EditState::row0 + 1, EditState::col0 + 1));
    mask = 1;
    mask(EditState::row0 + 3, EditState::col0 + 3) = 0;
    // Class mask 3 admits undecided (1) and keep (2) pixels, and mode 2 turns them to keep. The 5
    // x 5 mask has one zero, which gives the 24 checked next.
    s.select(1, 1, 5, 5, 2, 3, 0, &mask);
    EXPECT_EQ(s.count(2), 24);
    const int undoBefore = s.state->undoStack.undoCount();
    despeckleSelection(*s.state, s.status, 1, ProgressRange());
    EXPECT_EQ(s.count(2), 25);
    EXPECT_EQ(s.state->undoStack.undoCount(), undoBefore) << "recorded into the stroke's step";
    s.state->undoStack.undo(*s.state);
    EXPECT_EQ(s.count(1), 49) << "one undo takes back the stroke and its cleaning";
}

TEST(Despeckle, DoesNothingWithoutAClassSelection) {
    struct Request {
        int mode;
        unsigned char classMask;
    };
    // Forced-edge and protection requests propose flags, not a class: a
    // despeckle after them must not spread the flag over their box.
    for (const Request q : {Request{16, 1}, Request{32, 1}, Request{1, 16}, Request{1, 32}, Request{2, 16}}) {
        EditState s(6, 6);
        s.draw({"......", ".f....", "..f...", "...f..", "....f.", "......"});
        tamrel::StatusArray diagonal(blitz::shape(4, 4));
        diagonal.reindexSelf(blitz::TinyVector<int, 2>(EditState::row0 + 1, EditState::col0 + 1));
        diagonal = 0;
        for (int i = 0; i < 4; ++i) diagonal(EditState::row0 + 1 + i, EditState::col0 + 1 + i) = 1;
        s.select(1, 1, 4, 4, q.mode, q.classMask, 0, &diagonal);
        // The reference picture is taken after the select, because some of these requests may
        // change the pixels themselves and only the despeckle is under test.
        const Picture afterSelect = s.picture();
        const int undo = s.state->undoStack.undoCount();
        // Both counters are needed: a despeckle can record into the step that is already open,
        // which leaves undoCount as it was, as the stroke test above shows.
        const auto appended = s.state->undoStack.appendedCount();
        edittest::Recorder recorder;
        despeckleSelection(*s.state, s.status, 3, ProgressRange(&recorder));
        edittest::expectPicture(s, afterSelect, "mode " + std::to_string(q.mode));
        EXPECT_EQ(s.state->undoStack.undoCount(), undo);
        EXPECT_EQ(s.state->undoStack.appendedCount(), appended);
        ASSERT_FALSE(recorder.fractions.empty());
        EXPECT_EQ(recorder.fractions.back(), 1.0f) << "completion is reported";
    }
}

TEST(Despeckle, EmptyProposalOrZeroAmountChangesNothing) {
    EditState s(5, 5);
    s.draw({"KKKKK", "KKKKK", "KK.KK", "KKKKK", "KKKKK"});
    s.selectClass(2);

    // Amount 0: no change and no report.
    edittest::Recorder quiet;
    // Constructing a range already sends a start report, so the range is built first and the list
    // cleared before the call being checked.
    ProgressRange range(&quiet);
    quiet.fractions.clear();
    despeckleSelection(*s.state, s.status, 0, range);
    EXPECT_EQ(s.count(1), 1);
    EXPECT_TRUE(quiet.fractions.empty());

    // After a set status the proposal box is empty: completion, no change.
    tamrel::StatusArray source(blitz::shape(1, 1));
    source.reindexSelf(blitz::TinyVector<int, 2>(EditState::row0, EditState::col0));
    source = 2;
    // The source pixel is keep already, so the picture does not change, but the call still
    // replaces the selection that selectClass made.
    setStatusRegion(*s.state, s.status, source);
    const auto appended = s.state->undoStack.appendedCount();
    edittest::Recorder recorder;
    despeckleSelection(*s.state, s.status, 3, ProgressRange(&recorder));
    EXPECT_EQ(s.count(1), 1);
    EXPECT_EQ(s.state->undoStack.appendedCount(), appended);
    EXPECT_EQ(recorder.fractions.back(), 1.0f);
}

TEST(Despeckle, CancelLeavesTheStatusAlone) {
    // Report 1 is the start report of the range itself, so cancelling begins at 2 to throw from
    // inside the despeckle.
    for (int cancelAt = 2; cancelAt <= 4; ++cancelAt) {
        EditState s(300, 20); // rows past 256 give the seed scan a checkpoint
        // Every seventh row from row 3 gets one isolated undecided pixel, 43 in all. Amount 3
        // would close them, so a partial run would show up in the picture.
        for (int r = 0; r < 300; ++r)
            for (int c = 0; c < 20; ++c)
                s.status(EditState::row0 + r, EditState::col0 + c) = (r % 7 == 3 && c == 9) ? 1 : 2;
        s.selectClass(2);
        const Picture before = s.picture();
        const auto appended = s.state->undoStack.appendedCount();
        edittest::Recorder recorder;
        recorder.cancelAt = cancelAt;
        EXPECT_THROW(despeckleSelection(*s.state, s.status, 3, ProgressRange(&recorder)), ZvExCancel);
        edittest::expectPicture(s, before, "cancel at report " + std::to_string(cancelAt));
        EXPECT_EQ(s.state->undoStack.appendedCount(), appended);
    }
}

} // namespace
