// ZvScaleImage: block-median reduction by 1, 2, 4 and 8.

#include "interface/ScaleImage.h"
#include "zorvec.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr unsigned char kSentinel = 0xA5;

/** A 4-byte-per-pixel image in its own buffer, rows `stride` bytes apart. */
struct TestImage {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<unsigned char> bytes;

    TestImage(int h, int w, int padding = 0, unsigned char fill = kSentinel)
        : width(w),
          height(h),
          stride(4 * w + padding),
          bytes(static_cast<std::size_t>(std::max(1, h)) * static_cast<std::size_t>(std::max(1, stride)), fill) {}

    ZvImage zv(int format = ZvRgba8) { return ZvImage{width, height, stride, format, bytes.data()}; }
    unsigned char* at(int row, int column) {
        return bytes.data() + static_cast<std::size_t>(row) * stride + 4 * column;
    }
    const unsigned char* at(int row, int column) const {
        return bytes.data() + static_cast<std::size_t>(row) * stride + 4 * column;
    }

    void fillRandom(std::uint32_t seed) {
        std::mt19937 generator(seed);
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(generator() & 0xFF);
    }
};

/** Whether offset (r, c) of an f x f square belongs to its rounded block:
 *  corners are cut where the distance to the nearest corner, counted in rows
 *  plus columns, is below 1 (f = 4) or 2 (f = 8). */
bool inRoundedBlock(int f, int r, int c) {
    const int cut = f == 8 ? 2 : f == 4 ? 1 : 0;
    return std::min(r, f - 1 - r) + std::min(c, f - 1 - c) >= cut;
}

/** Straightforward reduction: gather, sort fully, average the middle pair.
 *  Destination pixel (i, j) reads the square at (i f, j f), moved back inside
 *  the source for the remainder row and column. */
void referenceScale(TestImage& destination, const TestImage& source, int f) {
    const int rows = (source.height + f - 1) / f;
    const int columns = (source.width + f - 1) / f;
    std::vector<int> values;
    for (int i = 0; i < rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            const int top = std::min(i * f, source.height - f);
            const int left = std::min(j * f, source.width - f);
            for (int channel = 0; channel < 4; ++channel) {
                values.clear();
                for (int r = 0; r < f; ++r)
                    for (int c = 0; c < f; ++c)
                        if (inRoundedBlock(f, r, c)) values.push_back(source.at(top + r, left + c)[channel]);
                std::sort(values.begin(), values.end());
                const std::size_t m = values.size() / 2 - 1;
                destination.at(i, j)[channel] = static_cast<unsigned char>((values[m] + values[m + 1]) / 2);
            }
        }
    }
}

/** Index of the first byte where two images differ, or -1. */
long long firstDifference(const TestImage& a, const TestImage& b) {
    const auto mismatch = std::mismatch(a.bytes.begin(), a.bytes.end(), b.bytes.begin());
    return mismatch.first == a.bytes.end() ? -1 : mismatch.first - a.bytes.begin();
}

bool untouched(const TestImage& image) {
    return std::all_of(image.bytes.begin(), image.bytes.end(), [](unsigned char b) { return b == kSentinel; });
}

void setPixel(TestImage& image, int row, int column, std::array<int, 4> channels) {
    for (int c = 0; c < 4; ++c) image.at(row, column)[c] = static_cast<unsigned char>(channels[c]);
}

// --- One block, values by hand ----------------------------------------------

TEST(ScaleImageBlock, TwoByTwoMedianPerChannel) {
    // Each channel gets its own four values, in a different order per channel.
    struct Case {
        std::array<int, 4> values; // top-left, top-right, bottom-left, bottom-right
        int expected;
    };
    const Case cases[4] = {
        {{10, 20, 30, 200}, 25}, // floor((20 + 30) / 2)
        {{200, 30, 10, 20}, 25}, // same values, other order
        {{255, 0, 255, 0}, 127}, // floor(255 / 2)
        {{7, 9, 8, 7}, 7},       // middle pair 7, 8
    };
    TestImage source(2, 2);
    for (int p = 0; p < 4; ++p)
        for (int channel = 0; channel < 4; ++channel)
            source.at(p / 2, p % 2)[channel] = static_cast<unsigned char>(cases[channel].values[p]);
    TestImage destination(1, 1);

    ASSERT_EQ(ZvScaleImage(destination.zv(), source.zv()), ZvOk);
    for (int channel = 0; channel < 4; ++channel)
        EXPECT_EQ(destination.at(0, 0)[channel], cases[channel].expected) << "channel " << channel;
}

TEST(ScaleImageBlock, RoundedBlocksLeaveOutTheirCorners) {
    // Inside the rounded block half the pixels are 50 and half 100: median 75.
    // The corner pixels are 0 in channel 0 and 255 in channel 1; counted in,
    // they would move the middle pair to 50/50 or 100/100.
    for (const int f : {4, 8}) {
        SCOPED_TRACE("factor " + std::to_string(f));
        TestImage source(f, f);
        int inside = 0;
        for (int r = 0; r < f; ++r) {
            for (int c = 0; c < f; ++c) {
                if (inRoundedBlock(f, r, c)) {
                    const int v = (inside++ % 2) ? 100 : 50;
                    setPixel(source, r, c, {v, v, v, v});
                } else {
                    setPixel(source, r, c, {0, 255, 0, 255});
                }
            }
        }
        ASSERT_EQ(inside, zorvec::scale::blockPixelCount(f));
        TestImage destination(1, 1);
        ASSERT_EQ(ZvScaleImage(destination.zv(), source.zv()), ZvOk);
        for (int channel = 0; channel < 4; ++channel) EXPECT_EQ(destination.at(0, 0)[channel], 75);
    }
}

TEST(ScaleImageBlock, BlockSizes) {
    EXPECT_EQ(zorvec::scale::blockPixelCount(2), 4);
    EXPECT_EQ(zorvec::scale::blockPixelCount(4), 12);
    EXPECT_EQ(zorvec::scale::blockPixelCount(8), 52);
    for (const int f : {0, 1, 3, 5, 6, 7, 9, 16}) EXPECT_EQ(zorvec::scale::blockPixelCount(f), 0) << f;
}

// --- Remainder rows and columns overlap the previous block ------------------

TEST(ScaleImageRemainder, LastRowAndColumnComeFromTheLastSourceLines) {
    // A 5 x 5 source into 3 x 3 with factor 2. Pixel value = 10 x (row + 1)
    // in channel 0 and 10 x (column + 1) in channel 1, so every result names
    // the rows and columns it was taken from.
    TestImage source(5, 5);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c) setPixel(source, r, c, {10 * (r + 1), 10 * (c + 1), 0, 255});
    TestImage destination(3, 3);
    ASSERT_EQ(ZvScaleImage(destination.zv(), source.zv()), ZvOk);

    // Rows 0-1, 2-3 and, overlapping, 3-4; the same for columns.
    const int fromLines[3] = {15, 35, 45};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(destination.at(i, j)[0], fromLines[i]) << i << "," << j;
            EXPECT_EQ(destination.at(i, j)[1], fromLines[j]) << i << "," << j;
            EXPECT_EQ(destination.at(i, j)[2], 0);
            EXPECT_EQ(destination.at(i, j)[3], 255);
        }
    }
}

// --- Whole images against the straightforward reduction --------------------

struct ReferenceCase {
    const char* name;
    int sourceHeight, sourceWidth;
    int destinationHeight, destinationWidth;
    int factor; // the factor the sizes must select
};

class ScaleImageReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(ScaleImageReference, MatchesStraightforwardMedians) {
    const ReferenceCase& p = GetParam();
    // Padded rows, with random bytes in the padding as well.
    TestImage source(p.sourceHeight, p.sourceWidth, 12);
    source.fillRandom(static_cast<std::uint32_t>(p.sourceHeight * 7919 + p.sourceWidth));
    TestImage destination(p.destinationHeight, p.destinationWidth, 8);
    TestImage expected(p.destinationHeight, p.destinationWidth, 8);
    referenceScale(expected, source, p.factor);

    ASSERT_EQ(ZvScaleImage(destination.zv(), source.zv()), ZvOk);
    const long long at = firstDifference(destination, expected);
    EXPECT_EQ(at, -1) << "first difference at row " << at / destination.stride << ", byte " << at % destination.stride;
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScaleImageReference,
                         ::testing::Values(ReferenceCase{"Exact2", 1000, 800, 500, 400, 2},
                                           ReferenceCase{"ExtraRow2", 1001, 800, 501, 400, 2},
                                           ReferenceCase{"ExtraColumn2", 800, 1001, 400, 501, 2},
                                           ReferenceCase{"ExtraRowAndColumn2", 1001, 1001, 501, 501, 2},
                                           ReferenceCase{"Exact4", 960, 1280, 240, 320, 4},
                                           ReferenceCase{"Remainders4", 963, 1283, 241, 321, 4},
                                           ReferenceCase{"Exact8", 960, 1280, 120, 160, 8},
                                           ReferenceCase{"Remainders8", 965, 1287, 121, 161, 8},
                                           ReferenceCase{"OneBlock8", 8, 8, 1, 1, 8},
                                           ReferenceCase{"FactorFromWidthOnly", 100, 400, 100, 100, 4},
                                           // A ratio of 3 is taken as 4 and 7 as 8; the destination is then
                                           // larger than the kernel fills and keeps its other pixels.
                                           ReferenceCase{"ThreeTakenAsFour", 12, 12, 4, 4, 4},
                                           ReferenceCase{"ThreeTakenAsFourLarge", 300, 300, 100, 100, 4},
                                           ReferenceCase{"SevenTakenAsEight", 56, 56, 8, 8, 8},
                                           ReferenceCase{"SevenTakenAsEightRemainder", 60, 49, 9, 7, 8}),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                             return std::string(info.param.name);
                         });

// --- Factor 1 ----------------------------------------------------------------

TEST(ScaleImageCopy, EqualSizesCopyRowsAndKeepPadding) {
    TestImage source(37, 23, 20);
    source.fillRandom(5);
    TestImage destination(37, 23, 4);
    ASSERT_EQ(ZvScaleImage(destination.zv(), source.zv()), ZvOk);
    for (int r = 0; r < 37; ++r) {
        EXPECT_TRUE(std::equal(source.at(r, 0), source.at(r, 23), destination.at(r, 0))) << "row " << r;
        EXPECT_TRUE(std::all_of(destination.at(r, 23), destination.at(r, 23) + 4,
                                [](unsigned char b) { return b == kSentinel; }))
            << "padding of row " << r;
    }
}

// --- Refusals and failures ---------------------------------------------------

TEST(ScaleImageFormat, PixelFormatOtherThanOne) {
    const std::array<std::array<int, 2>, 5> formats = {{{0, 1}, {1, 0}, {2, 1}, {1, 3}, {2, 2}}};
    for (const auto& [destinationFormat, sourceFormat] : formats) {
        TestImage source(4, 4);
        source.fillRandom(1);
        TestImage destination(2, 2);
        EXPECT_EQ(ZvScaleImage(destination.zv(destinationFormat), source.zv(sourceFormat)), ZvUnsupportedFormat)
            << destinationFormat << "/" << sourceFormat;
        EXPECT_TRUE(untouched(destination));
    }
}

struct RefusalCase {
    const char* name;
    int sourceHeight, sourceWidth, sourceStrideDelta;
    int destinationHeight, destinationWidth, destinationStrideDelta;
    bool nullSource = false;
    bool nullDestination = false;
    bool negativeSourceStride = false;
};

class ScaleImageRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(ScaleImageRefusal, RefusesWithoutWriting) {
    const RefusalCase& p = GetParam();
    TestImage source(std::max(p.sourceHeight, 1), std::max(p.sourceWidth, 1), 16);
    source.fillRandom(3);
    TestImage destination(std::max(p.destinationHeight, 1), std::max(p.destinationWidth, 1), 16);

    ZvImage from{p.sourceWidth, p.sourceHeight, 4 * p.sourceWidth + p.sourceStrideDelta, ZvRgba8,
                 p.nullSource ? nullptr : source.bytes.data()};
    if (p.negativeSourceStride) from.stride = -from.stride;
    ZvImage to{p.destinationWidth, p.destinationHeight, 4 * p.destinationWidth + p.destinationStrideDelta, ZvRgba8,
               p.nullDestination ? nullptr : destination.bytes.data()};

    EXPECT_EQ(ZvScaleImage(to, from), ZvUnsupportedFormat);
    EXPECT_TRUE(untouched(destination));
}

INSTANTIATE_TEST_SUITE_P(
    BadArguments, ScaleImageRefusal,
    ::testing::Values(
        RefusalCase{"ZeroDestinationWidth", 8, 8, 0, 4, 0, 16}, RefusalCase{"ZeroDestinationHeight", 8, 8, 0, 0, 4, 16},
        RefusalCase{"NegativeDestinationWidth", 8, 8, 0, 4, -4, 16},
        RefusalCase{"NegativeDestinationHeight", 8, 8, 0, -4, 4, 0}, RefusalCase{"ZeroSourceHeight", 0, 8, 0, 4, 4, 0},
        RefusalCase{"NegativeSourceWidth", 8, -8, 40, 4, 4, 0},
        RefusalCase{"NullSource", 8, 8, 0, 4, 4, 0, true, false},
        RefusalCase{"NullDestination", 8, 8, 0, 4, 4, 0, false, true},
        RefusalCase{"ShortSourceStride", 8, 8, -1, 4, 4, 0}, RefusalCase{"ShortDestinationStride", 8, 8, 0, 4, 4, -1},
        RefusalCase{"NegativeSourceStride", 8, 8, 0, 4, 4, 0, false, false, true},
        // Factor 1 with a source that cannot cover the destination.
        RefusalCase{"CopyFromShorterSource", 9, 10, 0, 10, 10, 0},
        RefusalCase{"CopyFromNarrowerSource", 10, 10, 0, 10, 12, 0},
        // Ratios without a kernel.
        RefusalCase{"FactorFive", 50, 50, 0, 10, 10, 0}, RefusalCase{"FactorSix", 60, 12, 0, 10, 10, 0},
        RefusalCase{"FactorNine", 90, 90, 0, 10, 10, 0}, RefusalCase{"FactorSixteen", 32, 160, 0, 10, 10, 0},
        RefusalCase{"HugeFactor", 1, 100000, 0, 1, 1, 0}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(ScaleImageFailure, SourceSmallerThanTheFactorFails) {
    struct Case {
        int sourceHeight, sourceWidth, destinationHeight, destinationWidth;
    };
    const Case cases[] = {
        {3, 12, 1, 3}, // 3 rows, factor 3 taken as 4
        {12, 3, 3, 1}, // 3 columns
        {2, 1, 1, 1},  // one column, factor 2
        {1, 7, 1, 1},  // one row, factor 7 taken as 8
    };
    for (const Case& c : cases) {
        TestImage source(c.sourceHeight, c.sourceWidth);
        TestImage destination(c.destinationHeight, c.destinationWidth);
        EXPECT_EQ(ZvScaleImage(destination.zv(), source.zv()), ZvFailed)
            << c.sourceHeight << "x" << c.sourceWidth << " -> " << c.destinationHeight << "x" << c.destinationWidth;
    }
}

TEST(ScaleImageFailure, KernelThrowsImageTooSmall) {
    TestImage source(3, 12);
    TestImage destination(1, 3);
    const zorvec::scale::PixelPlane to{destination.bytes.data(), 3, 1, destination.stride};
    const zorvec::scale::PixelPlane from{source.bytes.data(), 12, 3, source.stride};
    try {
        zorvec::scale::downscaleByBlocks(to, from, 4);
        FAIL() << "no exception";
    } catch (const char* text) {
        EXPECT_STREQ(text, "Image too small");
    }
}

// --- Guard -------------------------------------------------------------------

int handlerCalls = 0;
void countingNewHandler() { ++handlerCalls; }

TEST(ScaleImageGuard, NewHandlerIsRestoredOnEveryWayOut) {
    const std::new_handler before = std::set_new_handler(countingNewHandler);
    TestImage source(4, 4);
    TestImage destination(2, 2);
    TestImage tiny(1, 3);
    EXPECT_EQ(ZvScaleImage(destination.zv(), source.zv()), ZvOk);
    EXPECT_EQ(std::get_new_handler(), &countingNewHandler);
    EXPECT_EQ(ZvScaleImage(destination.zv(), source.zv(2)), ZvUnsupportedFormat);
    EXPECT_EQ(std::get_new_handler(), &countingNewHandler);
    EXPECT_EQ(ZvScaleImage(destination.zv(), tiny.zv()), ZvFailed);
    EXPECT_EQ(std::get_new_handler(), &countingNewHandler);
    EXPECT_EQ(handlerCalls, 0);
    std::set_new_handler(before);
}

// --- Offsets beyond 2 GiB ----------------------------------------------------

TEST(ScaleImageLarge, RowOffsetsBeyondThirtyTwoBits) {
    // Four source rows 1.2e9 bytes apart: rows 2 and 3 start beyond 2^31. The
    // mapping reserves no memory; only the touched pages are ever backed.
    const int stride = 1'200'000'000;
    const std::size_t length = 3ull * stride + 4096;
    void* mapping = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapping == MAP_FAILED) GTEST_SKIP() << "cannot reserve address space";
    auto* base = static_cast<unsigned char*>(mapping);
    // Two columns; channel 0 holds 10 x (row + 1) + column.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c)
            for (int channel = 0; channel < 4; ++channel)
                base[static_cast<std::size_t>(r) * stride + 4 * c + channel] =
                    static_cast<unsigned char>(channel == 0 ? 10 * (r + 1) + c : 200);

    TestImage destination(2, 1);
    const ZvImage source{2, 4, stride, ZvRgba8, base};
    const ZvResult result = ZvScaleImage(destination.zv(), source);
    munmap(mapping, length);

    ASSERT_EQ(result, ZvOk);
    EXPECT_EQ(destination.at(0, 0)[0], 15); // rows 0-1: 10, 11, 20, 21
    EXPECT_EQ(destination.at(1, 0)[0], 35); // rows 2-3: 30, 31, 40, 41
    EXPECT_EQ(destination.at(1, 0)[3], 200);
}

} // namespace
