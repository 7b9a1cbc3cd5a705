// Analysing a photograph through the engine's interface.
#include "analysis/BoundaryTracing.h"
#include "core/ProcessorCount.h"
#include "interface/ZvInSession.h"
#include "session/AnalysisDriver.h"
#include "zorvec.h"
#include "zvtest/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace zvtest;

namespace {

/** A photograph whose left half is red and right half blue, with a little
 *  deterministic noise so that the texture pass has something to do. */
Photo halves(int w, int h) {
    Photo p(w, h);
    // The seed is fixed, so each call with the same size gives the same pixels and results of
    // separate runs can be compared.
    unsigned state = 12345;
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            state = state * 1103515245u + 12345u;
            // The remainder 0 to 8 becomes noise of -4 to 4. It is taken from the higher bits,
            // since the low bits of such a generator repeat quickly. With bases from 40 to 210 the
            // sums stay within 36 to 214 and never wrap a byte.
            const int noise = static_cast<int>((state >> 16) % 9) - 4;
            unsigned char* px = &p.pixels[(static_cast<std::size_t>(i) * w + j) * 4];
            const bool left = j < w / 2;
            px[0] = static_cast<unsigned char>((left ? 40 : 200) + noise); // blue
            px[1] = static_cast<unsigned char>(60 + noise);
            px[2] = static_cast<unsigned char>((left ? 210 : 50) + noise); // red
            px[3] = 255;
        }
    return p;
}

/** Whether two key arrays have the same domain and the same keys. */
bool sameKeys(const classification::FeatureArray& a, const classification::FeatureArray& b) {
    // Equal domains are settled first, because the loop indexes b with the bounds of a.
    if (tamrel::IntBox::domainOf(a) != tamrel::IntBox::domainOf(b)) return false;
    for (int r = a.lbound(0); r <= a.ubound(0); ++r)
        for (int c = a.lbound(1); c <= a.ubound(1); ++c)
            for (int k = 0; k < 6; ++k)
                if (a(r, c)[k] != b(r, c)[k]) return false;
    return true;
}

// Gives each test its own library, session and status image over the two-coloured photograph. The
// photograph is a member, so its pixels are still there when the destructor body finishes the
// library.
struct Analysis : ::testing::Test {
    Analysis() : photo(halves(128, 96)) {
        hostLog().clear();
        callerLog().clear();
        library = ZvInit();
        session = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.data());
        status = ZvNewStatusImage(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.data());
    }
    ~Analysis() override {
        // Several tests leave extra sessions open and rely on this call to end the library's work.
        // The processor override is dropped here as well, so a test that sets it need not restore
        // it, even when an assertion ends it early.
        ZvFinish(library);
        zorvec::platform::setProcessorCountOverride(0);
    }
    // The cast is unchecked: the session must be one the engine made, whose real type carries the
    // internal state the tests look into.
    classification::ClassificationState& state(ZvSession* s) { return *static_cast<ZvInSession*>(s)->state; }

    Photo photo;
    ZvLibrary* library;
    ZvSession* session;
    ZvImage* status;
};

// Checks the analysis twice, by the geometry of the published lines and by how far a class-wide
// stroke spreads.
TEST_F(Analysis, TwoHalvesGiveABoundaryBetweenThem) {
    ASSERT_EQ(ZvAnalyseImage(session, callerCallback), ZvOk);
    EXPECT_EQ(session->segmentationPresent, 1);
    ASSERT_GT(session->edgePolylineCount, 0);
    // Some polyline runs down the middle, between columns 63 and 64, from
    // top to bottom; points are (row, column).
    bool alongBoundary = false;
    // One line that meets all the conditions is enough; other lines may lie elsewhere.
    for (int k = 0; k < session->edgePolylineCount; ++k) {
        const ZvEdgePolyline& line = session->edgePolylines[k];
        bool near = line.pointCount >= 2;
        float top = 1e9f, bottom = -1e9f;
        for (int p = 0; p < line.pointCount; ++p) {
            // Points are stored as flat pairs, row at 2p and column at 2p + 1. A single point
            // outside columns 62.5 to 65.5 rules the line out.
            near = near && std::fabs(line.points[2 * p + 1] - 64.0f) < 1.5f;
            top = std::min(top, line.points[2 * p]);
            bottom = std::max(bottom, line.points[2 * p]);
        }
        // The image has 96 rows, so the line must span most of the height; a short piece near the
        // middle does not count.
        alongBoundary = alongBoundary || (near && bottom - top > 80.0f);
    }
    EXPECT_TRUE(alongBoundary);
    EXPECT_EQ(callerLog().percents.back(), 100);

    // The halves are different classes, so a class-wide stroke on the left stops at the middle.
    ZvRegion stroke = rectRegion(10, 40, 3, 3);
    // The stroke covers columns 10 to 12 and rows 40 to 42. The pixel read at row 50, column 20
    // lies outside it, so a 2 there shows that the class spread, while column 100 lies across the
    // boundary.
    ASSERT_EQ(ZvSelect(status, 2, session, &stroke, 2, 1, 0.0f, nullptr), ZvOk);
    EXPECT_EQ(status->data[50 * status->stride + 20], 2);
    EXPECT_EQ(status->data[50 * status->stride + 100], 1);
}

TEST_F(Analysis, RepeatWithoutChangesSkipsTheDriverButPublishes) {
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    // The counter is not tied to a session, so the test compares it with this noted value rather
    // than with a fixed number.
    const auto runs = classification::analysisDriverRuns();
    const int lines = session->edgePolylineCount;
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    EXPECT_EQ(classification::analysisDriverRuns(), runs);
    EXPECT_EQ(session->segmentationPresent, 1);
    EXPECT_EQ(session->edgePolylineCount, lines);

    // Edge contrast feeds the key bit depth: the texture pass runs again, and
    // the keys are those a fresh session with that contrast builds.
    const classification::FeatureArray keysBefore = state(session).segmentation.features.copy();
    // Sensitivity and width are handed back as they are, so a difference in the keys can come only
    // from the last argument.
    const float sensitivity = session->edgeSensitivity;
    const int width = session->inFocusEdgeWidth;
    ASSERT_EQ(ZvSetEdgeParameters(session, sensitivity, width, 0x102), ZvOk);
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    EXPECT_EQ(classification::analysisDriverRuns(), runs + 1);
    ZvSession* fresh = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.data());
    ASSERT_EQ(ZvSetEdgeParameters(fresh, sensitivity, width, 0x102), ZvOk);
    ASSERT_EQ(ZvAnalyseImage(fresh, nullptr), ZvOk);
    const classification::FeatureArray& keys = state(session).segmentation.features;
    EXPECT_TRUE(sameKeys(keys, state(fresh).segmentation.features));
    // Guards the check above, which would also pass if both sessions ignored the contrast. It
    // works because keysBefore is a deep copy; a plain array copy would share storage with the
    // session.
    EXPECT_FALSE(sameKeys(keys, keysBefore));
}

// Runs a good analysis first, so that the cancelled one has published lines to withdraw and
// variable texts to preserve.
TEST_F(Analysis, CancelLeavesNoSegmentationAndTheVariablesAsBefore) {
    ManualClock clock;
    // Each clock reading moves time on by 150 ms, so the run does not depend on the speed of the
    // machine.
    ManualClock::setAutoStepMs(150);
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    std::vector<std::string> texts;
    for (int i = 0; i < session->variableCount; ++i) texts.push_back(session->variables[i].text);
    // New parameters are needed before the second call: a repeat without changes skips the driver
    // and would leave nothing to cancel.
    ASSERT_EQ(ZvSetEdgeParameters(session, 0.3f, 5, 0x200), ZvOk);
    // Lets a report of 0 percent pass and cancels at the first one above it.
    callerLog().answer = [](unsigned char p) { return p > 0 ? 2 : 0; };
    EXPECT_EQ(ZvAnalyseImage(session, callerCallback), ZvCancelled);
    EXPECT_EQ(session->segmentationPresent, 0);
    EXPECT_EQ(session->edgePolylineCount, 0);
    EXPECT_EQ(session->edgePolylines, nullptr);
    for (int i = 0; i < session->variableCount; ++i)
        EXPECT_EQ(texts[static_cast<std::size_t>(i)], session->variables[i].text) << session->variables[i].name;
    // The public field and the state's requested parameters must still agree after the cancel.
    EXPECT_EQ(session->inFocusEdgeWidth, state(session).segmentation.requested.inFocusEdgeWidth);
    ZvRegion stroke = rectRegion(0, 0, 4, 4);
    EXPECT_EQ(ZvSelect(status, 3, session, &stroke, 2, 1, 0, nullptr), ZvNoSegmentation);
}

TEST_F(Analysis, ACancelledAnalysisOnSeveralThreadsRunsAgainToTheSameResult) {
    // With several processors the classification runs beside the
    // segmentation; a cancel may meet either of them, or the wait between.
    zorvec::platform::setProcessorCountOverride(4);
    // The uncancelled reference is made before the manual clock is installed and before the
    // callback has a cancelling answer.
    ZvSession* whole = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.data());
    ASSERT_EQ(ZvAnalyseImage(whole, nullptr), ZvOk);
    ManualClock clock;
    ManualClock::setAutoStepMs(150);
    int cancelled = 0;
    for (int cancelAt : {1, 2, 3, 5, 8}) {
        ZvSession* s = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.data());
        int calls = 0;
        // Once the chosen call is reached, every later one is answered with 2 as well, so a
        // further report cannot let the run go on.
        callerLog().answer = [&calls, cancelAt](unsigned char) { return ++calls >= cancelAt ? 2 : 0; };
        const ZvResult first = ZvAnalyseImage(s, callerCallback);
        // The answer refers to calls, which ends with this round of the loop, so it must not stay
        // in the log.
        callerLog().answer = nullptr;
        if (first == ZvCancelled) {
            ++cancelled;
            EXPECT_EQ(s->segmentationPresent, 0) << cancelAt;
        } else {
            EXPECT_EQ(first, ZvOk) << cancelAt;
        }
        // The same session is analysed again, so anything half done that the cancel left behind
        // would show against the reference.
        ASSERT_EQ(ZvAnalyseImage(s, nullptr), ZvOk) << cancelAt;
        EXPECT_TRUE(blitz::all(state(s).classLabels == state(whole).classLabels)) << cancelAt;
        EXPECT_TRUE(blitz::all(state(s).segmentation.labelView == state(whole).segmentation.labelView)) << cancelAt;
        EXPECT_EQ(state(s).classCount, state(whole).classCount) << cancelAt;
        EXPECT_EQ(s->edgePolylineCount, whole->edgePolylineCount) << cancelAt;
        ZvEndSession(s);
    }
    // All five rounds must have been cancelled, which means the analysis has to make at least
    // eight reports. Otherwise a round could pass without testing a cancel.
    EXPECT_EQ(cancelled, 5);
    ZvEndSession(whole);
}

TEST_F(Analysis, ImageToleranceOneLeavesThePartitionAlone) {
    // Sensitivity 1 puts "imageTol" at 1.0: no regions, and the classes are
    // exactly what the partition wrote.
    ASSERT_EQ(ZvSetEdgeParameters(session, 1.0f, 2, 0x101), ZvOk);
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    auto& s = state(session);
    EXPECT_EQ(s.segmentation.labelView.numElements(), 0);
    EXPECT_EQ(session->edgePolylineCount, 0);
    // A new array starts at index 0, so it is given the base of the class labels to make the two
    // comparable cell by cell.
    tamrel::LabelArray partition(s.classLabels.shape());
    partition.reindexSelf(s.classLabels.base());
    // Partitions into a separate array at level 0, so any change the analysis made to its own
    // labels afterwards would be seen.
    s.globalClassification.partition(0, partition, ProgressRange());
    EXPECT_TRUE(blitz::all(partition == s.classLabels));
}

TEST_F(Analysis, SelectAtAnotherLevelPartitionsAgain) {
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    // The patch covers columns 40 to 87 and rows 20 to 59, so it holds parts of both halves, which
    // meet at column 64.
    ZvRegion patch = rectRegion(40, 20, 48, 40);
    ZvSession* borrowing = ZvBeginSubSession(session, &patch, 0);
    ASSERT_NE(borrowing, nullptr);
    ZvRegion stroke = rectRegion(50, 30, 2, 2);
    // Level 3 means partition level 2, made on the parent whose analysis the patch borrows.
    ASSERT_EQ(ZvSelect(status, 2, borrowing, &stroke, 2, 1, 3.0f, nullptr), ZvOk);
    EXPECT_EQ(state(session).partitionLevel, 2);
    EXPECT_EQ(state(borrowing).partitionLevel, 2);
    EXPECT_EQ(state(borrowing).classCount, state(session).classCount);
    tamrel::LabelArray level2(state(session).classLabels.shape());
    level2.reindexSelf(state(session).classLabels.base());
    const int count = state(session).globalClassification.partition(2, level2, ProgressRange());
    // Only an upper bound is asked: the state may hold fewer classes than the bare partition
    // returns.
    EXPECT_LE(state(session).classCount, count);
    EXPECT_EQ(status->data[40 * status->stride + 60], 2);
    EXPECT_EQ(status->data[40 * status->stride + 70], 1);

    // A cancel while partitioning leaves the classes of the level before.
    ManualClock clock;
    ManualClock::setAutoStepMs(150);
    // The copy must be deep, since an array sharing the session's storage would compare equal
    // whatever the cancelled call wrote.
    const tamrel::LabelArray before = state(session).classLabels.copy();
    callerLog().answer = [](unsigned char p) { return p > 0 ? 2 : 0; };
    // Level 6 differs from the 3 used above, so there is partitioning to cancel. The level and the
    // labels must then both be the old ones.
    EXPECT_EQ(ZvSelect(status, 2, session, &stroke, 2, 1, 6.0f, callerCallback), ZvCancelled);
    EXPECT_EQ(state(session).partitionLevel, 2);
    EXPECT_TRUE(blitz::all(state(session).classLabels == before));
}

// Uses a second session for the eight workers, because a repeat on the first would skip the driver
// and compare a result with itself.
TEST_F(Analysis, ResultsDoNotDependOnTheNumberOfWorkers) {
    zorvec::platform::setProcessorCountOverride(1);
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    const tamrel::LabelArray one = state(session).classLabels.copy();
    const int lines = session->edgePolylineCount;

    zorvec::platform::setProcessorCountOverride(8);
    ZvSession* other = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.data());
    ASSERT_EQ(ZvAnalyseImage(other, nullptr), ZvOk);
    EXPECT_TRUE(blitz::all(state(other).classLabels == one));
    EXPECT_EQ(other->edgePolylineCount, lines);
}

// Compares one worker with eight, and each of these runs with lines built one by one from the same
// regions, so a fault shared by both runs would also show.
TEST(AnalysisOfManyRegions, RegionsAndEveryPolylineDoNotDependOnTheNumberOfWorkers) {
    // Cells of random colours give hundreds of boundaries: several chunks
    // of lines for the workers that convert and smooth them.
    Photo photo(240, 180);
    unsigned seed = 99;
    for (int i = 0; i < photo.height; ++i)
        for (int j = 0; j < photo.width; ++j) {
            // Cells are 6 by 6 pixels, 40 across and 30 down. Row 13, column 31 falls in cell (2,
            // 5), numbered 2005; with fewer than 1000 cells in a row no two share a number. The
            // unsigned product may wrap.
            unsigned cell = static_cast<unsigned>((i / 6) * 1000 + j / 6) * 2654435761u;
            seed = seed * 1103515245u + 12345u;
            unsigned char* px = &photo.pixels[(static_cast<std::size_t>(i) * photo.width + j) * 4];
            // The mask leaves 0, 64, 128 or 192 per channel and the noise adds 0 to 4, so the sum
            // stays below 256 and cells of different colour differ by at least 60 in some channel.
            for (int k = 0; k < 3; ++k)
                px[k] = static_cast<unsigned char>(((cell >> (8 * k)) & 0xc0u) + ((seed >> 16) % 5));
            px[3] = 255;
        }
    struct Result {
        tamrel::LabelArray regions;
        std::vector<std::vector<float>> lines;
        std::vector<classification::FloatPolyline> oneByOne;
    };
    // Runs a complete library lifetime under the given processor count, which is restored on
    // return. All that goes into the result is copied out before the library is finished.
    auto analyse = [&photo](int threads) {
        zorvec::platform::ScopedProcessorCount count(threads);
        ZvLibrary* library = ZvInit();
        ZvSession* session = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.data());
        Result r;
        EXPECT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
        classification::ClassificationState& state = *static_cast<ZvInSession*>(session)->state;
        // Assigning to an empty array would not resize it, so the member is made to refer to the
        // fresh copy instead.
        r.regions.reference(state.segmentation.labelView.copy());
        for (int k = 0; k < session->edgePolylineCount; ++k) {
            const ZvEdgePolyline& line = session->edgePolylines[k];
            r.lines.emplace_back(line.points, line.points + 2 * line.pointCount);
        }
        // The lines made one after another, from the regions' boundaries.
        std::vector<classification::RegionBoundary> boundaries;
        classification::traceRegionBoundaries(state.segmentation.workBox, state.segmentation.labels, boundaries);
        // Boundaries with label -1 on either side are left out, so just those between two regions
        // are converted.
        for (const auto& b : boundaries)
            if (b.firstLabel != -1 && b.secondLabel != -1)
                r.oneByOne.push_back(classification::convertBoundary(b.points, state.polylineMidpointMode));
        // Simplifying takes the whole set at once, and each line is then refined twice. The order
        // and the number of passes must match the engine's, as the comparison below is exact and
        // allows no rounding difference.
        classification::simplifyBoundaryPolylines(r.oneByOne, state.polylineSimplify);
        for (int pass = 0; pass < 2; ++pass)
            for (auto& line : r.oneByOne) classification::refinePolyline(line, state.polylineSmooth);
        EXPECT_TRUE(classification::boundaryPolylines(state) == r.oneByOne) << threads;
        ZvFinish(library);
        return r;
    };
    const Result one = analyse(1);
    const Result eight = analyse(8);
    // Makes sure the photograph really gives many lines; with a handful the comparison of workers
    // would prove little.
    EXPECT_GT(one.lines.size(), 600u);
    EXPECT_TRUE(blitz::all(one.regions == eight.regions));
    EXPECT_TRUE(one.lines == eight.lines);
}

TEST_F(Analysis, SubSessionsAnalyseOrBorrow) {
    ASSERT_EQ(ZvAnalyseImage(session, nullptr), ZvOk);
    // A borrowing patch sees its parent's classes at once.
    ZvRegion patch = rectRegion(40, 20, 48, 40);
    ZvSession* borrowing = ZvBeginSubSession(session, &patch, 0);
    ASSERT_NE(borrowing, nullptr);
    // A borrowing session refuses an analysis of its own, yet the stroke below works through the
    // parent's classes.
    EXPECT_EQ(ZvAnalyseImage(borrowing, nullptr), ZvNoSegmentation);
    ZvRegion stroke = rectRegion(50, 30, 2, 2);
    ASSERT_EQ(ZvSelect(status, 2, borrowing, &stroke, 4, 1, 0, nullptr), ZvOk);
    EXPECT_EQ(status->data[40 * status->stride + 60], 4) << "left half inside the patch";
    EXPECT_EQ(status->data[40 * status->stride + 70], 1) << "right half";
    EXPECT_EQ(status->data[40 * status->stride + 30], 1) << "outside the patch";

    // A masked patch that analyses itself: labels outside its mask are -1.
    std::vector<unsigned char> mask;
    // The call sizes the mask to 3000 bytes and keeps a pointer to it, so the loop may fill it
    // afterwards but must not resize it.
    ZvRegion masked = maskRegion(30, 10, 60, 50, mask);
    // Marks a disc of radius 20 about row 25, column 30 of the mask. The corner gives 625 + 900 =
    // 1525, not below 400, and stays 0.
    for (int i = 0; i < 50; ++i)
        for (int j = 0; j < 60; ++j)
            mask[static_cast<std::size_t>(i) * 60 + j] = (i - 25) * (i - 25) + (j - 30) * (j - 30) < 400;
    ZvSession* own = ZvBeginSubSession(session, &masked, 1);
    ASSERT_NE(own, nullptr);
    // Checked before the analysis is run, so these lines come from starting the session with a
    // mask.
    EXPECT_GT(own->edgePolylineCount, 0) << "the mask's outline";
    ASSERT_EQ(ZvAnalyseImage(own, nullptr), ZvOk);
    const auto& labels = state(own).segmentation.labelView;
    // The labels are indexed in image coordinates and begin at the patch's corner, row 10 and
    // column 30.
    ASSERT_EQ(labels.lbound(0), 10);
    ASSERT_EQ(labels.lbound(1), 30);
    // This is the mask's corner, outside the disc; row 35, column 60 below is its centre, 25 rows
    // and 30 columns further on.
    EXPECT_EQ(labels(10, 30), -1);
    EXPECT_GE(labels(35, 60), 0);
}

} // namespace
