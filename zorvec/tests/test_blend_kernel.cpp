// The blend kernel, driven through the cut-out's renderer over one request in each pixel format.
#include "core/ProcessorCount.h"
#include "core/StatusBits.h"
#include "matting/BlendKernel.h"
#include "matting/MaskGeneration.h"
#include "matting/PassMarks.h"
#include "matting/PreparationPass.h"
#include "session/ClassificationState.h"
#include "zvtest/BlendTestSupport.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

using classification::ClassificationState;
using tamrel::ColourImage;
using tamrel::ColourPixel;
using namespace tamrel::matting;
using tamrel::IntBox;
using tamrel::StatusArray;
using zorvec::status::doneMark;
using zorvec::status::workingMarks;

namespace {

constexpr unsigned char K = ZvStatusKeep, U = ZvStatusUndecided, D = ZvStatusDelete;

/** The colours a scene paints per class, 8-bit. */
ColourPixel classColour(unsigned char cls) {
    // The mask drops flag and working bits, so a marked cell still gets the colour of its class.
    // The default colour sits halfway in each channel, for instance (150 + 50) / 2 = 100 in green,
    // which gives the un-mixing test an exact answer.
    switch (cls & zorvec::status::classBits) {
    case K: return ColourPixel(200, 150, 100, 255);
    case D: return ColourPixel(0, 50, 20, 255);
    default: return ColourPixel(100, 100, 60, 255); // the mean of the other two
    }
}

/** A grid whose columns carry one class each, its photograph, and the source
 *  and output at `scale` output pixels per cell in the format's channels. */
template <class Format>
struct Scene {
    using Pixel = FormatPixel<Format>;

    // Every row gets the same columns, so a scene varies only from left to right until a test
    // changes it.
    Scene(const std::vector<unsigned char>& columns, int rows, int s)
        : scale(s),
          photo(rows, static_cast<int>(columns.size())),
          state(nullptr, 1, photo),
          status(rows, static_cast<int>(columns.size())),
          source(rows * s, static_cast<int>(columns.size()) * s),
          output(rows * s, static_cast<int>(columns.size()) * s) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < static_cast<int>(columns.size()); ++c) {
                status(r, c) = columns[c];
                photo(r, c) = classColour(columns[c]);
            }
        // Integer division maps each output pixel back to its cell, so a cell covers s x s pixels
        // of one flat colour: at scale 2, source columns 4 and 5 both read grid column 2.
        for (int r = 0; r < rows * s; ++r)
            for (int c = 0; c < output.extent(1); ++c) source(r, c) = toFormat(photo(r / s, c / s));
        // The sentinel lets a test tell a pixel the blend skipped from one it wrote.
        output = sentinel();
    }

    static Pixel toFormat(const ColourPixel& p) { return zvtest::gridColourIn<Format>(p); }
    static Pixel sentinel() { return zvtest::sentinelPixel<Format>(); }

    /** Renders a request through the cut-out's renderer: octaves over the
     *  request, or the membrane blend of one region alone (as an active patch). */
    void render(const IntBox& request, float ratio, RegionBlendMode mode = BlendOctaves,
                const MaskRegion& region = MaskRegion()) {
        // The mode is not handed to the renderer; the region list alone selects the blend. An
        // empty list gives the octaves, so `region` has no effect in that mode, and the patch flag
        // is set on the list's own copy because the caller's region is const.
        std::vector<MaskRegion> regions;
        if (mode == BlendMembrane) {
            regions.push_back(region);
            regions.back().activePatch = 1;
        }
        std::vector<EdgeStroke> strokes;
        // Every scene holds keep and delete, so the one-sided fill never runs.
        const AutoFillFunction noFill = [](ClassificationState&, StatusArray&, const IntBox*, unsigned char, float,
                                           classification::UndoStack*,
                                           ProgressRange) { ADD_FAILURE() << "the one-sided fill ran"; };
        renderMask<Format>(source, status, state, output, &request, BlendScale(float(scale), float(scale)), strokes,
                           0.0f, ratio, regions, ProgressRange(), noFill);
    }
    // The box counts grid cells, not output pixels, and so do the requests given to render().
    IntBox whole() const { return state.imageDomain(); }

    // Members are initialised in the order of declaration, so photo must stay above state, whose
    // constructor takes it.
    int scale;
    ColourImage photo;
    ClassificationState state;
    StatusArray status;
    FormatImage<Format> source, output;
};

using zvtest::channels;

template <class Format>
int alphaOf(double y) {
    // Here y is the share of delete: 0 gives the full alpha scale and 1 gives zero. The cast
    // truncates, which is why callers compare with a tolerance of 1.
    return static_cast<int>((1.0 - y) * static_cast<double>(Format::alphaScale));
}

// An S-curve that keeps 0, 0.5 and 1 where they are and flattens towards both ends: 0.25 becomes
// about 0.1035 and 0.75 about 0.8965.
double smoother(double a) { return 6 * std::pow(a, 5) - 15 * std::pow(a, 4) + 10 * std::pow(a, 3); }

TEST(BlendKernel, FeatheredStripAtBlendRatioOne) {
    // The three undecided columns share one colour, so at ratio 1 their falling alphas can only
    // come from their position between keep and delete.
    Scene<PixelFormat8> s({K, U, U, U, D}, 3, 1);
    s.render(s.whole(), 1.0f);
    // The columns lie 1/4, 2/4 and 3/4 of the way to delete. Through smoother() that leaves keep
    // shares of about 0.896, 0.5 and 0.104, or 228.6, 127.5 and 26.4 of 255, next to the whole
    // values expected here.
    const int alphas[] = {255, 229, 127, 26, 0};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 5; ++c) EXPECT_EQ(int(s.output(r, c)[3]), alphas[c]) << r << "," << c;
        EXPECT_EQ(channels(s.output(r, 4)), (std::vector<int>{0, 0, 0, 0}));
        EXPECT_EQ(channels(s.output(r, 0)), (std::vector<int>{200, 150, 100, 255}));
    }
    EXPECT_TRUE(blitz::all(s.status == s.status(0, 0) || s.status == U || s.status == D)) << "marks cleared";
}

TEST(BlendKernel, BlendRatiosOutsideZeroToOneRenderAsTheNearestEnd) {
    struct Case {
        float asked, used;
    };
    // NaN compares false with both limits, so range tests written as plain comparisons would let
    // it through; it has to end up as ratio 0.
    for (const Case c : {Case{1.7f, 1.0f}, Case{-0.4f, 0.0f}, Case{std::numeric_limits<float>::quiet_NaN(), 0.0f}}) {
        SCOPED_TRACE(c.asked);
        // Each render gets a fresh scene, so neither can pick up status bytes or output left by
        // the other.
        Scene<PixelFormat8> asked({K, U, U, U, D}, 3, 1), used({K, U, U, U, D}, 3, 1);
        asked.render(asked.whole(), c.asked);
        used.render(used.whole(), c.used);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 5; ++col)
                EXPECT_EQ(channels(asked.output(r, col)), channels(used.output(r, col))) << r << "," << col;
    }
}

// Each typed test below runs once per format in the list, with TypeParam naming the format, so
// expected values have to be derived from its scales instead of written as 8-bit numbers.
template <class Format>
class BlendKernelFormats : public ::testing::Test {};
using Formats = ::testing::Types<PixelFormat8, PixelFormat16, PixelFormat16Half>;
TYPED_TEST_SUITE(BlendKernelFormats, Formats);

TYPED_TEST(BlendKernelFormats, StripAlphasFollowTheFormatScale) {
    Scene<TypeParam> s({K, U, U, U, D}, 3, 1);
    s.render(s.whole(), 1.0f);
    // Distance shares of columns 1 to 3 on the way from keep at column 0 to delete at column 4.
    const double shares[] = {0.25, 0.5, 0.75};
    for (int c = 1; c <= 3; ++c) EXPECT_NEAR(int(s.output(1, c)[3]), alphaOf<TypeParam>(smoother(shares[c - 1])), 1);
    EXPECT_EQ(int(s.output(1, 0)[3]), TypeParam::fullScale);
    EXPECT_EQ(channels(s.output(1, 4)), (std::vector<int>{0, 0, 0, 0}));
}

TYPED_TEST(BlendKernelFormats, OpaqueAndClearAreasAreExactAndRendersRepeat) {
    // At scale 2 the keep cells cover output columns 0 to 5, the undecided ones 6 to 13 and the
    // delete ones 14 to 19. The exact checks below stop at column 4 and start again at 15, leaving
    // out the one column on each side that touches the band.
    Scene<TypeParam> s({K, K, K, U, U, U, U, D, D, D}, 6, 2);
    s.render(s.whole(), 0.0f);
    // Blitz arrays share their data when copied by construction, so without copy() the second
    // render would overwrite the reference as well.
    const FormatImage<TypeParam> first = s.output.copy();
    const StatusArray statusAfter = s.status.copy();
    // Clearing the output forces the second render to write every pixel again; otherwise leftovers
    // of the first would match by themselves.
    s.output = Scene<TypeParam>::sentinel();
    s.render(s.whole(), 0.0f);
    EXPECT_TRUE(blitz::all(s.status == statusAfter));
    for (int r = 0; r < s.output.extent(0); ++r)
        for (int c = 0; c < s.output.extent(1); ++c) {
            ASSERT_EQ(channels(s.output(r, c)), channels(first(r, c))) << r << "," << c;
            if (c < 5) {
                EXPECT_EQ(channels(s.output(r, c)), channels(s.source(r, c))) << "opaque keep";
            }
            if (c >= 15) {
                EXPECT_EQ(channels(s.output(r, c)), (std::vector<int>{0, 0, 0, 0})) << "clear delete";
            }
        }
}

TYPED_TEST(BlendKernelFormats, ColourTermUnmixesTheForeground) {
    // Blend ratio 0 and far-apart class colours: the undecided pixel, exactly
    // halfway between them, is un-mixed to the keep colour at half alpha.
    for (RegionBlendMode mode : {BlendOctaves, BlendMembrane}) {
        // The middle colour (100, 100, 60) is half keep and half delete. Taking the delete half
        // away and dividing by 0.5 gives (100 - 0) / 0.5 = 200, (100 - 25) / 0.5 = 150 and (60 -
        // 10) / 0.5 = 100, the keep colour.
        Scene<TypeParam> s({K, U, D}, 3, 1);
        MaskRegion region;
        // The region spans the whole grid, so the membrane pass has to produce the same pixels as
        // the octaves.
        region.box = s.whole();
        region.membrane = 1;
        s.render(s.whole(), 0.0f, mode, region);
        const auto keep = Scene<TypeParam>::toFormat(classColour(K));
        for (int r = 0; r < 3; ++r) {
            for (int ch = 0; ch < 3; ++ch) EXPECT_NEAR(int(s.output(r, 1)[ch]), int(keep[ch]), 1) << mode << " " << r;
            EXPECT_EQ(int(s.output(r, 1)[3]), alphaOf<TypeParam>(0.5)) << mode;
        }
    }
}

TYPED_TEST(BlendKernelFormats, OffsetRequestsMatchTheWholeRenderAtEveryScale) {
    // Columns 0 to 9 are keep, 10 to 12 undecided and 13 to 19 delete.
    std::vector<unsigned char> columns(20, D);
    for (int c = 0; c < 10; ++c) columns[c] = K;
    columns[10] = columns[11] = columns[12] = U;
    // Bounds are inclusive and given as first row, first column, last row, last column: rows 4 to
    // 8 and columns 8 to 14, so the request holds the whole band with cells of both classes beside
    // it.
    const IntBox request = IntBox::fromBounds(4, 8, 8, 14);
    // A membrane region over the band and a little of both sides, starting off the origin too.
    MaskRegion band;
    band.box = IntBox::fromBounds(2, 9, 10, 13);
    band.membrane = 1;
    band.membraneSetting = 0.2f;
    for (RegionBlendMode mode : {BlendOctaves, BlendMembrane})
        for (int scale : {1, 2, 4, 8})
            for (float ratio : {0.0f, 0.5f, 1.0f}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " scale " + std::to_string(scale) + " ratio " +
                             std::to_string(ratio));
                Scene<TypeParam> whole(columns, 12, scale), part(columns, 12, scale);
                whole.render(whole.whole(), ratio, mode, band);
                part.render(request, ratio, mode, band);
                // An inclusive cell range a to b becomes pixels a * scale to (b + 1) * scale - 1.
                // At scale 2, rows 4 to 8 turn into 8 to 17 and columns 8 to 14 into 16 to 29.
                IntBox outBox = IntBox::fromBounds(4 * scale, 8 * scale, 9 * scale - 1, 15 * scale - 1);
                // The membrane pass writes only where request and region overlap: rows 4 to 8 come
                // from the request, columns 9 to 13 from the region.
                if (mode == BlendMembrane)
                    outBox = IntBox::fromBounds(4 * scale, 9 * scale, 9 * scale - 1, 14 * scale - 1);
                int written = 0;
                for (int r = 0; r < part.output.extent(0); ++r)
                    for (int c = 0; c < part.output.extent(1); ++c) {
                        if (outBox.contains(r, c)) {
                            // The pyramids of the two work boxes may round the class
                            // colours differently in the last bit.
                            for (int ch = 0; ch < 4; ++ch)
                                ASSERT_NEAR(int(part.output(r, c)[ch]), int(whole.output(r, c)[ch]), 1)
                                    << r << "," << c;
                            // The comparison adds 1 for each pixel that lost its sentinel, so a
                            // total equal to the box's area proves that no pixel inside was
                            // skipped. Comparing with the whole render alone would miss pixels
                            // that both renders left out.
                            written += channels(part.output(r, c)) != channels(Scene<TypeParam>::sentinel());
                        } else {
                            ASSERT_EQ(channels(part.output(r, c)), channels(Scene<TypeParam>::sentinel()))
                                << r << "," << c;
                        }
                    }
                EXPECT_EQ(written, outBox.area());
                // Alpha falls across the band, never rises.
                for (int c = outBox.lower[1] + 1; c <= outBox.upper[1]; ++c)
                    EXPECT_LE(part.output(5 * scale, c)[3], part.output(5 * scale, c - 1)[3]) << c;
                EXPECT_TRUE(blitz::all(part.status == whole.status)) << "marks cleared";
            }
}

TYPED_TEST(BlendKernelFormats, SourceBelowFullAlphaIsNeverChanged) {
    Scene<TypeParam> s({K, K, U, U, U, D, D}, 4, 2);
    // At scale 2 these output columns fall in cells 0, 2, 3 and 6, so keep, undecided and delete
    // pixels are all tried.
    const int cols[] = {1, 5, 7, 12};
    // One step below full scale is already enough to exclude a pixel.
    for (int c : cols) s.source(3, c)[3] = static_cast<typename TypeParam::Channel>(TypeParam::fullScale - 1);
    s.render(s.whole(), 0.3f);
    for (int c : cols) EXPECT_EQ(channels(s.output(3, c)), channels(Scene<TypeParam>::sentinel())) << c;
    // Pixel (2, 5) shares its cell with the lowered pixel (3, 5) and is still written: the rule
    // applies per source pixel, not per cell.
    EXPECT_NE(channels(s.output(2, 5)), channels(Scene<TypeParam>::sentinel()));
}

TEST(BlendKernel, MembranePassStaysInsideItsRegionShape) {
    Scene<PixelFormat8> s({K, U, U, D}, 3, 1);
    blitz::Array<unsigned char, 2> shape(3, 4);
    // Blitz leaves new arrays uninitialised, so the zero fill is needed before the single row is
    // switched on.
    shape = 0;
    shape(1, blitz::Range::all()) = 1;
    MaskRegion region;
    region.box = s.whole();
    // The region refers to the local array's data instead of copying it. The shape has one entry
    // per cell of the box, and only the middle row takes part.
    region.regionShape.reference(shape);
    region.membrane = 1;
    s.render(s.whole(), 0.0f, BlendMembrane, region);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(channels(s.output(0, c)), channels(Scene<PixelFormat8>::sentinel())) << c;
        EXPECT_EQ(channels(s.output(2, c)), channels(Scene<PixelFormat8>::sentinel())) << c;
    }
    EXPECT_EQ(channels(s.output(1, 0)), (std::vector<int>{200, 150, 100, 255}));
    EXPECT_EQ(channels(s.output(1, 3)), (std::vector<int>{0, 0, 0, 0}));
}

TEST(BlendKernel, RowsLeftBehindGetTheDoneMark) {
    Scene<PixelFormat8> s({K, U, D}, 4, 2);
    const IntBox box = s.whole();
    // The passes are called directly here because renderMask clears the marks this test wants to
    // see.
    markPassCells(s.status, box, nullptr);
    BlendRatioMap ratios(4, 3);
    ratios = 0;
    ClassDistanceMap distances;
    generateMaskPass(s.status, distances, ProgressRange());
    OneSidedFillResult fill{box, 1, 1};
    blendPixels<PixelFormat8>(s.source, box, mattingInputsOf(s.state), s.output, s.source, s.status, fill,
                              BlendScale(2.0f, 2.0f), ratios, distances, BlendOctaves, MaskRegion(), ProgressRange());
    for (int c = 0; c < 3; ++c) {
        // Masking with workingMarks hides the class bits. Rows 0 to 2 must end with every working
        // mark set, the last row with doneMark alone.
        for (int r = 0; r < 3; ++r) EXPECT_EQ(s.status(r, c) & workingMarks, workingMarks) << r << "," << c;
        EXPECT_EQ(s.status(3, c) & workingMarks, doneMark) << "the last row trades its pass mark";
    }
    // A second run of the same pass finds every cell done and writes nothing.
    s.output = Scene<PixelFormat8>::sentinel();
    // The marks are deliberately not renewed between the two runs, as they are what stops the
    // second one.
    blendPixels<PixelFormat8>(s.source, box, mattingInputsOf(s.state), s.output, s.source, s.status, fill,
                              BlendScale(2.0f, 2.0f), ratios, distances, BlendOctaves, MaskRegion(), ProgressRange());
    for (int r = 0; r < s.output.extent(0); ++r)
        for (int c = 0; c < s.output.extent(1); ++c)
            EXPECT_EQ(channels(s.output(r, c)), channels(Scene<PixelFormat8>::sentinel())) << r << "," << c;
}

TEST(BlendKernel, GridColoursComeFromThePhotographWhenTheSourceIsLarger) {
    Scene<PixelFormat16Half> s({K, D}, 2, 2);
    const FormatImage<PixelFormat16Half> grid = gridColourImage<PixelFormat16Half>(s.source, mattingInputsOf(s.state));
    ASSERT_EQ(grid.extent(0), 2);
    // The 8-bit photograph is rescaled to 32768 and truncated: 200 * 32768 / 255 = 25700.4 gives
    // 25700, 150 gives 19275 and 100 gives 12850.
    EXPECT_EQ(channels(grid(0, 0)), (std::vector<int>{25700, 19275, 12850, 32768}));
    Scene<PixelFormat16> t({K, D}, 2, 1);
    const FormatImage<PixelFormat16> same = gridColourImage<PixelFormat16>(t.source, mattingInputsOf(t.state));
    // Equal data pointers show that no converted copy was made.
    EXPECT_EQ(same.data(), t.source.data()) << "a source at grid size is used as it is";
}

/** A scene with marks like a user's: a keep blob, a delete border, undecided
 *  cells between them and textured colours. */
template <class Format>
struct MarkedScene : Scene<Format> {
    // The base constructor paints every cell undecided; the loops below then replace status,
    // photograph and source.
    MarkedScene(int rows, int cols, int scale)
        : Scene<Format>(std::vector<unsigned char>(static_cast<std::size_t>(cols), U), rows, scale) {
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c) {
                // The shift by row, 0 to 4 columns, and the radius that varies by column give the
                // blob a ragged outline, so neighbouring rows differ.
                const int dy = r - rows / 2, dx = c - cols / 2 + (r * 7) % 5;
                const int d2 = dy * dy + dx * dx, keepRadius = rows / 4 + (c % 3);
                unsigned char cls = U;
                // Keep is tested first and wins over the delete border. In the 150-row grid the
                // radius is at least 37 while the half width is 22, so the blob reaches both sides
                // around the middle row.
                if (d2 < keepRadius * keepRadius)
                    cls = K;
                else if (r < 3 || c < 3 || r >= rows - 3 || c >= cols - 3 || (r + 2 * c) % 23 == 0)
                    cls = D;
                this->status(r, c) = cls;
                // The texture adds at most 30 to red and 16 to green, so the largest values, 230
                // and 166, still fit a byte.
                const ColourPixel base = classColour(cls);
                this->photo(r, c) = ColourPixel(static_cast<unsigned char>(base[0] + (r * 13 + c * 7) % 31),
                                                static_cast<unsigned char>(base[1] + (r * c) % 17), base[2], 255);
            }
        for (int r = 0; r < rows * scale; ++r)
            for (int c = 0; c < cols * scale; ++c) {
                // The source has to be painted again, as the base constructor filled it from the
                // all-undecided photograph.
                this->source(r, c) = Scene<Format>::toFormat(this->photo(r / scale, c / scale));
                // A few pixels below the alpha threshold, which the blend leaves alone.
                if ((r * 31 + c * 17) % 97 == 0) this->source(r, c)[3] = 0;
            }
    }

    /** One blend pass alone over box, with the marks a pass puts on its cells. */
    void blend(const IntBox& box, float ratio, RegionBlendMode mode, const MaskRegion& region,
               FormatImage<Format>& into, ProgressRange progress) {
        // Only a membrane pass is limited to a region's cells; the octaves mark the whole box. The
        // marks stay in status afterwards, so callers can compare them too.
        markPassCells(this->status, box, mode == BlendMembrane ? &region : nullptr);
        BlendRatioMap ratios(this->status.extent(0), this->status.extent(1));
        // The ratio is stored as a byte, truncated: 0.6 becomes 153.
        ratios = static_cast<unsigned char>(ratio * 255.0f);
        ClassDistanceMap distances;
        generateMaskPass(this->status, distances, ProgressRange());
        const float s = static_cast<float>(this->scale);
        blendPixels<Format>(this->source, box, mattingInputsOf(this->state), into, this->source, this->status,
                            OneSidedFillResult{this->whole(), 1, 1}, BlendScale(s, s), ratios, distances, mode, region,
                            progress);
    }
};

/** What a blend leaves: every output pixel, every status byte, every progress report. */
template <class Format>
struct BlendResult {
    std::vector<std::vector<int>> pixels;
    std::vector<unsigned char> status;
    std::vector<float> reports;

    // The values are copied out, so a result outlives the scene it came from and cannot change
    // with it.
    BlendResult(const FormatImage<Format>& output, const StatusArray& s, const std::vector<float>& r) : reports(r) {
        for (int y = 0; y < output.extent(0); ++y)
            for (int x = 0; x < output.extent(1); ++x) pixels.push_back(channels(output(y, x)));
        for (int y = 0; y < s.extent(0); ++y)
            for (int x = 0; x < s.extent(1); ++x) status.push_back(s(y, x));
    }
    // The default comparison goes member by member, so progress fractions must match exactly too,
    // in number, order and value.
    bool operator==(const BlendResult&) const = default;
};

TYPED_TEST(BlendKernelFormats, RowBandsOnWorkersMatchOneThreadByteForByte) {
    // The membrane region starts off the grid's origin and ends before its
    // last row, so its pass covers part of the rows only.
    MaskRegion band;
    band.box = IntBox::fromBounds(5, 9, 27, 30);
    band.membrane = 1;
    band.membraneSetting = 0.3f;
    // The taller grid has more rows than one band of the marks' passes.
    for (const int rows : {37, 150})
        for (RegionBlendMode mode : {BlendOctaves, BlendMembrane})
            for (int scale : {1, 2, 4})
                for (float ratio : {0.0f, 0.6f}) {
                    SCOPED_TRACE("rows " + std::to_string(rows) + " mode " + std::to_string(mode) + " scale " +
                                 std::to_string(scale) + " ratio " + std::to_string(ratio));
                    std::vector<BlendResult<TypeParam>> blends, renders;
                    // One thread comes first, so entry 0 of both lists is the reference for the
                    // others.
                    for (int threads : {1, 3, 8}) {
                        // The override lives until the end of the loop body and so covers both the
                        // lone blend and the full render.
                        zorvec::platform::ScopedProcessorCount count(threads);
                        MarkedScene<TypeParam> s(rows, 45, scale);
                        zvtest::QuietProgressRecorder recorder;
                        s.blend(mode == BlendMembrane ? band.box : s.whole(), ratio, mode, band, s.output,
                                ProgressRange(&recorder));
                        blends.emplace_back(s.output, s.status, recorder.reports);
                        // And through the whole renderer, which clears the marks again.
                        MarkedScene<TypeParam> t(rows, 45, scale);
                        t.render(t.whole(), ratio, mode, band);
                        // render() takes no recorder, so these results carry an empty report list.
                        renders.emplace_back(t.output, t.status, std::vector<float>());
                    }
                    const std::vector<int> sentinel = channels(Scene<TypeParam>::sentinel());
                    const auto blended = std::count_if(blends[0].pixels.begin(), blends[0].pixels.end(),
                                                       [&](const std::vector<int>& p) { return p != sentinel; });
                    // The bound is one grid column's worth of output pixels. It keeps the
                    // comparison below from passing on outputs that are equal only because nothing
                    // was written.
                    EXPECT_GT(blended, rows * scale * scale) << "the pass wrote pixels";
                    EXPECT_GT(blends[0].reports.size(), 1u);
                    // The number in the failure message is the index: 1 stands for three threads
                    // and 2 for eight.
                    for (std::size_t i = 1; i < blends.size(); ++i) {
                        EXPECT_TRUE(blends[i] == blends[0]) << "thread count " << i;
                        EXPECT_TRUE(renders[i] == renders[0]) << "thread count " << i;
                    }
                }
}

TEST(BlendKernel, OutputOverTheSourceReadsRowsAlreadyBlendedOnAnyThreadCount) {
    // With the output written over the source, a row's noise-robust middle
    // reads the row above as the blend left it: the rows are not independent,
    // and every thread count must still give the one-thread result.
    std::vector<BlendResult<PixelFormat8>> results;
    for (int threads : {1, 8}) {
        zorvec::platform::ScopedProcessorCount count(threads);
        MarkedScene<PixelFormat8> s(40, 30, 2);
        // The source is passed as the output as well, so the result is read back from s.source and
        // s.output stays out of it.
        s.blend(s.whole(), 0.0f, BlendOctaves, MaskRegion(), s.source, ProgressRange());
        results.emplace_back(s.source, s.status, std::vector<float>());
    }
    EXPECT_TRUE(results[0] == results[1]);
}

struct CancellingHost : tamrel::utility::IiUI {
    void setProgress(float, const std::string&) override {
        // Throws only once armed, so a test decides from which call on a progress report cancels.
        if (armed) throw ZvExCancel();
    }
    bool armed = false;
};

TEST(BlendKernel, CancelPassesThrough) {
    Scene<PixelFormat8> s({K, U, D}, 3, 1);
    CancellingHost host;
    ProgressRange root(&host);
    // Arming waits until the root range exists, so a report made while it is set up cannot throw
    // outside the EXPECT_THROW.
    host.armed = true;
    BlendRatioMap ratios(3, 3);
    ratios = 0;
    ClassDistanceMap distances;
    // The mask pass gets a range without a host, so the exception can only start in blendPixels,
    // the one call that receives root.
    generateMaskPass(s.status, distances, ProgressRange());
    markPassCells(s.status, s.whole(), nullptr);
    EXPECT_THROW(blendPixels<PixelFormat8>(s.source, s.whole(), mattingInputsOf(s.state), s.output, s.source, s.status,
                                           OneSidedFillResult{s.whole(), 1, 1}, BlendScale(1, 1), ratios, distances,
                                           BlendOctaves, MaskRegion(), root),
                 ZvExCancel);
}

} // namespace
