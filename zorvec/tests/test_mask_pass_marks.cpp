// Working marks of a mask request in the status image.
#include "matting/PassMarks.h"

#include <gtest/gtest.h>

using tamrel::IntBox;
using tamrel::StatusArray;
using namespace tamrel::matting;

namespace {

TEST(PassMarks, RegionShapeSetsAndClearsThePassMarkInsideTheBox) {
    StatusArray status(8, 10);
    status = 2 | passMark;
    blitz::Array<unsigned char, 2> shape(3, 4);
    shape = 0;
    shape(0, 0) = shape(2, 3) = 1;
    MaskRegion region;
    region.box = IntBox::fromBounds(2, 5, 4, 8);
    region.regionShape.reference(shape);
    // Puts the shape in the coordinates of the status grid, so its set elements (0, 0) and (2, 3)
    // stand for the cells (2, 5) and (4, 8).
    region.regionShape.reindexSelf(region.box.lower);
    markPassCells(status, region.box, &region);
    EXPECT_EQ(status(2, 5), 2 | passMark);
    EXPECT_EQ(status(4, 8), 2 | passMark);
    EXPECT_EQ(status(3, 6), 2) << "outside the shape: the mark goes";
    EXPECT_EQ(status(0, 0), 2 | passMark) << "outside the box: untouched";

    finishPass(status, IntBox::fromBounds(0, 0, 3, 9));
    EXPECT_EQ(status(2, 5), 2 | doneMark);
    EXPECT_EQ(status(3, 6), 2);
    EXPECT_EQ(status(4, 8), 2 | passMark) << "below the finished box";

    // The box reaches past the 8 x 10 grid on all four sides, so the call has to clip it. Pass and
    // done marks both go, and the plain class value 2 remains.
    clearWorkingMarks(status, IntBox::fromBounds(-5, -5, 20, 20));
    EXPECT_TRUE(blitz::all(status == 2));
}

TEST(PassMarks, WithoutAShapeTheWholeBoxIsMarked) {
    StatusArray status(4, 4);
    status = 4;
    MaskRegion region;
    region.box = IntBox::fromBounds(1, 1, 2, 2);
    markPassCells(status, region.box, &region);
    markPassCells(status, IntBox::fromBounds(3, 3, 9, 9), nullptr);
    // Four cells come from the region box; the fifth is (3, 3), the one cell of the box 3..9 that
    // lies inside the 4 x 4 grid.
    EXPECT_EQ(blitz::count(status == (4 | passMark)), 5);
    EXPECT_EQ(status(3, 3), 4 | passMark);
}

} // namespace
