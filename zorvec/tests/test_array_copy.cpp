#include "core/ArrayCopy.h"
#include "core/ImageTypes.h"
#include "core/ProcessorCount.h"
#include "core/ScratchBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using tamrel::ColourImage;
using tamrel::ColourPixel;

/** A pixel that names its place, so that a misplaced copy shows. */
ColourPixel pixelAt(int r, int c) {
    return ColourPixel(static_cast<unsigned char>(r), static_cast<unsigned char>(r >> 8), static_cast<unsigned char>(c),
                       static_cast<unsigned char>(c >> 8));
}

TEST(ArrayCopy, CopiesABoxOfAStridedImageBothWaysOnOneAndEightWorkers) {
    struct Case {
        int rows, cols;
    };
    // Small (one band on the caller) and large (bands of rows on the workers,
    // with a last band shorter than the others).
    for (const Case size : {Case{3, 5}, Case{1201, 1100}}) {
        for (int threads : {1, 8}) {
            SCOPED_TRACE(testing::Message() << size.rows << " x " << size.cols << ", " << threads << " workers");
            zorvec::platform::ScopedProcessorCount count(threads);
            // A host image with padded rows; the box leaves a margin on every side.
            const int hostRows = size.rows + 7, hostCols = size.cols + 9, stride = hostCols + 3;
            std::vector<ColourPixel> host(static_cast<std::size_t>(hostRows) * stride, ColourPixel(9, 9, 9, 9));
            ColourImage image = tamrel::viewOf(host.data(), hostRows, hostCols, stride);
            for (int r = 0; r < hostRows; ++r)
                for (int c = 0; c < hostCols; ++c) image(r, c) = pixelAt(r, c);
            const int r0 = 4, c0 = 6, r1 = r0 + size.rows - 1, c1 = c0 + size.cols - 1;

            ColourImage working(size.rows, size.cols);
            working.reindexSelf(blitz::TinyVector<int, 2>(r0, c0));
            tamrel::copyArrayRows(tamrel::subview(image, r0, c0, r1, c1), working);
            bool same = true;
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c) same = same && blitz::all(working(r, c) == pixelAt(r, c));
            EXPECT_TRUE(same);

            // And back, changed, into the box alone.
            for (int r = r0; r <= r1; ++r)
                for (int c = c0; c <= c1; ++c) working(r, c) = pixelAt(c, r);
            ColourImage target = tamrel::subview(image, r0, c0, r1, c1);
            tamrel::copyArrayRows(working, target);
            bool placed = true;
            for (int r = 0; r < hostRows; ++r)
                for (int c = 0; c < hostCols; ++c) {
                    const bool inBox = r >= r0 && r <= r1 && c >= c0 && c <= c1;
                    placed = placed && blitz::all(image(r, c) == (inBox ? pixelAt(c, r) : pixelAt(r, c)));
                }
            EXPECT_TRUE(placed);
            // The padding beyond each row is untouched.
            bool padding = true;
            for (int r = 0; r < hostRows; ++r)
                for (int c = hostCols; c < stride; ++c)
                    padding = padding &&
                              blitz::all(host[static_cast<std::size_t>(r) * stride + c] == ColourPixel(9, 9, 9, 9));
            EXPECT_TRUE(padding);
        }
    }
}

} // namespace

TEST(ScratchBuffer, KeepsItsBlockGrowsAndLendsOwnMemoryWhileLeased) {
    tamrel::ScratchBuffer buffer;
    unsigned char* first = nullptr;
    {
        auto lease = buffer.lease(1000);
        ASSERT_TRUE(lease.shared());
        first = lease.data();
        std::memset(first, 7, 1000);
        // A second user while the block is leased gets memory of its own.
        auto other = buffer.lease(500);
        EXPECT_FALSE(other.shared());
        EXPECT_NE(other.data(), first);
        std::memset(other.data(), 9, 500);
        EXPECT_EQ(first[0], 7);
        EXPECT_EQ(first[499], 7);
    }
    EXPECT_EQ(buffer.keptBytes(), 1000u);
    {
        auto lease = buffer.lease(800);
        EXPECT_TRUE(lease.shared());
        EXPECT_EQ(lease.data(), first) << "a smaller request reuses the kept block";
    }
    {
        auto lease = buffer.lease(4000);
        EXPECT_TRUE(lease.shared());
        EXPECT_EQ(buffer.keptBytes(), 4000u);
        // Not given back while in use.
        buffer.release();
        std::memset(lease.data(), 1, 4000);
    }
    EXPECT_EQ(buffer.keptBytes(), 4000u);
    buffer.release();
    EXPECT_EQ(buffer.keptBytes(), 0u);
}
