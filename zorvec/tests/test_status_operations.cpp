// Select (exact method), set status, undo and redo through the engine's interface.
#include "editing/StatusOperations.h"
#include "zorvec.h"
#include "zvtest/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace zvtest;

namespace {

// Both snapshots must have the same length, since the loop runs to the end of a and reads b at the
// same places.
int countDiffs(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

TEST(SelectionMasks, Table) {
    // The columns run mode, class mask, method, then the two expected masks. In these rows a 16 or
    // 32 in the mode or the class mask narrows both results to that bit. Otherwise the value mask
    // is 15 and the test mask 63, or 47 (63 without 16) for mode 1 with method 0. Mode 3, two bits
    // at once, gives 0 for both.
    struct Case {
        int mode, classMask, method, test, value;
    } cases[] = {
        {1, 16, 0, 16, 16}, {1, 32, 3, 32, 32}, {1, 3, 0, 47, 15},  {1, 3, 2, 63, 15},
        {16, 1, 0, 16, 16}, {2, 16, 0, 16, 16}, {32, 1, 1, 32, 32}, {4, 32, 0, 32, 32},
        {2, 3, 1, 63, 15},  {8, 6, 0, 63, 15},  {3, 5, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto m = classification::selectionMasks(c.mode, static_cast<unsigned char>(c.classMask), c.method);
        EXPECT_EQ(m.testMask, c.test) << c.mode << "/" << c.classMask << "/" << c.method;
        EXPECT_EQ(m.valueMask, c.value) << c.mode << "/" << c.classMask << "/" << c.method;
    }
}

TEST(SelectionMasks, Eligibility) {
    using classification::statusMatchesMasks;
    // In these cases a status passes when the bits left by the test mask all lie in the value
    // mask. Under 63, 1 | 16 keeps its 16, which 3 lacks, and fails; under 47 the 16 drops out and
    // the 1 passes. 47 still holds 32, so 2 | 32 fails until the value mask has 32 too.
    EXPECT_TRUE(statusMatchesMasks(1, 63, 3));
    EXPECT_FALSE(statusMatchesMasks(4, 63, 3));
    EXPECT_FALSE(statusMatchesMasks(1 | 16, 63, 3)) << "a forced edge changes only when the class mask names it";
    EXPECT_TRUE(statusMatchesMasks(1 | 16, 47, 3)) << "exact erase does not look at forced edges";
    EXPECT_FALSE(statusMatchesMasks(2 | 32, 47, 3));
    EXPECT_TRUE(statusMatchesMasks(2 | 32, 63, 3 | 32));
}

TEST(Select, ExactSelectInAnUndoStepIsUndoneByteForByte) {
    EngineFixture f;
    f.at(20, 12) = 1 | 16; // a forced edge, untouched by a keep stroke
    f.at(21, 12) = 4;      // delete, outside the class mask
    const auto before = f.snapshot();
    ASSERT_EQ(ZvBeginUndoStep(f.session), ZvOk);
    ZvRegion r = rectRegion(10, 20, 10, 10);
    // Class mask 3 admits statuses 1 and 2, and mode 2 is the status written. The region has 10 x
    // 10 = 100 pixels; the forced edge and the 4 are passed over, which leaves the 98 differences
    // counted next.
    ASSERT_EQ(ZvSelect(f.status, 0, f.session, &r, 2, 3, 0.0f, callerCallback), ZvOk);
    EXPECT_EQ(countDiffs(before, f.snapshot()), 98);
    EXPECT_EQ(f.at(20, 12), 1 | 16);
    EXPECT_EQ(f.at(21, 12), 4);
    EXPECT_EQ(f.at(25, 15), 2);
    EXPECT_EQ(f.session->changeX, 10);
    EXPECT_EQ(f.session->changeY, 20);
    EXPECT_EQ(f.session->changeWidth, 10);
    EXPECT_EQ(f.session->changeHeight, 10);
    EXPECT_EQ(callerLog().percents.back(), 100);

    ASSERT_EQ(ZvUndo(f.session), ZvOk);
    EXPECT_EQ(f.snapshot(), before);
    // The undone step has moved over to the redo side.
    EXPECT_EQ(f.redoCount(), 1);
    EXPECT_EQ(f.undoCount(), 0);
    EXPECT_EQ(f.session->changeWidth, 10) << "undo publishes the restored area";
    EXPECT_EQ(hostLog().percents.back(), 100);
}

TEST(Select, UndoRestoresFlagsUnderAClassChange) {
    EngineFixture f;
    f.at(3, 3) = 1 | 32; // protected: exact erase (mode 1) rewrites its class, keeps the flag
    f.at(3, 4) = 2 | 16;
    const auto before = f.snapshot();
    ZvBeginUndoStep(f.session);
    ZvRegion r = rectRegion(0, 0, 8, 8);
    // Both strokes go into the one open step, and the second picks up 2s the first has just
    // written. A single undo must therefore unwind two changes to the same pixel, newest first,
    // and leave the 16 and 32 flags as they were.
    ZvSelect(f.status, 0, f.session, &r, 2, 1 | 2, 0, nullptr);
    ZvSelect(f.status, 0, f.session, &r, 8, 2, 0, nullptr);
    ZvUndo(f.session);
    EXPECT_EQ(f.snapshot(), before);
}

TEST(Select, MaskedStrokeTouchesOnlyMaskedPixels) {
    EngineFixture f;
    std::vector<unsigned char> mask;
    ZvRegion r = maskRegion(4, 4, 3, 3, mask);
    // Assigning a list may move the vector's storage, so r.data is pointed at it again. The mask
    // is a plus of five cells: its corner (4, 4) stays 1 and its centre (5, 5) is written.
    mask = {0, 1, 0, 1, 1, 1, 0, 1, 0};
    r.data = mask.data();
    const auto before = f.snapshot();
    ZvSelect(f.status, 0, f.session, &r, 4, 1, 0, nullptr);
    EXPECT_EQ(countDiffs(before, f.snapshot()), 5);
    EXPECT_EQ(f.at(4, 4), 1);
    EXPECT_EQ(f.at(5, 5), 4);
}

TEST(Select, RequestsThatRecordNothing) {
    EngineFixture f;
    ZvRegion r = rectRegion(0, 0, 4, 4);
    // Mode equal to the class mask proposes but applies nothing.
    const auto before = f.snapshot();
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &r, 2, 2, 0, nullptr), ZvOk);
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_EQ(f.undoCount(), 0);
    // Forced edges are set and cleared without an undo record.
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &r, 16, 1, 0, nullptr), ZvOk);
    // The flag is added beside the class, 1 becoming 1 | 16; mode 1 with class mask 16 then takes
    // the flag off and leaves the 1.
    EXPECT_EQ(f.at(2, 2), 1 | 16);
    EXPECT_EQ(f.undoCount(), 0);
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &r, 1, 16, 0, nullptr), ZvOk);
    EXPECT_EQ(f.at(2, 2), 1);
    // A stroke outside the photograph changes nothing.
    ZvRegion outside = rectRegion(500, 500, 4, 4);
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &outside, 2, 3, 0, nullptr), ZvOk);
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_EQ(f.session->changeWidth, 0);
    // Methods that need the analysis are refused before it exists.
    EXPECT_EQ(ZvSelect(f.status, 1, f.session, &r, 2, 3, 0, nullptr), ZvNoSegmentation);
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, nullptr, 2, 3, 0, nullptr), ZvUnsupportedFormat);
}

TEST(Select, CancelRestoresEveryByteAndLeavesNothingToRedo) {
    // Declared before the fixture, so the clock is destroyed after the engine that may read it.
    ManualClock clock;
    EngineFixture f;
    ZvRegion first = rectRegion(0, 0, 6, 6);
    ZvBeginUndoStep(f.session);
    ZvSelect(f.status, 0, f.session, &first, 4, 1, 0, nullptr);
    ZvBeginUndoStep(f.session);
    ZvSelect(f.status, 0, f.session, &first, 8, 4, 0, nullptr);
    // Leaves one step to undo and one to redo, so the checks below can tell the loss of the old
    // step from the loss of the redo list.
    ZvUndo(f.session);
    ASSERT_EQ(f.redoCount(), 1);
    const auto before = f.snapshot();

    ZvBeginUndoStep(f.session);
    // Every report reaches the host, which cancels once the statuses are written.
    ManualClock::setAutoStepMs(150);
    // An answer of 2 asks for the cancel, 0 lets the work go on.
    callerLog().answer = [](unsigned char p) { return p >= 90 ? 2 : 0; };
    ZvRegion r = rectRegion(2, 2, 10, 10);
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &r, 2, 3, 0, callerCallback), ZvCancelled);
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_EQ(f.undoCount(), 1) << "as before the step was opened";
    // Opening the new step had already dropped the redo list, and the cancel does not bring it
    // back.
    EXPECT_EQ(f.redoCount(), 0);
    EXPECT_EQ(callerLog().percents.back(), 94) << "a cancelled operation sends no final report (0.95f truncates)";
}

TEST(Select, CancelAfterUnrecordedChangeIsNotPossible) {
    ManualClock clock;
    EngineFixture f;
    ZvRegion r = rectRegion(0, 0, 6, 6);
    ZvBeginUndoStep(f.session);
    ZvSelect(f.status, 0, f.session, &r, 2, 1, 0, nullptr);
    // A forced-edge stroke whose host wants to cancel after it is drawn: the
    // edge stays, the call succeeds and the earlier keep step survives.
    ManualClock::setAutoStepMs(150);
    callerLog().answer = [](unsigned char p) { return p >= 90 ? 2 : 0; };
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &r, 16, 3, 0, callerCallback), ZvOk);
    EXPECT_EQ(f.at(1, 1), 2 | 16);
    EXPECT_EQ(f.undoCount(), 1);
    ZvUndo(f.session);
    // Undo takes the recorded keep stroke back, from 2 to 1, but the forced edge has no record and
    // stays.
    EXPECT_EQ(f.at(1, 1), 1 | 16);
}

TEST(Select, CancelBeforeAnyChangeLeavesEarlierStepsAlone) {
    ManualClock clock;
    EngineFixture f;
    ZvRegion r = rectRegion(0, 0, 6, 6);
    ZvBeginUndoStep(f.session);
    ZvSelect(f.status, 0, f.session, &r, 2, 1, 0, nullptr);
    const auto kept = f.snapshot();
    // No step opened by the host, and the request records nothing before the cancel.
    ManualClock::setAutoStepMs(150);
    callerLog().answer = [](unsigned char p) { return p >= 90 ? 2 : 0; };
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &r, 2, 2, 0, callerCallback), ZvCancelled);
    EXPECT_EQ(f.snapshot(), kept);
    // The cancelled request recorded nothing, so the step it finds on top belongs to the earlier
    // stroke and must not be rolled back.
    EXPECT_EQ(f.undoCount(), 1);
}

TEST(Undo, StepsAndTheirLimit) {
    EngineFixture f;
    ZvRegion a = rectRegion(0, 0, 4, 4), b = rectRegion(10, 10, 4, 4);
    ZvBeginUndoStep(f.session);
    ZvSelect(f.status, 0, f.session, &a, 2, 1, 0, nullptr);
    ZvBeginUndoStep(f.session);
    ZvSelect(f.status, 0, f.session, &b, 4, 1, 0, nullptr);
    ZvUndo(f.session);
    ZvUndo(f.session);
    EXPECT_EQ(f.at(1, 1), 1);
    EXPECT_EQ(f.at(11, 11), 1);
    EXPECT_EQ(f.undoCount(), 0);
    EXPECT_EQ(f.redoCount(), 2);
    ZvRedo(f.session);
    EXPECT_EQ(f.at(1, 1), 2);
    EXPECT_EQ(f.at(11, 11), 1);
    // Opening a step is enough to drop the redo list, before any stroke is made.
    ZvBeginUndoStep(f.session);
    EXPECT_EQ(f.redoCount(), 0);

    // Clearing the history leaves the pixels alone: the 2s of the redone stroke stay in place
    // under the loop below.
    ASSERT_EQ(ZvClearUndoRedo(f.session), ZvOk);
    for (int i = 0; i < 201; ++i) {
        ZvBeginUndoStep(f.session);
        // The pixels run along rows of 64: step 0 is row 0, column 0, step 1 is row 0, column 1,
        // and step 200 is row 3, column 8. No two steps share a pixel, so the final statuses tell
        // which steps were undone.
        ZvRegion px = rectRegion(i % 64, i / 64, 1, 1);
        ZvSelect(f.status, 0, f.session, &px, 8, 0xFF, 0, nullptr);
    }
    EXPECT_EQ(f.undoCount(), 200);
    for (int i = 0; i < 200; ++i) ZvUndo(f.session);
    EXPECT_EQ(f.at(0, 0), 8) << "the oldest change can no longer be undone";
    EXPECT_EQ(f.at(0, 1), 2) << "the second one could: back to the keep of the redone stroke";
    EXPECT_EQ(ZvUndo(f.session), ZvOk) << "nothing left: still fine";
}

TEST(SetStatus, CopiesNonZeroBytesAsOneStep) {
    EngineFixture f;
    f.at(6, 6) = 0; // outside the work: never set
    const auto before = f.snapshot();
    std::vector<unsigned char> bytes;
    ZvRegion r = maskRegion(5, 5, 3, 3, bytes);
    // Row 5 is set to 2. Row 6 starts with 0, which leaves its pixel alone, then has two 4s, the
    // first of them on the pixel outside the work. Row 7 is set to 8. No step is opened by the
    // test, so the call must open one itself.
    bytes = {2, 2, 2, 0, 4, 4, 8, 8, 8};
    r.data = bytes.data();
    ASSERT_EQ(ZvSetStatus(f.status, f.session, &r), ZvOk);
    EXPECT_EQ(f.at(5, 5), 2);
    EXPECT_EQ(f.at(6, 5), 1);
    EXPECT_EQ(f.at(6, 6), 0);
    EXPECT_EQ(f.at(7, 7), 8);
    EXPECT_EQ(f.undoCount(), 1);
    EXPECT_EQ(hostLog().percents.back(), 100);
    ZvUndo(f.session);
    EXPECT_EQ(f.snapshot(), before);

    // All-zero bytes record a step and change nothing; a region outside records nothing.
    bytes.assign(9, 0);
    ZvClearUndoRedo(f.session);
    ZvSetStatus(f.status, f.session, &r);
    EXPECT_EQ(f.snapshot(), before);
    EXPECT_EQ(f.undoCount(), 1);
    ZvClearUndoRedo(f.session);
    // The copy shares r's bytes and differs in its place, so the region's position alone decides
    // that nothing is recorded.
    ZvRegion far = r;
    far.x = 1000;
    ZvSetStatus(f.status, f.session, &far);
    EXPECT_EQ(f.undoCount(), 0);

    ZvRegion noData = rectRegion(0, 0, 3, 3);
    EXPECT_EQ(ZvSetStatus(f.status, f.session, &noData), ZvUnsupportedFormat);
    EXPECT_EQ(ZvSetStatus(f.status, f.session, nullptr), ZvUnsupportedFormat);
    ZvRegion negative = r;
    negative.width = -3;
    EXPECT_EQ(ZvSetStatus(f.status, f.session, &negative), ZvUnsupportedFormat);
}

TEST(Operations, WithoutAnAnalysis) {
    EngineFixture f;
    EXPECT_EQ(ZvDespeckleSelection(f.status, f.session, 3), ZvNoSegmentation);
    EXPECT_EQ(ZvAutoComplex(f.status, f.session, 0.5f, callerCallback), ZvNoSegmentation);
    // Auto fill needs no analysis: it fills without a blend band.
    ZvRegion keep = rectRegion(10, 10, 5, 5);
    ZvSelect(f.status, 0, f.session, &keep, 2, 1, 0, nullptr);
    // With 2 as the fill's mode the keep square stays 2 and pixels outside it turn from 1 to 4.
    // Row 9, column 12 touches the square's top edge and is filled like the rest. A mode of 1 is
    // refused below.
    ASSERT_EQ(ZvAutoFill(f.status, f.session, nullptr, 2, 0.5f), ZvOk);
    EXPECT_EQ(f.at(12, 12), 2);
    EXPECT_EQ(f.at(0, 0), 4);
    EXPECT_EQ(f.at(9, 12), 4) << "no blend band without an edge scale";
    EXPECT_EQ(ZvAutoFill(f.status, f.session, nullptr, 1, 0.5f), ZvUnsupportedFormat);
}

} // namespace
