// The propagating select methods over hand-made analysis labels.
#include "editing/StatusOperations.h"
#include "session/ClassificationState.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

using namespace classification;

namespace {

/** A 6 x 8 photograph at (100, 200) with its state, status and labels. */
struct SelectFixture : ::testing::Test {
    SelectFixture() : photo(blitz::shape(6, 8)), status(blitz::shape(6, 8)) {
        photo.reindexSelf(blitz::TinyVector<int, 2>(100, 200));
        status.reindexSelf(blitz::TinyVector<int, 2>(100, 200));
        status = 1;
        state = std::make_unique<ClassificationState>(nullptr, 1, photo);
        state->classLabels.resize(blitz::shape(6, 8));
        state->classLabels.reindexSelf(blitz::TinyVector<int, 2>(100, 200));
        state->segmentation.labelView.resize(blitz::shape(6, 8));
        state->segmentation.labelView.reindexSelf(blitz::TinyVector<int, 2>(100, 200));
    }

    static void fill(tamrel::LabelArray& a, std::initializer_list<std::vector<int>> rows) {
        int r = a.lbound(0);
        for (const auto& row : rows) {
            for (std::size_t c = 0; c < row.size(); ++c) a(r, a.lbound(1) + static_cast<int>(c)) = row[c];
            ++r;
        }
    }

    /** Keep stroke of one pixel at (r, c) with the given method. */
    void strokeAt(int r, int c, int method) {
        const auto masks = selectionMasks(2, 1, method);
        // The level argument names the partition already in place, so no
        // re-partition runs over these hand-made labels.
        selectRegion(*state, tamrel::IntBox::fromBounds(r, c, r, c), nullptr, status, 2, masks.valueMask, 1,
                     masks.testMask, state->partitionLevel + 1, ProgressRange(), method);
    }

    int kept() const { return blitz::count(status == 2); }

    tamrel::ColourImage photo;
    tamrel::StatusArray status;
    std::unique_ptr<ClassificationState> state;
};

const std::initializer_list<std::vector<int>> classes = {
    {0, 0, 1, 1, 1, 1, 0, 0}, {0, 0, 1, 2, 2, 1, 0, 0}, {0, 0, 1, 2, 2, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 0, 0}, {3, 3, 3, 3, 3, 3, 0, 0}, {3, 3, 3, 3, 3, 3, -1, 9},
};

TEST_F(SelectFixture, FloodSelectsTheWholeConnectedSegment) {
    fill(state->classLabels, classes);
    state->classCount = 4;
    state->partitionLevel = 0; // a re-partitioned level floods over classes
    strokeAt(100, 200, 3);
    // Class 0 at the top left: 2 x 3 pixels; the other class-0 areas are not connected.
    EXPECT_EQ(kept(), 6);
    EXPECT_EQ(status(102, 201), 2);
    EXPECT_EQ(status(100, 206), 1);
    EXPECT_EQ(state->proposalBox, tamrel::IntBox::fromBounds(100, 200, 102, 201));
    EXPECT_EQ(state->undoStack.undoCount(), 1);
}

TEST_F(SelectFixture, FloodTakesExactlyTheConnectedPixelsOfTheSeedsClassOnRandomLabels) {
    // Labels of three classes in random patches: every pixel the flood takes,
    // and no other, is linked to the stroke through 4-neighbours of its class.
    std::mt19937 random(5);
    state->classCount = 3;
    state->partitionLevel = 0;
    for (int trial = 0; trial < 200; ++trial) {
        for (int r = 100; r < 106; ++r)
            for (int c = 200; c < 208; ++c) state->classLabels(r, c) = int(random() % 3);
        const int r0 = 100 + int(random() % 6), c0 = 200 + int(random() % 8);
        blitz::Array<int, 2> expected(blitz::shape(6, 8));
        expected.reindexSelf(blitz::TinyVector<int, 2>(100, 200));
        expected = 0;
        std::vector<std::pair<int, int>> open{{r0, c0}};
        expected(r0, c0) = 1;
        while (!open.empty()) {
            const auto [r, c] = open.back();
            open.pop_back();
            for (const auto& [dr, dc] : {std::pair(1, 0), std::pair(-1, 0), std::pair(0, 1), std::pair(0, -1)}) {
                const int nr = r + dr, nc = c + dc;
                if (nr < 100 || nr > 105 || nc < 200 || nc > 207 || expected(nr, nc) ||
                    state->classLabels(nr, nc) != state->classLabels(r0, c0))
                    continue;
                expected(nr, nc) = 1;
                open.emplace_back(nr, nc);
            }
        }
        status = 1;
        strokeAt(r0, c0, 3);
        ASSERT_TRUE(blitz::all((status == 2) == (expected == 1))) << "trial " << trial;
    }
}

TEST_F(SelectFixture, FloodUsesTheRegionsAtTheDefaultLevel) {
    state->segmentation.requested.imageTol = 2.0f;
    state->partitionLevel = -1;
    state->classLabels = 0;
    state->classCount = 1;
    fill(state->segmentation.labelView, classes);
    strokeAt(104, 200, 3);
    EXPECT_EQ(kept(), 12) << "region 3 only, although every pixel has class 0";
}

TEST_F(SelectFixture, ClassWideSelectReachesUnconnectedPixels) {
    fill(state->classLabels, classes);
    state->classCount = 4;
    status(100, 207) = 4; // delete: not eligible for a keep stroke over undecided pixels
    strokeAt(100, 200, 2);
    EXPECT_EQ(kept(), 14 - 1) << "every class-0 pixel but the delete one";
    EXPECT_EQ(status(104, 207), 2);
    EXPECT_EQ(status(100, 207), 4);
}

TEST_F(SelectFixture, ClassGrowthSpreadsOnlyThroughTouchedClasses) {
    fill(state->classLabels, classes);
    state->classCount = 4;
    state->partitionLevel = 0;
    strokeAt(101, 203, 1); // class 2: grows into every connected class-2 pixel, not into class 1
    EXPECT_EQ(kept(), 4);
    status = 1;
    strokeAt(103, 200, 1); // all 16 pixels of class 1 hang together
    EXPECT_EQ(kept(), 16);
}

TEST_F(SelectFixture, LabelsOutsideThePartitionAreNeverMembers) {
    fill(state->classLabels, classes);
    state->classCount = 4; // id 9 is out of range, -1 is none
    strokeAt(105, 207, 2);
    EXPECT_EQ(kept(), 0);
    strokeAt(105, 206, 2);
    EXPECT_EQ(kept(), 0);
}

TEST_F(SelectFixture, MissingLabelsProposeNothing) {
    state->classLabels.free();
    strokeAt(100, 200, 3);
    EXPECT_EQ(kept(), 0);
}

} // namespace
