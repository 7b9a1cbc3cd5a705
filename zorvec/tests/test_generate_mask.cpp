// The cut-out of a request: the mask generation core over hand-made states,
// and ZvGenerateMask's argument handling and results through the interface.
#include "core/ProcessorCount.h"
#include "core/StatusBits.h"
#include "editing/StatusOperations.h"
#include "interface/HostRecords.h"
#include "interface/ZvLibrary.h"
#include "matting/BlendFormat.h"
#include "matting/MaskGeneration.h"
#include "session/ClassificationState.h"
#include "zorvec.h"
#include "zvtest/BlendTestSupport.h"
#include "zvtest/EngineTestSupport.h"
#include "zvtest/FillTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using classification::ClassificationState;
using tamrel::ColourImage;
using tamrel::ColourPixel;
using tamrel::IntBox;
using tamrel::StatusArray;
using namespace tamrel::matting;

namespace {

using namespace zorvec::status;

constexpr unsigned char K = ZvStatusKeep, U = ZvStatusUndecided, D = ZvStatusDelete;

/** 8-bit colours a scene paints per class: distinct keep and delete colours. */
ColourPixel classColour(unsigned char cls, int r, int c) {
    // Masking with classBits leaves working marks out of the choice, so a marked cell keeps its
    // class's colour. A value that is neither keep nor delete takes the flat undecided colour.
    switch (cls & classBits) {
    // The low row bits vary green from 150 to 153, and the delete case varies blue from 20 to 23
    // by column. Colours therefore differ a little within a class while the classes stay far
    // apart.
    case K: return ColourPixel(200, static_cast<unsigned char>(150 + (r & 3)), 100, 255);
    case D: return ColourPixel(0, 50, static_cast<unsigned char>(20 + (c & 3)), 255);
    default: return ColourPixel(100, 100, 60, 255);
    }
}

/** The stand-in auto-fill body: every open undecided cell of the view gets
 *  fillWith (0: the class opposite to the marked one), as one undo entry. */
AutoFillFunction fakeFill(int* calls, unsigned char fillWith = 0) {
    // The returned function writes through calls, so the counter has to outlive the render. The
    // request box, the float and the progress range are ignored. The class written is fillWith
    // when nonzero; otherwise a view marked with keep is filled with delete, and one marked with
    // anything else is filled with keep.
    return [calls, fillWith](ClassificationState& st, StatusArray& view, const IntBox*, unsigned char marked, float,
                             classification::UndoStack* stack, ProgressRange) {
        ++*calls;
        zvtest::fillOpenCells(st, view, fillWith ? fillWith : (marked == K ? D : K), stack);
    };
}

/** A grid of classes with its photograph, state and status, and the source
 *  and output at `scale` output pixels per cell in a format's channels. */
template <class Format>
struct Scene {
    using Pixel = FormatPixel<Format>;

    // Needs at least one row, and no row may be shorter than the first, because the grid width
    // comes from rows[0]. The members initialise in declaration order, which puts photo before the
    // state that is built from it.
    Scene(const std::vector<std::string>& rows, int s)
        : scale(s),
          photo(static_cast<int>(rows.size()), static_cast<int>(rows[0].size())),
          state(nullptr, 1, photo),
          status(photo.extent(0), photo.extent(1)),
          source(photo.extent(0) * s, photo.extent(1) * s),
          output(photo.extent(0) * s, photo.extent(1) * s) {
        for (int r = 0; r < photo.extent(0); ++r)
            for (int c = 0; c < photo.extent(1); ++c) {
                const char ch = rows[r][c];
                // A character other than K or D counts as undecided, so U is a convention of the
                // tests and not checked.
                status(r, c) = ch == 'K' ? K : ch == 'D' ? D : U;
                photo(r, c) = classColour(status(r, c), r, c);
            }
        // Integer division repeats a cell's colour over its s by s block. At scale 2, output pixel
        // (5, 9) takes its colour from cell (2, 4).
        for (int r = 0; r < source.extent(0); ++r)
            for (int c = 0; c < source.extent(1); ++c) source(r, c) = toFormat(photo(r / s, c / s));
        // The output starts out as the sentinel pixel, so a test can tell a pixel that was written
        // from one that was left alone.
        output = sentinel();
    }

    /** Columns of classes, `rows` rows high. */
    static std::vector<std::string> columns(const std::string& classes, int rows) {
        return std::vector<std::string>(static_cast<std::size_t>(rows), classes);
    }

    static Pixel toFormat(const ColourPixel& p) { return zvtest::gridColourIn<Format>(p); }
    static Pixel sentinel() { return zvtest::sentinelPixel<Format>(); }

    // The strokes are taken by value, so what renderMask does to the vector stays hidden from the
    // caller. Tests that look at the strokes afterwards, or need another fill class, call
    // renderMask directly. A null request stands for the whole grid.
    int render(const IntBox* request, std::vector<EdgeStroke> strokes = {}, std::vector<MaskRegion> regions = {},
               float ratio = 0.0f, ProgressRange progress = ProgressRange()) {
        return renderMask<Format>(source, status, state, output, request, BlendScale(float(scale), float(scale)),
                                  strokes, 0.0f, ratio, regions, progress, fakeFill(&fills));
    }

    // The order of these members matters: photo comes before state, status, source and output,
    // whose initialisers read it.
    int scale;
    ColourImage photo;
    ClassificationState state;
    StatusArray status;
    FormatImage<Format> source, output;
    int fills = 0;
};

using zvtest::channels;

/** Whether two images hold the same pixels. */
template <class A>
bool samePixels(const A& a, const A& b) {
    // Differing sizes are a mismatch rather than an error. The loops then index both images with
    // a's bounds, so b must start at the same indices.
    if (a.extent(0) != b.extent(0) || a.extent(1) != b.extent(1)) return false;
    for (int r = a.lbound(0); r <= a.ubound(0); ++r)
        for (int c = a.lbound(1); c <= a.ubound(1); ++c)
            if (channels(a(r, c)) != channels(b(r, c))) return false;
    return true;
}

/** Whether every pixel of an image is p. */
template <class A, class P>
bool allPixels(const A& a, const P& p) {
    // An image without pixels passes, so callers should use it on images known to have some.
    for (int r = a.lbound(0); r <= a.ubound(0); ++r)
        for (int c = a.lbound(1); c <= a.ubound(1); ++c)
            if (channels(a(r, c)) != channels(p)) return false;
    return true;
}

/** Whether any status byte carries a working mark. */
bool anyWorkingMark(const StatusArray& s) { return blitz::any((s & workingMarks) != 0); }

/** A horizontal forced edge through the middle of the grid, in grid cells. */
EdgeStroke strokeAcross(float row, float c0, float c1) {
    EdgeStroke s;
    s.width = 1.0f;
    // Points are (row, column), in cells and not in output pixels, so the same stroke fits a scene
    // at whatever scale.
    s.points = {StrokePoint(row, c0), StrokePoint(row, c1)};
    return s;
}

/** A progress receiver that cancels once a fraction beyond `after` is reported. */
struct CancelAfter : tamrel::utility::IiUI {
    explicit CancelAfter(float f) : after(f) {}
    // Cancelling works by throwing out of the report itself, so the renderer has to unwind from
    // wherever it was when it reported progress.
    void setProgress(float fraction, const std::string&) override {
        // The comparison is strict: with a limit of 0.1, a report of exactly that value passes and
        // the next larger one cancels.
        if (fraction > after) {
            ++cancels;
            throw ZvExCancel();
        }
    }
    float after;
    int cancels = 0;
};

template <class Format>
struct MaskCoreFormats : ::testing::Test {};
using Formats = ::testing::Types<PixelFormat8, PixelFormat16, PixelFormat16Half>;
// Has to come before the TYPED_TEST bodies below, which are instantiated once per format in this
// list.
TYPED_TEST_SUITE(MaskCoreFormats, Formats);

TYPED_TEST(MaskCoreFormats, OneClassMissingGivesTheEarlyOutcomes) {
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        // No delete and nothing undecided: the output is the source, alpha included; no edge drawn.
        Scene<TypeParam> keep(Scene<TypeParam>::columns("KKKKKK", 5), scale);
        // An alpha of 7 tells a plain copy from a rendered keep pixel, which would come out
        // opaque.
        keep.source(0, 0)[3] = 7;
        EXPECT_EQ(keep.render(nullptr, {strokeAcross(2, 0, 5)}), maskRendered);
        EXPECT_TRUE(samePixels(keep.output, keep.source));
        EXPECT_EQ(keep.fills, 0);

        // Delete only: alpha 0 everywhere, colours as they were.
        Scene<TypeParam> del(Scene<TypeParam>::columns("DDDDDD", 5), scale);
        EXPECT_EQ(del.render(nullptr), maskRendered);
        // The expected 1, 2, 3 are the sentinel's colours, not the photograph's: the delete
        // outcome clears alpha in place and does not copy the source.
        for (int r = 0; r < del.output.extent(0); ++r)
            for (int c = 0; c < del.output.extent(1); ++c)
                ASSERT_EQ(channels(del.output(r, c)), (std::vector<int>{1, 2, 3, 0}));
        EXPECT_FALSE(anyWorkingMark(del.status));
    }
}

TYPED_TEST(MaskCoreFormats, KeepIsOpaqueAtTheFormatsFullScaleAndDeleteIsClear) {
    // At scale 2 the grid of 6 by 10 cells gives 12 by 20 pixels. The undecided cells 4 and 5
    // become columns 8 to 11, and column 19 lies in the last delete cell.
    Scene<TypeParam> s(Scene<TypeParam>::columns("KKKKUUDDDD", 6), 2);
    EXPECT_EQ(s.render(nullptr), maskRendered);
    EXPECT_EQ(int(s.output(5, 0)[3]), TypeParam::fullScale);
    // The source is opaque here, so a keep pixel matches it in alpha as well as in colour.
    EXPECT_EQ(channels(s.output(5, 1)), channels(s.source(5, 1)));
    EXPECT_EQ(int(s.output(5, 19)[3]), 0);
    // The undecided band is blended: partly transparent, more so towards the delete side.
    for (int c = 8; c < 12; ++c) {
        EXPECT_GT(int(s.output(5, c)[3]), 0) << c;
        EXPECT_LT(int(s.output(5, c)[3]), TypeParam::fullScale) << c;
    }
    EXPECT_GT(s.output(5, 8)[3], s.output(5, 11)[3]);
    EXPECT_FALSE(anyWorkingMark(s.status));
}

TEST(MaskCore, RequestOutsideTheGridDoesNothing) {
    Scene<PixelFormat8> s(Scene<PixelFormat8>::columns("KKUUDD", 4), 2);
    // Blitz arrays share their storage when copied, so without copy() the snapshot would change
    // along with the status and the comparison below could not fail.
    const StatusArray before = s.status.copy();
    std::vector<EdgeStroke> strokes = {strokeAcross(1, 0, 5)};
    // Bounds are first row, first column, last row, last column, all inclusive. The grid has rows
    // 0 to 3, so rows 10 to 12 miss it entirely.
    const IntBox outside = IntBox::fromBounds(10, 0, 12, 5);
    // Called directly because the test checks the stroke vector afterwards, which Scene::render
    // would hide behind its own copy.
    EXPECT_EQ(renderMask<PixelFormat8>(s.source, s.status, s.state, s.output, &outside, BlendScale(2, 2), strokes, 0.0f,
                                       0.0f, {}, ProgressRange(), fakeFill(&s.fills)),
              maskNotRendered);
    EXPECT_TRUE(allPixels(s.output, Scene<PixelFormat8>::sentinel()));
    EXPECT_TRUE(blitz::all(s.status == before));
    EXPECT_EQ(s.state.undoStack.undoCount(), 0);
    EXPECT_TRUE(strokes.empty()) << "the strokes are released, not drawn";
}

TEST(MaskCore, WholeGridFillStaysOnTheSessionStackAPartialOneIsTakenBack) {
    // Keep on the left, the rest undecided: the one-sided fill completes it with delete.
    const auto rows = Scene<PixelFormat8>::columns("KKKUUUUUUU", 8);
    {
        Scene<PixelFormat8> s(rows, 1);
        EXPECT_EQ(s.render(nullptr), maskRendered);
        EXPECT_EQ(s.fills, 1);
        EXPECT_EQ(s.state.undoStack.undoCount(), 1) << "the session keeps the fill as a step";
        EXPECT_EQ(s.status(3, 9), D);
        EXPECT_EQ(int(s.output(3, 9)[3]), 0);
    }
    {
        Scene<PixelFormat8> s(rows, 1);
        const StatusArray before = s.status.copy();
        // Rows 1 to 6 and columns 1 to 8 hold keep and undecided cells but no delete, so the
        // request needs the fill just as the whole grid does.
        const IntBox part = IntBox::fromBounds(1, 1, 6, 8);
        // The partial request writes its undo count to standard output. Capturing it lets the test
        // check that text and keeps it out of the test log.
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.render(&part), maskRendered);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("nUndo 1\n"), std::string::npos) << out;
        EXPECT_EQ(s.fills, 1);
        EXPECT_TRUE(blitz::all(s.status == before)) << "the fill is taken back";
        EXPECT_EQ(s.state.undoStack.undoCount(), 0);
        // The cell is undecided again in the status, yet its pixel is clear: the render has to
        // finish using the filled status before the fill is undone.
        EXPECT_EQ(int(s.output(3, 8)[3]), 0) << "rendered as if filled";
        EXPECT_EQ(channels(s.output(0, 0)), channels(Scene<PixelFormat8>::sentinel())) << "outside the request";
    }
}

TEST(MaskCore, EarlyOutcomeAfterAPartialFillTakesTheFillBack) {
    // A fill that turns every undecided cell of the request into blend leaves
    // it without delete; nothing is undecided elsewhere, so the source is copied.
    Scene<PixelFormat8> s({"KKKKKK", "KKUUKK", "KKUUKK", "KKKKKK"}, 1);
    const StatusArray before = s.status.copy();
    const IntBox part = IntBox::fromBounds(1, 1, 2, 4);
    std::vector<EdgeStroke> strokes;
    EXPECT_EQ(renderMask<PixelFormat8>(s.source, s.status, s.state, s.output, &part, BlendScale(1, 1), strokes, 1.0f,
                                       0.0f, {}, ProgressRange(), fakeFill(&s.fills, 8)),
              maskRendered);
    EXPECT_EQ(s.fills, 1);
    EXPECT_TRUE(blitz::all(s.status == before)) << "no status change without an undo step";
    EXPECT_EQ(s.state.undoStack.undoCount(), 0);
    // Cell (1, 2) was undecided and equals the source, which shows that it was copied and not
    // blended.
    EXPECT_EQ(channels(s.output(1, 2)), channels(s.source(1, 2)));
}

TEST(MaskCore, CancelAtTheStepLimitUndoesExactlyTheFillsStep) {
    Scene<PixelFormat8> s(Scene<PixelFormat8>::columns("KKKUUUUUUU", 8), 1);
    // A full history whose newest step keeps the cell (0, 9).
    auto& stack = s.state.undoStack;
    // Empty steps count towards the limit. These undoLimit - 1 steps and the one opened below fill
    // the history exactly.
    for (int k = 0; k < ClassificationState::undoLimit - 1; ++k) stack.beginStep();
    stack.beginStep();
    // The proposal is built by hand: the box is emptied, one cell is written, and the box is then
    // set to that cell before applyProposal records the change in the newest step. Cell (0, 9)
    // becomes keep, so the grid still has no delete and the fill is still needed.
    s.state.proposalBox.makeEmpty();
    s.state.valueMask = 15;
    s.state.proposal(0, 9) = K;
    s.state.proposalBox = IntBox::fromBounds(0, 9, 0, 9);
    classification::applyProposal(s.state, s.status, &stack);
    // The test depends on a full history. When the fill opens a step the oldest one drops out and
    // the count stays the same, so comparing counts before and after would not reveal that there
    // is a fill to undo.
    ASSERT_EQ(stack.undoCount(), ClassificationState::undoLimit);
    const StatusArray before = s.status.copy();

    // The limit is passed after the fill has run, as the count of one fill below confirms, so the
    // cancel has something to take back.
    CancelAfter host(0.1f);
    EXPECT_THROW(s.render(nullptr, {strokeAcross(3, 0, 9)}, {}, 0.0f, ProgressRange(&host)), ZvExCancel);
    EXPECT_EQ(s.fills, 1);
    EXPECT_TRUE(blitz::all(s.status == before)) << "the fill is undone";
    EXPECT_FALSE(anyWorkingMark(s.status));
    // An undone fill must not be left for the user to redo, since the cancelled request should
    // leave no trace.
    EXPECT_EQ(stack.redoCount(), 0);
    // The oldest step went when the fill opened its own; the user's newest is still on top.
    EXPECT_EQ(stack.undoCount(), ClassificationState::undoLimit - 1);
    // Undoing one more step has to take back the user's own change, returning (0, 9) to undecided.
    // Had the cancel undone one step too many, the cell would have changed already and an empty
    // step would be undone here.
    stack.undo(s.state);
    EXPECT_EQ(s.status(0, 9), U);
}

TEST(MaskCore, CancelOfAPartialRequestRestoresTheStatus) {
    Scene<PixelFormat8> s(Scene<PixelFormat8>::columns("KKKUUUUUUU", 8), 2);
    s.status(4, 4) |= doneMark; // a host-set done mark is a working mark too
    StatusArray before = s.status.copy();
    // The expected status is the one before the request without the mark: cell (4, 4) comes back
    // as plain undecided. Comparing with the unedited copy would demand that the mark survive.
    before(4, 4) &= hostBits;
    const IntBox part = IntBox::fromBounds(1, 1, 6, 8);
    CancelAfter host(0.1f);
    // The partial fill writes to standard output here too; the text is collected and dropped.
    testing::internal::CaptureStdout();
    EXPECT_THROW(s.render(&part, {}, {}, 0.0f, ProgressRange(&host)), ZvExCancel);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s.fills, 1);
    // The snapshot has no mark left at (4, 4), so equality also proves that the working marks were
    // cleared on the way out.
    EXPECT_TRUE(blitz::all(s.status == before));
    EXPECT_EQ(s.state.undoStack.undoCount(), 0);
}

TEST(MaskCore, FailedPaletteRegionIsReportedEvenWhenAnEdgeIsDrawn) {
    // The palette region holds delete and undecided cells but no keep cell.
    Scene<PixelFormat8> s(Scene<PixelFormat8>::columns("KKKUUDDDDD", 8), 1);
    MaskRegion palette;
    // Columns 5 to 9 of this grid are its five delete columns, so the region offers one class
    // only.
    palette.box = IntBox::fromBounds(0, 5, 7, 9);
    palette.palette = 1;
    palette.foregroundPaletteSetting = palette.backgroundPaletteSetting = 0.5f;
    EXPECT_EQ(s.render(nullptr, {strokeAcross(4, 0, 9)}, {palette}), maskNotRendered);
    // The output box holds the source, apart from the edge drawn over it.
    EXPECT_EQ(channels(s.output(0, 0)), channels(s.source(0, 0)));
    EXPECT_EQ(channels(s.output(0, 9)), channels(s.source(0, 9)));
    EXPECT_FALSE(anyWorkingMark(s.status));

    // The same region over both classes is matted.
    Scene<PixelFormat8> t(Scene<PixelFormat8>::columns("KKKUUDDDDD", 8), 1);
    // Widened to column 0, the box covers the whole grid of 8 rows and includes the keep columns.
    palette.box = IntBox::fromBounds(0, 0, 7, 9);
    EXPECT_EQ(t.render(nullptr, {}, {palette}), maskRendered);
    EXPECT_EQ(int(t.output(2, 0)[3]), 255);
    EXPECT_EQ(int(t.output(2, 9)[3]), 0);
}

TEST(MaskCore, ActivePatchRunsItsModeOnItsCellsOnly) {
    // The patch reaches beyond the grid on two sides.
    Scene<PixelFormat8> s(Scene<PixelFormat8>::columns("KKKKUUDDDD", 10), 1);
    Scene<PixelFormat8> whole(Scene<PixelFormat8>::columns("KKKKUUDDDD", 10), 1);
    MaskRegion other;
    other.box = IntBox::fromBounds(0, 0, 2, 9);
    other.palette = 1; // before the active patch: ignored once the patch is found
    MaskRegion patch;
    // Rows 4 to 14 and columns 2 to 12 make 11 by 11 cells, of which rows 4 to 9 and columns 2 to
    // 9 lie on the 10 by 10 grid.
    patch.box = IntBox::fromBounds(4, 2, 14, 12);
    patch.activePatch = 1;
    std::vector<unsigned char> shape(static_cast<std::size_t>(11 * 11), 1);
    // The region views the vector's bytes and does not own them. The vector must outlive the
    // render, and the write to shape[0] below still takes effect.
    patch.regionShape.reference(tamrel::viewOf(shape.data(), 11, 11, 11));
    // Shifts the shape's indices to start at the box's lower corner, so it is addressed by grid
    // cell: the first byte answers for (4, 2).
    patch.regionShape.reindexSelf(patch.box.lower);
    shape[0] = 0; // cell (4, 2) is outside the shape
    EXPECT_EQ(s.render(nullptr, {}, {other, patch}), maskRendered);
    // A full render of the same scene is the reference: restricting the work to the patch must not
    // alter the pixels inside it.
    EXPECT_EQ(whole.render(nullptr), maskRendered);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 10; ++c) {
            // Repeats the patch by hand: the box cut to the grid, less the one cell removed from
            // the shape. The rows of the other region must still hold the sentinel, which shows
            // that it did not run.
            const bool inPatch = r >= 4 && c >= 2 && !(r == 4 && c == 2);
            if (inPatch)
                ASSERT_EQ(channels(s.output(r, c)), channels(whole.output(r, c))) << r << "," << c;
            else
                ASSERT_EQ(channels(s.output(r, c)), channels(Scene<PixelFormat8>::sentinel())) << r << "," << c;
        }
    EXPECT_FALSE(anyWorkingMark(s.status));
}

TEST(MaskCore, MembraneRegionsGoFirstAndOctavesTreatTheRest) {
    const auto rows = Scene<PixelFormat8>::columns("KKKKKUUUUDDDDD", 12);
    MaskRegion membrane;
    // The region spans the full width of rows 0 to 5. Rows 6 and 7, next to its border, are left
    // out of the exact comparison and covered by the sentinel check.
    membrane.box = IntBox::fromBounds(0, 0, 5, 13);
    membrane.membrane = 1;
    membrane.membraneSetting = 0.3f;
    Scene<PixelFormat8> both(rows, 1), octavesOnly(rows, 1);
    EXPECT_EQ(both.render(nullptr, {}, {membrane}), maskRendered);
    EXPECT_EQ(octavesOnly.render(nullptr), maskRendered);
    // Rows well below the membrane region are rendered by the octaves alone.
    for (int r = 8; r < 12; ++r)
        for (int c = 0; c < 14; ++c)
            ASSERT_EQ(channels(both.output(r, c)), channels(octavesOnly.output(r, c))) << r << "," << c;
    // Every pixel is written once and keep stays opaque in both passes.
    for (int r = 0; r < 12; ++r) {
        EXPECT_EQ(int(both.output(r, 0)[3]), 255) << r;
        EXPECT_EQ(int(both.output(r, 13)[3]), 0) << r;
        for (int c = 0; c < 14; ++c)
            ASSERT_NE(channels(both.output(r, c)), channels(Scene<PixelFormat8>::sentinel())) << r << "," << c;
    }
}

TEST(MaskCore, RegionBlendRatiosOverrideTheRequestsInOrder) {
    const auto rows = Scene<PixelFormat8>::columns("KKKUUUUDDD", 10);
    MaskRegion first, second;
    first.box = IntBox::fromBounds(0, 0, 4, 9);
    first.blendRatio = 1.0f;
    // Rows 3 and 4 lie in both regions and take the later ratio. The result is 1.0 on rows 0 to 2,
    // 0.5 on rows 3 to 6, and the request's own 0.0 on rows 7 to 9.
    second.box = IntBox::fromBounds(3, 0, 6, 9);
    second.blendRatio = 0.5f;
    Scene<PixelFormat8> regions(rows, 1);
    EXPECT_EQ(regions.render(nullptr, {}, {first, second}, 0.0f), maskRendered);
    // Each row renders as a whole request at the ratio its cells hold.
    const std::pair<int, float> expected[] = {{0, 1.0f}, {2, 1.0f}, {3, 0.5f}, {6, 0.5f}, {7, 0.0f}, {9, 0.0f}};
    for (const auto& [row, ratio] : expected) {
        Scene<PixelFormat8> plain(rows, 1);
        EXPECT_EQ(plain.render(nullptr, {}, {}, ratio), maskRendered);
        // Comparing the same row of two scenes is exact because the classes run in straight
        // columns and both scenes paint the same colours.
        for (int c = 0; c < 10; ++c)
            EXPECT_EQ(channels(regions.output(row, c)), channels(plain.output(row, c))) << row << "," << c;
    }
    // The ratios differ enough to show.
    Scene<PixelFormat8> zero(rows, 1), one(rows, 1);
    zero.render(nullptr, {}, {}, 0.0f);
    one.render(nullptr, {}, {}, 1.0f);
    // Column 4 is undecided, where the ratio has an effect. If the two renders agreed here, the
    // comparisons above would prove nothing.
    EXPECT_NE(channels(zero.output(5, 4)), channels(one.output(5, 4)));
}

TYPED_TEST(MaskCoreFormats, TiledRequestsAgreeWithTheWholeImageAwayFromSeams) {
    std::vector<std::string> rows;
    for (int r = 0; r < 32; ++r) {
        std::string row;
        for (int c = 0; c < 40; ++c) {
            // Scaled distance from the grid's centre, giving an elliptical subject. Cell (15, 19)
            // has e near 0.06 and is keep, (15, 32) near 0.89 and is undecided, and (0, 0) near
            // 1.98 and is delete.
            const double e = std::hypot((r - 15.5) / 11.0, (c - 19.5) / 14.0);
            row += e < 0.8 ? 'K' : e > 1.15 ? 'D' : 'U';
        }
        rows.push_back(row);
    }
    for (int scale : {1, 2}) {
        SCOPED_TRACE(scale);
        Scene<TypeParam> whole(rows, scale), tiled(rows, scale);
        ASSERT_EQ(whole.render(nullptr), maskRendered);
        testing::internal::CaptureStdout();
        for (int r0 = 0; r0 < 32; r0 += 16)
            for (int c0 = 0; c0 < 40; c0 += 20) {
                // Bounds are inclusive, so four tiles of 16 by 20 cells cover the 32 by 40 grid
                // without gap or overlap.
                const IntBox tile = IntBox::fromBounds(r0, c0, r0 + 15, c0 + 19);
                ASSERT_EQ(tiled.render(&tile), maskRendered);
            }
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(blitz::all(tiled.status == whole.status));
        int compared = 0;
        for (int r = 0; r < 32 * scale; ++r)
            for (int c = 0; c < 40 * scale; ++c) {
                const int gr = r / scale, gc = c / scale;
                // The seams run between rows 15 and 16 and between columns 19 and 20. Three cells
                // on either side are skipped, rows 13 to 18 and columns 17 to 22, because a tile's
                // blending may differ close to its edge.
                const bool nearSeam = std::abs(gr - 15.5) < 3 || std::abs(gc - 19.5) < 3;
                if (nearSeam) continue;
                ++compared;
                // The tolerance is one step of an 8-bit channel in the format's own scale: 1 for
                // 255, 257 for 65535 and 128 for 32768.
                for (int ch = 0; ch < 4; ++ch)
                    ASSERT_NEAR(int(tiled.output(r, c)[ch]), int(whole.output(r, c)[ch]), TypeParam::fullScale / 255)
                        << r << "," << c << " channel " << ch;
            }
        // Keeps the test from passing with nothing compared, should the grid or the seam margin
        // change.
        EXPECT_GT(compared, 0);
    }
}

TYPED_TEST(MaskCoreFormats, AllModesTogetherDoNotDependOnTheWorkerCount) {
    std::vector<std::string> rows;
    for (int r = 0; r < 24; ++r) {
        std::string row;
        // The class borders are jagged on purpose. In row 7, for example, keep covers columns 0 to
        // 12, undecided 13 to 18, and delete starts at 19.
        for (int c = 0; c < 30; ++c) row += c < 10 + (r & 3) ? 'K' : c > 16 + (r % 5) ? 'D' : 'U';
        rows.push_back(row);
    }
    MaskRegion palette, membrane;
    palette.box = IntBox::fromBounds(0, 0, 9, 29);
    palette.palette = 1;
    palette.foregroundPaletteSetting = 0.6f;
    palette.backgroundPaletteSetting = 0.4f;
    // The membrane box overlaps the palette box on rows 8 and 9. Rows 16 to 23 belong to neither,
    // and the stroke runs through them, so the run mixes region modes, plain blending and edge
    // drawing.
    membrane.box = IntBox::fromBounds(8, 0, 15, 29);
    membrane.membrane = 1;
    membrane.membraneSetting = 0.5f;
    std::vector<FormatImage<TypeParam>> outputs;
    for (int workers : {1, 8}) {
        // The processor count is overridden for one pass of the loop. The scene is built anew
        // inside it, so the second run starts from the same state as the first.
        zorvec::platform::ScopedProcessorCount count(workers);
        Scene<TypeParam> s(rows, 2);
        EXPECT_EQ(s.render(nullptr, {strokeAcross(20, 2, 27)}, {palette, membrane}, 0.3f), maskRendered);
        EXPECT_FALSE(anyWorkingMark(s.status));
        outputs.push_back(s.output);
    }
    EXPECT_TRUE(samePixels(outputs[0], outputs[1]));
    // Two outputs that were never written would also be equal; this rules that out.
    EXPECT_FALSE(allPixels(outputs[0], Scene<TypeParam>::sentinel()));
}

// ---------------------------------------------------------------------------
// The entry point.

TEST(GenerateMaskRecords, ScaleFactorFollowsTheHostsReduction) {
    struct Case {
        int outH, outW, gridH, gridW, factor;
    };
    // The grid is the output divided by the factor and rounded up, on both axes alike: 45 rows at
    // factor 4 give 12, and 383 by 509 at factor 8 gives 48 by 64. The nonzero factors are powers
    // of two, so 7 by 7 over a single cell gives 8. Disagreeing axes, such as 96 by 64 over 48 by
    // 64, and an empty output give 0.
    const Case cases[] = {
        {48, 64, 48, 64, 1}, {1, 1, 1, 1, 1},       {4 * 12 - 3, 64, 12, 16, 4},
        {14, 14, 7, 7, 2},   {96, 128, 48, 64, 2},  {95, 127, 48, 64, 2},
        {12, 12, 6, 6, 2},   {383, 509, 48, 64, 8}, {3 * 12 - 2, 64, 12, 64, 0},
        {96, 64, 48, 64, 0}, {48, 65, 48, 64, 0},   {0, 64, 48, 64, 0},
        {7, 7, 1, 1, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(maskScaleFactor(c.outH, c.outW, c.gridH, c.gridW), c.factor)
            << c.outH << "x" << c.outW << " over " << c.gridH << "x" << c.gridW;
}

TEST(GenerateMaskRecords, BlendRatioIsClamped) {
    EXPECT_EQ(clampedBlendRatio(1.7f), 1.0f);
    EXPECT_EQ(clampedBlendRatio(-0.2f), 0.0f);
    EXPECT_EQ(clampedBlendRatio(0.25f), 0.25f);
    // NaN compares false with everything, so a clamp made of plain comparisons can let it through;
    // it has to come out as 0.
    EXPECT_EQ(clampedBlendRatio(std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

TEST(GenerateMaskRecords, StrokesDropRepeatedPointsAndShortStrokes) {
    // Host points are (x, y) pairs. Stroke a is (5,5), (5,5), (9,5) and keeps two points; b
    // shrinks to a single point and is dropped; c returns to its starting point, and that point is
    // kept because it does not directly follow its equal.
    float a[] = {5, 5, 5, 5, 9, 5};
    float b[] = {3, 3, 3, 3};
    float c[] = {1, 2, 3, 4, 1, 2};
    const ZvEdgeStroke host[] = {{a, 3, 2.5f}, {b, 2, 1.0f}, {nullptr, 4, 1.0f}, {c, 3, 4.0f}};
    const std::vector<EdgeStroke> s = edgeStrokesFromHost(host, 4);
    // Asserted, not merely expected, since the lines below index the strokes.
    ASSERT_EQ(s.size(), 2u);
    EXPECT_EQ(s[0].width, 2.5f);
    ASSERT_EQ(s[0].points.size(), 2u);
    EXPECT_EQ(s[0].points[0][0], 5.0f);
    EXPECT_EQ(s[0].points[0][1], 5.0f);
    EXPECT_EQ(s[0].points[1][0], 5.0f) << "(y, x)";
    EXPECT_EQ(s[0].points[1][1], 9.0f);
    EXPECT_EQ(s[1].width, 4.0f) << "the next kept stroke takes the dropped one's slot";
    EXPECT_EQ(s[1].points.size(), 3u) << "only consecutive repeats are dropped";
    // Missing records and a negative count both give an empty list, so the host's count is not
    // trusted on its own.
    EXPECT_TRUE(edgeStrokesFromHost(nullptr, 3).empty());
    EXPECT_TRUE(edgeStrokesFromHost(host, -1).empty());
}

TEST(GenerateMaskRecords, RegionsKeepOrderFlagsAndSettings) {
    std::vector<unsigned char> mask = {1, 0, 0, 1};
    ZvMaskRegion host[3] = {};
    // A host region starts with x, y, width and height. Here x 2, y 3, width 4 and height 5 become
    // rows 3 to 7 and columns 2 to 5, as the box check below expects.
    host[0].shape = ZvRegion{2, 3, 4, 5, 0, 0, nullptr};
    host[0].mode = 1;
    host[0].parameter1 = 0.25f;
    host[0].parameter2 = 0.75f;
    // The four mask bytes cover rows 20 to 21 and columns 10 to 11 with a stride of 2, and only
    // the diagonal cells (20, 10) and (21, 11) are set.
    host[1].shape = ZvRegion{10, 20, 2, 2, 2, 0, mask.data()};
    // A nonzero value other than 1 shows that the flag is reduced to 0 or 1 on conversion.
    host[1].active = 7;
    host[1].mode = 3;
    host[1].parameter1 = 0.5f;
    host[2].shape = ZvRegion{0, 0, 1, 1, 0, 0, nullptr};
    host[2].mode = 9;
    host[2].blendRatio = 0.4f;
    ASSERT_TRUE(maskRegionsReadable(host, 3));
    const std::vector<MaskRegion> r = maskRegionsFromHost(host, 3);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].box, IntBox::fromBounds(3, 2, 7, 5));
    EXPECT_FALSE(r[0].hasShape());
    EXPECT_EQ(r[0].palette, 1);
    EXPECT_EQ(r[0].membrane, 0);
    EXPECT_EQ(r[0].activePatch, 0);
    EXPECT_EQ(r[0].foregroundPaletteSetting, 0.25f);
    EXPECT_EQ(r[0].backgroundPaletteSetting, 0.75f);
    EXPECT_EQ(r[0].membraneSetting, 0.25f) << "settings are copied whatever the mode";
    EXPECT_EQ(r[1].activePatch, 1);
    EXPECT_EQ(r[1].membrane, 1);
    EXPECT_EQ(r[1].palette, 0);
    EXPECT_TRUE(r[1].containsCell(20, 10));
    EXPECT_FALSE(r[1].containsCell(20, 11));
    EXPECT_TRUE(r[1].containsCell(21, 11));
    EXPECT_EQ(r[2].palette + r[2].membrane, 0) << "other modes blend";
    EXPECT_EQ(r[2].blendRatio, 0.4f);

    // The row is 4 cells wide but the stride is 2, so rows would overlap. One unreadable region
    // makes the whole list unreadable.
    host[2].shape = ZvRegion{0, 0, 4, 1, 2, 0, mask.data()}; // stride shorter than a row
    EXPECT_FALSE(maskRegionsReadable(host, 3));
}

/** An analysed session over a 64 x 48 photograph, with images of a format at a factor. */
struct MaskEntry : zvtest::EngineFixture {
    // GoogleTest's fatal assertions cannot be used in a constructor, so the result is stored for
    // the tests to check.
    MaskEntry() { analysed = ZvAnalyseImage(session, nullptr); }

    ZvResult analysed;

    /** An output or source image of a format over the photograph at a factor. */
    struct Image {
        Image(const zvtest::Photo& photo, int format, int factor) : format(format) {
            width = photo.width * factor;
            height = photo.height * factor;
            const int bytes = format == ZvRgba8 ? 4 : 8;
            stride = width * bytes;
            // Storage is in 16-bit words so that the buffer is aligned for the wide formats. The
            // extra word covers an odd byte count, and the 8-bit format views the same memory as
            // bytes through data().
            words.assign(static_cast<std::size_t>(stride) * height / 2 + 1, 0);
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c) {
                    // The image starts as the photograph, with a pixel repeated over a block of
                    // factor by factor. Tests that must see a write therefore overwrite it first.
                    const unsigned char* p =
                        &photo.pixels[(static_cast<std::size_t>(r / factor) * photo.width + c / factor) * 4];
                    for (int ch = 0; ch < 4; ++ch) set(r, c, ch, p[ch]);
                }
        }
        unsigned char* data() { return reinterpret_cast<unsigned char*>(words.data()); }
        void set(int r, int c, int ch, unsigned char v8) {
            if (format == ZvRgba8) {
                data()[static_cast<std::size_t>(r) * stride + 4 * c + ch] = v8;
            } else {
                // The factors map 255 to the formats' opaque values: 255 times 257 is 65535, and
                // 255 times 128.50197 is just over 32768, which the cast truncates to 32768.
                const float k = format == ZvRgba16 ? 257.0f : 128.50197f;
                // The byte offset is halved to index words. Both the stride and the 8 bytes of a
                // pixel are even, so the division loses nothing.
                words[(static_cast<std::size_t>(r) * stride + 8 * c) / 2 + ch] =
                    static_cast<std::uint16_t>(static_cast<float>(v8) * k);
            }
        }
        // Returns the stored value in the format's own scale, so opaque reads as 255, 65535 or
        // 32768.
        int get(int r, int c, int ch) const {
            if (format == ZvRgba8)
                return reinterpret_cast<const unsigned char*>(
                    words.data())[static_cast<std::size_t>(r) * stride + 4 * c + ch];
            return words[(static_cast<std::size_t>(r) * stride + 8 * c) / 2 + ch];
        }
        // The record borrows the pixels, so it is valid while this image lives and its vector is
        // not resized.
        ZvImage record() { return ZvImage{width, height, stride, format, data()}; }
        int format, width = 0, height = 0, stride = 0;
        std::vector<std::uint16_t> words;
    };

    /** Keep on the left third, delete on the right third, undecided between. */
    void paintThirds() {
        // Columns 0 to 20 are keep, 21 to 42 undecided and 43 to 63 delete. With both classes
        // present, a whole-image request needs no fill.
        for (int r = 0; r < 48; ++r)
            for (int c = 0; c < 64; ++c) at(r, c) = c < 21 ? K : c >= 43 ? D : U;
    }

    // Passes no mask regions; tests that need one call the entry point themselves. The rectangle
    // is x, y, width, height in grid cells, and null asks for the whole image.
    ZvResult generate(Image& out, Image& src, const int* rect = nullptr, float ratio = 0.0f,
                      const ZvEdgeStroke* strokes = nullptr, int strokeCount = 0) {
        return ZvGenerateMask(rect, session, out.record(), src.record(), status, strokes, strokeCount, 0.0f, ratio,
                              nullptr, 0);
    }
};

TEST(GenerateMaskEntry, ChecksComeInOrder) {
    MaskEntry f;
    ASSERT_EQ(f.analysed, ZvOk);
    MaskEntry::Image out(f.photo, ZvRgba8, 1), src(f.photo, ZvRgba8, 1);
    // An empty status record next to a null session: both are wrong, so the result tells which
    // check runs first.
    ZvImage bogus{};
    EXPECT_EQ(ZvGenerateMask(nullptr, nullptr, out.record(), src.record(), &bogus, nullptr, 0, 0, 0, nullptr, 0),
              ZvBadImage)
        << "a bad image before a bad session";
    EXPECT_EQ(ZvGenerateMask(nullptr, nullptr, out.record(), src.record(), f.status, nullptr, 0, 0, 0, nullptr, 0),
              ZvBadSession);
    // Source and output get the same bad format, so the refusal comes from the format itself and
    // not from a mismatch between the two.
    for (int format : {0, 4}) {
        ZvImage o = out.record();
        o.pixelFormat = format;
        ZvImage s = src.record();
        s.pixelFormat = format;
        EXPECT_EQ(ZvGenerateMask(nullptr, f.session, o, s, f.status, nullptr, 0, 0, 0, nullptr, 0), ZvUnsupportedFormat)
            << format;
    }
    zvtest::EngineFixture unanalysed;
    MaskEntry::Image o2(unanalysed.photo, ZvRgba8, 1), s2(unanalysed.photo, ZvRgba8, 1);
    EXPECT_EQ(ZvGenerateMask(nullptr, unanalysed.session, o2.record(), s2.record(), unanalysed.status, nullptr, 0, 0, 0,
                             nullptr, 0),
              ZvNoSegmentation);
    // Formats are checked before the segmentation.
    ZvImage o3 = o2.record();
    o3.pixelFormat = 0;
    EXPECT_EQ(ZvGenerateMask(nullptr, unanalysed.session, o3, s2.record(), unanalysed.status, nullptr, 0, 0, 0, nullptr,
                             0),
              ZvUnsupportedFormat);
}

TEST(GenerateMaskEntry, ImagesThatDoNotFitTheGridAreRejectedUntouched) {
    MaskEntry f;
    f.paintThirds();
    MaskEntry::Image src(f.photo, ZvRgba8, 2);
    struct Case {
        const char* name;
        int width, height, stride, format;
    };
    // The source is a valid 128 by 96 image at factor 2. A packed 8-bit row of that width takes
    // 512 bytes, which makes 508 too short, while 514 is long enough but not divisible by the 4
    // bytes of a pixel.
    const Case cases[] = {
        {"output taller than factor 2 allows", 128, 100, 512, ZvRgba8},
        {"width of another factor", 64, 96, 256, ZvRgba8},
        {"source and output formats differ", 128, 96, 1024, ZvRgba16},
        {"stride shorter than a row", 128, 96, 508, ZvRgba8},
        {"stride not a whole number of pixels", 128, 96, 514, ZvRgba8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 16 bytes past the last row are compared too, so a write beyond the image would be
        // noticed.
        std::vector<unsigned char> buffer(static_cast<std::size_t>(c.stride) * c.height + 16, 0xAB);
        const std::vector<unsigned char> before = buffer;
        const ZvImage out{c.width, c.height, c.stride, c.format, buffer.data()};
        EXPECT_EQ(ZvGenerateMask(nullptr, f.session, out, src.record(), f.status, nullptr, 0, 0, 0, nullptr, 0),
                  ZvUnsupportedFormat);
        EXPECT_EQ(buffer, before);
    }
    // A source smaller than the output is refused too.
    MaskEntry::Image out(f.photo, ZvRgba8, 2), small(f.photo, ZvRgba8, 1);
    EXPECT_EQ(f.generate(out, small), ZvUnsupportedFormat);
}

TEST(GenerateMaskEntry, RectangleOutsideTheGridGivesOneAndLeavesTheOutput) {
    MaskEntry f;
    f.paintThirds();
    MaskEntry::Image out(f.photo, ZvRgba8, 1), src(f.photo, ZvRgba8, 1);
    for (auto& w : out.words) w = 0x5A5A;
    const auto before = out.words;
    // The rectangle starts at x 70 on a grid 64 cells wide.
    const int rect[] = {70, 0, 10, 10};
    // A request that renders nothing returns the same code as an unsupported format, so a caller
    // cannot tell the two apart by the result.
    EXPECT_EQ(f.generate(out, src, rect), ZvUnsupportedFormat);
    EXPECT_EQ(out.words, before);
    const int empty[] = {5, 5, 0, 3};
    EXPECT_EQ(f.generate(out, src, empty), ZvUnsupportedFormat);
    EXPECT_EQ(out.words, before);
}

TEST(GenerateMaskEntry, CancelLeavesEverythingAsItWas) {
    MaskEntry f;
    f.paintThirds();
    // Two steps and one undo put entries on both sides of the history, so a cancel that disturbs
    // either count is caught.
    ZvBeginUndoStep(f.session);
    ZvBeginUndoStep(f.session);
    ZvUndo(f.session);
    const int undo = f.undoCount(), redo = f.redoCount();
    const auto status = f.snapshot();
    MaskEntry::Image out(f.photo, ZvRgba8, 2), src(f.photo, ZvRgba8, 2);
    const auto before = out.words;

    zvtest::ManualClock clock;
    zvtest::ManualClock::setAutoStepMs(150); // every report reaches the host
    // The host answers 2 from 10 percent on, which the library takes as a request to cancel; 0
    // lets it carry on.
    zvtest::hostLog().answer = [](unsigned char percent) { return percent >= 10 ? 2 : 0; };
    EXPECT_EQ(f.generate(out, src), ZvCancelled);
    // The clock step and the host's answer are shared between tests. They are reset before the
    // checks, and the final call in this test also needs them back to run to its end.
    zvtest::ManualClock::setAutoStepMs(0);
    zvtest::hostLog().answer = nullptr;

    EXPECT_EQ(out.words, before);
    EXPECT_EQ(f.snapshot(), status);
    EXPECT_EQ(f.undoCount(), undo);
    EXPECT_EQ(f.redoCount(), redo);
    for (unsigned char s : f.snapshot()) ASSERT_EQ(s & workingMarks, 0);
    EXPECT_EQ(f.generate(out, src), ZvOk) << "the library still works";
}

TEST(GenerateMaskEntry, FormatsGiveOpaqueAlphaAtTheirFullScale) {
    struct Case {
        int format, factor, opaque;
    };
    for (const Case c : {Case{ZvRgba8, 1, 255}, Case{ZvRgba16, 2, 65535}, Case{ZvRgba16Half, 4, 32768}}) {
        SCOPED_TRACE(c.format);
        MaskEntry f;
        f.paintThirds();
        MaskEntry::Image out(f.photo, c.format, c.factor), src(f.photo, c.format, c.factor);
        // Overwrites the photograph the image starts with; otherwise an untouched keep pixel would
        // look like a correct result.
        for (auto& w : out.words) w = 0x1111;
        EXPECT_EQ(f.generate(out, src), ZvOk);
        const int mid = 24 * c.factor;
        EXPECT_EQ(out.get(mid, 0, 3), c.opaque);
        for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(out.get(mid, 0, ch), src.get(mid, 0, ch));
        EXPECT_EQ(out.get(mid, out.width - 1, 3), 0);
        // The session publishes the area a fill changed. Both classes are painted here, so that
        // area must stay empty.
        EXPECT_EQ(f.session->changeWidth, 0) << "nothing was filled";
    }
}

TEST(GenerateMaskEntry, OneClassCopiesOrClearsAndPartialRequestsStayInTheirBox) {
    MaskEntry f;
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c) f.at(r, c) = K;
    MaskEntry::Image out(f.photo, ZvRgba8, 1), src(f.photo, ZvRgba8, 1);
    // The image begins as a copy of the photograph, so without clearing it the comparison would
    // succeed even if nothing was written.
    for (auto& w : out.words) w = 0;
    EXPECT_EQ(f.generate(out, src), ZvOk);
    EXPECT_EQ(out.words, src.words) << "all keep: a copy of the source";

    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c) f.at(r, c) = D;
    // Covers columns 8 to 17 and rows 4 to 9. The output still holds the opaque copy from the
    // first request, so alpha 255 outside the box shows that the second one left it alone.
    const int rect[] = {8, 4, 10, 6};
    EXPECT_EQ(f.generate(out, src, rect), ZvOk);
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c) {
            const bool inside = r >= 4 && r < 10 && c >= 8 && c < 18;
            ASSERT_EQ(out.get(r, c, 3), inside ? 0 : 255) << r << "," << c;
            ASSERT_EQ(out.get(r, c, 0), src.get(r, c, 0));
        }
}

TEST(GenerateMaskEntry, BlendRatioIsClampedBeforeTheCore) {
    // A ratio of 1.7 renders as 1.0 and -0.2 as 0.0.
    MaskEntry f;
    f.paintThirds();
    MaskEntry::Image src(f.photo, ZvRgba8, 1);
    MaskEntry::Image a(f.photo, ZvRgba8, 1), b(f.photo, ZvRgba8, 1), c(f.photo, ZvRgba8, 1), d(f.photo, ZvRgba8, 1);
    // The four renders share one session. This is sound because both classes are painted, so no
    // fill changes the status between them.
    EXPECT_EQ(f.generate(a, src, nullptr, 1.7f), ZvOk);
    EXPECT_EQ(f.generate(b, src, nullptr, 1.0f), ZvOk);
    EXPECT_EQ(f.generate(c, src, nullptr, -0.2f), ZvOk);
    EXPECT_EQ(f.generate(d, src, nullptr, 0.0f), ZvOk);
    EXPECT_EQ(a.words, b.words);
    EXPECT_EQ(c.words, d.words);
    // Shows that the ratio has a visible effect; otherwise the two equalities above would hold
    // whatever the clamping did.
    EXPECT_NE(a.words, c.words);
}

TEST(GenerateMaskEntry, FailedPaletteRegionLeavesTheOutputAndSaysSo) {
    MaskEntry f;
    f.paintThirds();
    MaskEntry::Image out(f.photo, ZvRgba8, 1), src(f.photo, ZvRgba8, 1);
    for (auto& w : out.words) w = 0x2222;
    const auto before = out.words;
    ZvMaskRegion region{};
    // Starts at x 43 and is 21 wide, which is exactly the delete third that paintThirds draws.
    region.shape = ZvRegion{43, 0, 21, 48, 0, 0, nullptr}; // delete cells only
    region.mode = 1;
    region.parameter1 = region.parameter2 = 0.5f;
    float line[] = {0, 24, 63, 24};
    const ZvEdgeStroke stroke{line, 2, 2.0f};
    // The core still draws the stroke into its output when a palette region fails. The entry point
    // must not pass that partial result on to the host's image.
    EXPECT_EQ(ZvGenerateMask(nullptr, f.session, out.record(), src.record(), f.status, &stroke, 1, 0, 0, &region, 1),
              ZvUnsupportedFormat);
    EXPECT_EQ(out.words, before);
    for (unsigned char s : f.snapshot()) ASSERT_EQ(s & workingMarks, 0);
}

TEST(GenerateMaskEntry, OneSidedMarkingIsFilledOnTheSessionStackOnlyForTheWholeImage) {
    MaskEntry f;
    ASSERT_EQ(f.analysed, ZvOk);
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c) f.at(r, c) = c < 20 ? K : U;
    const auto marked = f.snapshot();
    MaskEntry::Image out(f.photo, ZvRgba8, 1), src(f.photo, ZvRgba8, 1);

    // A part: filled for the render, then taken back.
    const int rect[] = {10, 10, 30, 20};
    testing::internal::CaptureStdout();
    EXPECT_EQ(f.generate(out, src, rect), ZvOk);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("nUndo 1"), std::string::npos);
    EXPECT_EQ(f.snapshot(), marked);
    EXPECT_EQ(f.undoCount(), 0);
    EXPECT_EQ(out.get(20, 39, 3), 0) << "rendered as filled with delete";
    EXPECT_EQ(out.get(20, 10, 3), 255);

    // The whole image: the fill stays as a step of the session.
    EXPECT_EQ(f.generate(out, src), ZvOk);
    EXPECT_EQ(f.undoCount(), 1);
    EXPECT_EQ(f.at(20, 63), D);
    // The filled cells are columns 20 to 63. The published area has to cover them but may be
    // larger, hence the inequalities.
    EXPECT_GE(f.session->changeX + f.session->changeWidth, 64) << "the filled area is published";
    EXPECT_LE(f.session->changeX, 20);
    EXPECT_EQ(ZvUndo(f.session), ZvOk);
    EXPECT_EQ(f.snapshot(), marked);
}

TEST(GenerateMaskEntry, CancelAfterTheFillAtTheStepLimitTakesTheFillBack) {
    MaskEntry f;
    ASSERT_EQ(f.analysed, ZvOk);
    for (int r = 0; r < 48; ++r)
        for (int c = 0; c < 64; ++c) f.at(r, c) = c < 20 ? K : U;
    // Brings the history to its limit, so the step the fill opens pushes out the oldest and the
    // count stays at 200. Undoing the fill then leaves 199.
    for (int k = 0; k < 200; ++k) ZvBeginUndoStep(f.session);
    const auto marked = f.snapshot();
    MaskEntry::Image out(f.photo, ZvRgba8, 2), src(f.photo, ZvRgba8, 2);
    const auto before = out.words;

    zvtest::ManualClock clock;
    zvtest::ManualClock::setAutoStepMs(150);
    zvtest::hostLog().answer = [](unsigned char percent) { return percent >= 10 ? 2 : 0; };
    EXPECT_EQ(f.generate(out, src), ZvCancelled);
    zvtest::ManualClock::setAutoStepMs(0);
    zvtest::hostLog().answer = nullptr;

    EXPECT_EQ(f.snapshot(), marked) << "the fill is undone although the count stayed at the limit";
    EXPECT_EQ(out.words, before);
    EXPECT_EQ(f.redoCount(), 0);
    EXPECT_EQ(f.undoCount(), 199) << "the oldest step went when the fill opened its own";
}

} // namespace

TEST(GenerateMaskEntry, SuccessiveCutOutsOfOneSessionMatchFreshOnes) {
    // One session makes cut-outs of several sizes and formats one after the
    // other, so the working memory kept from the previous one (larger,
    // smaller, of another format) is reused; each must equal the same
    // cut-out made by a fresh library from the same output.
    struct Step {
        int format, factor;
        bool partial;
        float ratio;
    };
    // The order makes the needed memory grow and shrink between steps and switches format along
    // the way, with partial requests following whole ones of other or equal size.
    const Step steps[] = {{ZvRgba8, 1, false, 0.0f},      {ZvRgba16, 2, false, 0.3f}, {ZvRgba8, 1, true, 0.0f},
                          {ZvRgba16Half, 4, false, 0.0f}, {ZvRgba8, 2, false, 0.6f},  {ZvRgba8, 2, true, 0.2f}};
    const ZvEdgeStroke* noStrokes = nullptr;
    MaskEntry kept;
    ASSERT_EQ(kept.analysed, ZvOk);
    kept.paintThirds();
    ZvLibrary* library = kept.library;
    int index = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(index++);
        MaskEntry::Image src(kept.photo, s.format, s.factor), out(kept.photo, s.format, s.factor);
        // An output that differs from the source everywhere, so a stale or
        // misplaced working copy would show.
        for (std::size_t i = 0; i < out.words.size(); ++i) out.words[i] = static_cast<std::uint16_t>(i * 2654435761u);
        // A deep copy, so both renders start from the same output. Partial requests leave pixels
        // outside their box alone, and these could not match otherwise.
        MaskEntry::Image expected = out;
        const int rect[] = {5, 9, 30, 20};
        const int* box = s.partial ? rect : nullptr;

        // A new library for each step has no working memory from earlier cut-outs, which makes its
        // result the reference.
        MaskEntry fresh;
        ASSERT_EQ(fresh.analysed, ZvOk);
        fresh.paintThirds();
        ASSERT_EQ(fresh.generate(expected, src, box, s.ratio, noStrokes, 0), ZvOk);
        ASSERT_EQ(kept.generate(out, src, box, s.ratio, noStrokes, 0), ZvOk);
        EXPECT_EQ(out.words, expected.words);
        // The kept session must also end each step with the same status, or a difference would
        // carry over into the following steps.
        EXPECT_EQ(kept.snapshot(), fresh.snapshot());
        EXPECT_GT(library->maskWorking.keptBytes(), 0u) << "the working memory is kept for the next cut-out";
    }
    // The photograph's session ends: its working memory goes back.
    ASSERT_EQ(ZvEndSession(kept.session), ZvOk);
    // The session has ended, so the pointer is cleared to keep anything later from using it. The
    // library pointer was taken separately and is still good for the last check.
    kept.session = nullptr;
    EXPECT_EQ(library->maskWorking.keptBytes(), 0u);
}
