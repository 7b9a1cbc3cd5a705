// Auto complex: the flood around the last keep or delete selection, its
// holes, and the blend band where it meets the opposite class. Also the
// undo property of every editing operation on analysed photographs.
#include "test_edit_support.h"

#include "core/ProcessorCount.h"

#include <gtest/gtest.h>

#include <random>

using namespace classification;
using edittest::EditState;
using edittest::Picture;

namespace {

// One row of the table below. It is filled by position, so a new field has to be added at the same
// place in each initialiser. The pictures before and after must be the same size.
struct BandCase {
    const char* what;
    Picture before;
    int strokeFirst, strokeLast; ///< columns of the exact stroke over every row
    int mode;
    int ridgeColumn; ///< column of level 10 among levels 200; -1 for none
    unsigned char edgeScale;
    float band;
    Picture after;
};

// With identical rows the flood has no reason to differ from row to row, so an expected picture is
// written as a single row.
Picture rows5(const std::string& row) { return Picture(5, row); }

// Draws the picture, sets levels and edge scale, lays the stroke, then runs autoComplex and
// compares the whole picture. The stroke has to come last before autoComplex, which follows up the
// latest selection.
void runBandCase(const BandCase& c) {
    const int cols = static_cast<int>(c.before[0].size());
    EditState s(static_cast<int>(c.before.size()), cols);
    s.draw(c.before);
    if (c.ridgeColumn >= 0) s.columnLevel(c.ridgeColumn, 10);
    s.state->segmentation.edgeScale = c.edgeScale;
    // Adding bit 1 to the mode lets the stroke take undecided pixels as well as those already in
    // its class: keep (2) gives mask 3, delete (4) gives mask 5.
    s.select(0, c.strokeFirst, static_cast<int>(c.before.size()) - 1, c.strokeLast, c.mode,
             static_cast<unsigned char>(c.mode | 1), 0);
    autoComplex(*s.state, s.status, c.band, ProgressRange());
    edittest::expectPicture(s, c.after, c.what);
}

// In the first three cases the gap is columns 4 to 7, and the two floods meet between columns 5
// and 6. A ridge of level 10 at column 6 puts the blend there, one at column 5 puts it there
// instead, and equal levels blend both. Where stroke and delete touch at columns 3 and 4, one
// pixel of each class turns to blend.
TEST(AutoComplex, BlendWhereTheStrokeMeetsTheOppositeClass) {
    const BandCase cases[] = {
        {"blend on the lower-level side of the meeting", rows5("........DDDD"), 0, 3, 2, 6, 0, 1.0f,
         rows5("KKKK..B.DDDD")},
        {"mirrored", rows5("DDDD........"), 8, 11, 2, 5, 0, 1.0f, rows5("DDDD.B..KKKK")},
        {"equal levels: both sides", rows5("........DDDD"), 0, 3, 2, -1, 0, 1.0f, rows5("KKKK.BB.DDDD")},
        {"a delete stroke meeting keep", rows5("KKKK........"), 8, 11, 4, -1, 0, 1.0f, rows5("KKKK.BB.DDDD")},
        {"a stroke touching delete directly", rows5("....DDDD"), 0, 3, 2, -1, 0, 1.0f, rows5("KKKBBDDD")},
        {"the same mirrored", rows5("DDDD...."), 4, 7, 2, -1, 0, 1.0f, rows5("DDDBBKKK")},
        {"a forced edge stops the flood: the stroke never meets delete", rows5("....f..DDDD"), 0, 3, 2, -1, 8, 1.0f,
         rows5("KKKKf..DDDD")},
        {"no opposite class in reach: no blend", rows5("............"), 0, 3, 2, -1, 8, 1.0f, rows5("KKKK........")},
        {"earlier marks of the stroke's class: the meeting pixels take it", rows5("........KKKK"), 0, 3, 2, -1, 0, 1.0f,
         rows5("KKKK.KK.KKKK")},
        {"earlier marks: a wide disc closes the gap", rows5("........KKKK"), 0, 3, 2, -1, 4, 1.0f,
         rows5("KKKKKKKKKKKK")},
        {"earlier marks meeting delete: what the stroke laid there becomes blend", rows5("....KKDD"), 0, 1, 2, -1, 4,
         1.0f, rows5("KKKBBBDD")},
    };
    for (const BandCase& c : cases) runBandCase(c);
}

// The stroke ends at column 3 and delete starts at column 40, with 36 undecided columns between.
// The random sessions below allow changes up to 32 pixels beyond the proposal box, which from
// column 3 ends at column 35.
TEST(AutoComplex, OppositeClassBeyondTheMarginIsOutOfReach) {
    std::string row(45, '.');
    for (int c = 40; c < 45; ++c) row[c] = 'D';
    std::string after = row;
    for (int c = 0; c < 4; ++c) after[c] = 'K';
    runBandCase({"delete 36 columns from the stroke", rows5(row), 0, 3, 2, -1, 0, 1.0f, rows5(after)});
}

// The flagged pixels sit where a change is likely: k under the stroke, p and f at columns 5 and 6
// where the floods meet, and one f inside the delete area. The picture is taken before the stroke,
// so the selection is held to the rule as well as autoComplex.
TEST(AutoComplex, FlaggedPixelsNeverChange) {
    EditState s(5, 12);
    s.draw({"kKKK....DDDD", "KKKK..f.DDDD", "KKKK.p..DDDD", "KKKK....DDDD", "KKKK....DDDf"});
    const Picture before = s.picture();
    s.state->segmentation.edgeScale = 8; // discs of radius 4.49
    s.select(0, 0, 4, 3, 2, 3, 0);
    autoComplex(*s.state, s.status, 1.0f, ProgressRange());
    // Proves that a band was laid; without any blend the comparison below would hold trivially.
    EXPECT_GT(s.count(8), 0);
    const Picture after = s.picture();
    for (std::size_t r = 0; r < before.size(); ++r)
        for (std::size_t c = 0; c < before[r].size(); ++c)
            if (std::string("kfp").find(before[r][c]) != std::string::npos) {
                EXPECT_EQ(after[r][c], before[r][c]) << r << "," << c;
            }
}

/** A ring segment around a pocket segment, and a stroke on the ring. */
struct Ring : ::testing::Test {
    Ring() : s(9, 9) {
        // Each digit is the segment label of its pixel. Label 1 forms a 5 by 5 square less the 3
        // by 3 pocket of label 2, so the ring has 25 - 9 = 16 pixels.
        s.regions({"000000000", "000000000", "001111100", "001222100", "001222100", "001222100", "001111100",
                   "000000000", "000000000"});
    }
    EditState s;
};

TEST_F(Ring, HolesTheStrokeEnclosesTakeItsClass) {
    // The stroke is the single pixel (2, 2), and method 3 spreads it over the whole segment. The
    // count of 16 shows that the selection leaves the pocket alone, so the filled pocket in the
    // final picture comes from autoComplex. A band of 0 keeps blending out of the result.
    s.select(2, 2, 2, 2, 2, 3, 3);
    EXPECT_EQ(s.count(2), 16);
    autoComplex(*s.state, s.status, 0.0f, ProgressRange());
    edittest::expectPicture(s, {".........", ".........", "..KKKKK..", "..KKKKK..", "..KKKKK..", "..KKKKK..",
                                "..KKKKK..", ".........", "........."});
}

TEST_F(Ring, AnOpenRingHasNoHole) {
    // Takes the middle pixel of the ring's right side out of the segment, which joins the pocket
    // to the outside through (4, 6). This must happen before the stroke, whose spread follows the
    // labels; it then marks 15 pixels. The label view is indexed in image coordinates, hence the
    // row0 and col0 offsets.
    s.state->segmentation.labelView(EditState::row0 + 4, EditState::col0 + 6) = 0;
    s.select(2, 2, 2, 2, 2, 3, 3);
    EXPECT_EQ(s.count(2), 15);
    autoComplex(*s.state, s.status, 0.0f, ProgressRange());
    EXPECT_EQ(s.count(2), 15);
}

TEST_F(Ring, BandDoesNotCarryFloodedPixelsAlong) {
    // Delete in the last column: the band grows the proposal box over pixels
    // the stroke's region flooded; only the hole takes the stroke's class.
    for (int r = 0; r < 9; ++r) s.status(EditState::row0 + r, EditState::col0 + 8) = 4;
    // The same stroke as in the tests above, but followed up with a band of 1, so hole filling and
    // blending act in one call.
    s.select(2, 2, 2, 2, 2, 3, 3);
    autoComplex(*s.state, s.status, 1.0f, ProgressRange());
    const Picture got = s.picture();
    for (int r = 0; r < 9; ++r)
        for (int c = 0; c < 9; ++c) {
            // Pocket, ring and surroundings each have their own permitted results. A K outside the
            // ring is the failure looked for: it would mean that a pixel merely flooded had been
            // taken for part of the stroke.
            const bool pocket = r >= 3 && r <= 5 && c >= 3 && c <= 5;
            const bool ring = !pocket && r >= 2 && r <= 6 && c >= 2 && c <= 6;
            const char ch = got[r][c];
            if (pocket)
                EXPECT_EQ(ch, 'K') << r << "," << c;
            else if (ring) // the stroke itself, blend where it met the delete flood
                EXPECT_TRUE(ch == 'K' || ch == 'B') << r << "," << c << " " << ch;
            else
                EXPECT_TRUE(ch == '.' || ch == 'B' || (c == 8 && ch == 'D')) << r << "," << c << " " << ch;
        }
    EXPECT_GT(s.count(8), 0);
    // Column 6 is the ring's last column. A larger upper bound confirms that the box did grow,
    // which is the condition this test depends on.
    EXPECT_GT(s.state->proposalBox.upper[1], EditState::col0 + 6) << "the band grew the box";
}

// Each case gives autoComplex a different reason to do nothing, and it must then leave both the
// statuses and the undo record as they were. Delete at column 8 lies as near the stroke as in the
// blend cases above, so a follow-up that ran by mistake with a band of 1 could show as blend.
TEST(AutoComplex, NothingToFollowUp) {
    struct Case {
        const char* what;
        int mode;
        unsigned char classMask;
        int method;
        float band;
        bool emptyBox;
        bool noLevels;
    };
    const Case cases[] = {
        {"an exact stroke without band", 2, 3, 0, 0.0f, false, false},
        {"an empty proposal box", 2, 3, 0, 1.0f, true, false},
        {"a blend stroke", 8, 15, 0, 1.0f, false, false},
        {"a forced-edge stroke", 16, 1, 0, 1.0f, false, false},
        {"a keep request on forced edges only", 2, 16, 0, 1.0f, false, false},
        {"a protection stroke", 32, 1, 3, 1.0f, false, false},
        {"no level records", 2, 3, 0, 1.0f, false, true},
    };
    for (const Case& c : cases) {
        EditState s(6, 12);
        s.draw(Picture(6, "..f.....DDDD"));
        if (c.noLevels) s.state->segmentation.levelView.free();
        s.select(0, 0, 5, 3, c.mode, c.classMask, c.method);
        // Emptied after the stroke, so that its marks are in the status while autoComplex finds no
        // box to work from.
        if (c.emptyBox) s.state->proposalBox.makeEmpty();
        // Taken after the stroke, so that the comparison sees changes by autoComplex alone.
        const Picture before = s.picture();
        const auto appended = s.state->undoStack.appendedCount();
        autoComplex(*s.state, s.status, c.band, ProgressRange());
        edittest::expectPicture(s, before, c.what);
        EXPECT_EQ(s.state->undoStack.appendedCount(), appended) << c.what;
    }
}

// The first, uncancelled run yields the number of reports; the loop then cancels an identical edit
// at successive reports. As a cancelled call must leave no changed status and no undo record,
// autoComplex has to finish its cancellable work before it writes.
TEST(AutoComplex, ReportsToTheEndAndCancelsBeforeChanging) {
    EditState s(5, 12);
    s.draw(rows5("........DDDD"));
    s.select(0, 0, 4, 3, 2, 3, 0);
    edittest::Recorder recorder;
    autoComplex(*s.state, s.status, 1.0f, ProgressRange(&recorder));
    EXPECT_EQ(recorder.fractions.back(), 1.0f);
    EXPECT_GT(s.count(8), 0);
    EXPECT_TRUE(std::is_sorted(recorder.fractions.begin(), recorder.fractions.end()));

    // The bound comes from the same picture and stroke, so each chosen report is really reached;
    // otherwise EXPECT_THROW would fail. Each round needs a fresh state.
    for (int cancelAt = 2; cancelAt < static_cast<int>(recorder.fractions.size()); ++cancelAt) {
        EditState t(5, 12);
        t.draw(rows5("........DDDD"));
        t.select(0, 0, 4, 3, 2, 3, 0);
        const Picture before = t.picture();
        const auto appended = t.state->undoStack.appendedCount();
        edittest::Recorder cancelling;
        cancelling.cancelAt = cancelAt;
        EXPECT_THROW(autoComplex(*t.state, t.status, 1.0f, ProgressRange(&cancelling)), ZvExCancel);
        edittest::expectPicture(t, before, "cancel at report " + std::to_string(cancelAt));
        EXPECT_EQ(t.state->undoStack.appendedCount(), appended);
    }
}

// ---------------------------------------------------------------------------
// Every select, despeckle, auto fill and auto complex on analysed photographs
// is undone exactly, never touches a flag it was not asked to, and comes out
// the same on one worker thread and on eight.

/** A brush stroke: a polyline of discs of a radius, as a mask over its box. */
struct Stroke {
    tamrel::IntBox box;
    tamrel::StatusArray mask;
};

// Vertices may lie up to 3 pixels outside the picture and the box is not clipped: a vertex at row
// -3 with radius 5 starts the box at row -8. Such strokes also try the selection at the picture's
// borders.
Stroke randomStroke(std::mt19937& rng, int rows, int cols, bool sprayed) {
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int radius = uniform(0, 5);
    const int points = uniform(1, 4);
    std::vector<std::pair<int, int>> line;
    for (int i = 0; i < points; ++i) line.emplace_back(uniform(-3, rows + 2), uniform(-3, cols + 2));
    Stroke s;
    for (const auto& [r, c] : line) {
        s.box.include(r - radius, c - radius);
        s.box.include(r + radius, c + radius);
    }
    s.mask.resize(static_cast<int>(s.box.rows()), static_cast<int>(s.box.cols()));
    // Makes the mask start at the box's lower corner, so that it is indexed in image coordinates.
    // The zeroing that follows is needed because a Blitz resize leaves the elements undefined.
    s.mask.reindexSelf(s.box.lower);
    s.mask = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto a = line[i];
        // The last vertex is paired with itself, so a stroke of one point still stamps its disc.
        const auto b = line[std::min(i + 1, line.size() - 1)];
        // The added 1 keeps the divisor above zero when both ends coincide. From column 3 to
        // column 7 there are 5 steps, and k from 0 to 5 gives columns 3, 3, 4, 5, 6, 7, so no
        // column is skipped and the end is hit exactly.
        const int steps = std::max(std::abs(b.first - a.first), std::abs(b.second - a.second)) + 1;
        for (int k = 0; k <= steps; ++k) {
            const int pr = a.first + (b.first - a.first) * k / steps;
            const int pc = a.second + (b.second - a.second) * k / steps;
            for (int r = pr - radius; r <= pr + radius; ++r)
                for (int c = pc - radius; c <= pc + radius; ++c)
                    if ((r - pr) * (r - pr) + (c - pc) * (c - pc) <= radius * radius) s.mask(r, c) = 1;
        }
    }
    // A sprayed stroke leaves specks for despeckle.
    if (sprayed)
        for (int r = s.box.lower[0]; r <= s.box.upper[0]; ++r)
            for (int c = s.box.lower[1]; c <= s.box.upper[1]; ++c)
                if (uniform(0, 9) == 0) s.mask(r, c) = 0;
    return s;
}

/** Runs a random sequence of editing operations, checking each one's undo;
 *  counts per operation (select, despeckle, auto complex, auto fill) the
 *  runs that changed some status, and returns the final status. */
tamrel::StatusArray randomSession(unsigned seed, int threads, int (&changed)[4]) {
    const int rows = 40, cols = 56;
    // The lambda bounds the life of the processor count setting, which ends once the photograph
    // has been analysed.
    edittest::AnalysedPhoto photo = [&] {
        zorvec::platform::ScopedProcessorCount count(threads);
        return edittest::AnalysedPhoto(rows, cols, seed);
    }();
    ClassificationState& state = *photo.state;
    // Undo and redo below receive just the state, while the checks read this array, so the two
    // must refer to the same pixels.
    tamrel::StatusArray& status = photo.status;
    // Seeded from the seed alone, not from the thread count, so that both runs of a seed make the
    // same choices and can be compared.
    std::mt19937 rng(seed * 7919u + 1u);
    auto uniform = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    // A few transparent pixels and forced edges to begin with.
    for (int i = 0; i < 30; ++i) status(uniform(0, rows - 1), uniform(0, cols - 1)) = 0;
    for (int i = 0; i < 3; ++i) {
        // Starting at column 46 at the latest keeps the run of 10 inside the 56 columns. Pixels of
        // status 0 are skipped, as the flag bit would make them count as inside the picture.
        const int r = uniform(0, rows - 1), c0 = uniform(0, cols - 10);
        for (int c = c0; c < c0 + 10; ++c)
            if (status(r, c) != 0) status(r, c) |= 16;
    }

    // Erasing strokes (mode 1) come often enough to keep undecided pixels
    // around for the fills.
    static constexpr int modes[] = {2, 2, 4, 4, 8, 1, 1, 1, 16, 32};
    // Masks are sums of status bits: 3 is undecided and keep, 14 is keep, delete and blend, and
    // 16, 32 and 63 include flagged pixels. The table needs ten entries to match uniform(0, 9).
    static constexpr unsigned char classMasks[] = {3, 7, 15, 5, 1, 16, 32, 63, 14, 14};
    static constexpr float bands[] = {0.0f, 0.15f, 0.75f, 1.5f};
    // The operation an earlier step has asked for as its follow-up, or -1 to draw one at random.
    int next = -1;
    for (int step = 0; step < 60; ++step) {
        // Mostly strokes, often with their follow-ups; a fill now and then.
        static constexpr int ops[] = {0, 0, 0, 0, 0, 1, 1, 2, 2, 3};
        // Half the random draws are strokes, a fifth each despeckle and auto complex, and a tenth
        // auto fill. The numbers also index the changed counters, so both must keep the same
        // order.
        const int op = next >= 0 ? next : ops[uniform(0, 9)];
        next = -1;
        // A deep copy is essential: copy-constructing a Blitz array shares its data, and the
        // comparisons below would then compare the status with itself.
        const tamrel::StatusArray before = status.copy();
        const tamrel::IntBox proposalBefore = state.proposalBox;
        state.undoStack.beginStep();
        // Read after beginStep, so that a later difference means the operation itself recorded
        // something.
        const auto appended = state.undoStack.appendedCount();
        bool flagsMayChange = false;
        std::string what;
        switch (op) {
        case 0: {
            const int mode = modes[uniform(0, 9)];
            const unsigned char classMask = classMasks[uniform(0, 9)];
            // Half the strokes are exact (method 0); methods 1, 2 and 3 share the other half
            // equally.
            const int method = uniform(0, 1) == 1 ? 0 : uniform(1, 3);
            const Stroke stroke = randomStroke(rng, rows, cols, method == 0 || uniform(0, 3) == 0);
            const auto masks = selectionMasks(mode, classMask, method);
            selectRegion(state, stroke.box, &stroke.mask, status, mode, masks.valueMask, classMask, masks.testMask, 0,
                         ProgressRange(), method);
            // 0x30 joins the forced-edge bit 16 and the protection bit 32. A selection that writes
            // either is exempt from the flag checks below.
            flagsMayChange = (masks.valueMask & 0x30) != 0;
            const int follow = uniform(0, 3);
            // Of the four equally likely values, 0 asks for no follow-up, 1 and 2 for despeckle,
            // and 3 for auto complex. Despeckle and auto complex may in turn ask for each other,
            // which builds longer chains.
            if (follow != 0) next = follow == 3 ? 2 : 1;
            what = "select mode " + std::to_string(mode) + " mask " + std::to_string(classMask) + " method " +
                   std::to_string(method);
            break;
        }
        case 1: {
            const int amount = uniform(0, 5);
            despeckleSelection(state, status, static_cast<unsigned char>(amount), ProgressRange());
            if (uniform(0, 1) != 0) next = 2;
            what = "despeckle " + std::to_string(amount);
            break;
        }
        case 2: {
            const float band = bands[uniform(0, 3)];
            autoComplex(state, status, band, ProgressRange());
            if (uniform(0, 1) != 0) next = 1;
            what = "auto complex " + std::to_string(band);
            if (state.undoStack.appendedCount() != appended && !proposalBefore.empty()) {
                // Uses the proposal box from before the call, because autoComplex can grow it. A
                // box ending at row 5, for example, permits changes down to row 37.
                tamrel::IntBox reach =
                    tamrel::IntBox::fromBounds(proposalBefore.lower[0] - 32, proposalBefore.lower[1] - 32,
                                               proposalBefore.upper[0] + 32, proposalBefore.upper[1] + 32);
                for (int r = 0; r < rows; ++r)
                    for (int c = 0; c < cols; ++c)
                        if (status(r, c) != before(r, c)) {
                            EXPECT_TRUE(reach.contains(r, c)) << what << " at " << r << "," << c;
                        }
            }
            break;
        }
        default: {
            const unsigned char marked = static_cast<unsigned char>(uniform(0, 4) * (uniform(0, 1) ? 1 : 0));
            // Column values come before row values. The ranges run past the picture and below
            // zero, so rectangles partly or wholly outside and empty ones occur too; one request
            // in four passes no rectangle at all.
            int rect[4] = {uniform(-5, cols), uniform(-5, rows), uniform(-2, cols / 2), uniform(-2, rows / 2)};
            const bool withRect = uniform(0, 3) != 0;
            autoFillRequest(state, status, withRect ? rect : nullptr, marked, bands[uniform(0, 3)], false, true,
                            ProgressRange());
            what = "auto fill " + std::to_string(marked);
            break;
        }
        }
        if (!flagsMayChange) {
            EXPECT_TRUE(blitz::all((status & 48) == (before & 48))) << what << ": flags changed";
            // Status 0 marks a pixel outside the picture. Neither may such a pixel gain a status,
            // nor a pixel inside lose its last bit.
            EXPECT_TRUE(blitz::all((before == 0) == (status == 0))) << what << ": outside pixels changed";
        }
        // Without a new record there is nothing of this step to undo, so the undo and redo checks
        // are skipped. Any status change would then be one that undo could not take back.
        if (state.undoStack.appendedCount() == appended) {
            EXPECT_TRUE(flagsMayChange || blitz::all(status == before)) << what << " changed status unrecorded";
            continue;
        }
        const tamrel::StatusArray after = status.copy();
        // A recorded operation may still leave the statuses equal, so it is counted on a real
        // difference.
        if (!blitz::all(after == before)) ++changed[op];
        state.undoStack.undo(state);
        EXPECT_TRUE(blitz::all(status == before))
            << what << ": undo differs (seed " << seed << ", step " << step << ")";
        // Besides being checked itself, redo restores the edited status, so the next step builds
        // on this one.
        state.undoStack.redo(state);
        EXPECT_TRUE(blitz::all(status == after)) << what << ": redo differs";
    }
    // The photograph ends with this function, so the caller gets a copy with memory of its own.
    return status.copy();
}

TEST(EditingUndo, EveryOperationIsUndoneExactlyOnAnalysedPhotographs) {
    int changed[4] = {0, 0, 0, 0};
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // Both runs add to the same counters: 6 seeds, 2 runs and 60 steps make 720 steps in all.
        // Each of the four operations must have changed the status at least three times, or the
        // undo checks would have proved little about it.
        const tamrel::StatusArray one = randomSession(seed, 1, changed);
        const tamrel::StatusArray eight = randomSession(seed, 8, changed);
        EXPECT_TRUE(blitz::all(one == eight)) << "seed " << seed << ": results depend on the thread count";
    }
    // Every operation really changed statuses in some of the runs.
    for (int op = 0; op < 4; ++op) EXPECT_GT(changed[op], 2) << "operation " << op << ": " << changed[op];
}

} // namespace
