/*
 * Checks the segmentation stages one by one and then as a whole: band and channel hand-out, node
 * histograms, mode lists, smoothness levels, edge scale and watershed labels. Feature keys come
 * from seeded generators, go into a Seg with default parameters, and a test then adjusts
 * `requested` before it runs one stage or `segment`. Expected values are either worked by hand or
 * rebuilt by slow loops that apply the rule pixel by pixel. Reruns are detected by poisoning
 * stored results and seeing which get overwritten, and whole runs are compared through a Digest.
 * What a rerun skips depends on `computed`, which `segment` fills and some tests set by hand.
 */
#include "analysis/Segmentation.h"

#include "core/ProcessorCount.h"
#include "zvtest/AnalysisTestSupport.h"
#include "zvtest/ProgressRecorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace classification;
using Seg = Segmentation<6, 0>;
using tamrel::IntBox;

namespace {

using CancellingUI = zvtest::CancelAtReport;

using ThreadCount = zorvec::platform::ScopedProcessorCount;

/** Feature keys of a photograph-like picture with the texture window off:
 *  both envelopes hold the component value. Shaded discs and bars on a
 *  graded background, with noise. */
FeatureArray syntheticFeatures(int rows, int cols, unsigned seed, int row0 = 0, int col0 = 0) {
    // The generator is seeded and drawn from in a fixed order, so equal arguments give equal
    // pictures on every run. Adding or moving a draw changes all pictures that follow from it.
    std::mt19937 rng(seed);
    // The origin moves the index range alone. Values are computed from r and c counted from 0, so
    // the same seed at another origin gives the same picture.
    FeatureArray f(blitz::Range(row0, row0 + rows - 1), blitz::Range(col0, col0 + cols - 1));
    struct Disc {
        float r, c, radius;
        int colour[3];
    };
    std::vector<Disc> discs;
    // A radius is rows / 8 plus up to rows / 4: 40 rows give 5 to 15. With 2 rows it is 0, and the
    // strict comparison below then covers no pixel, so tiny pictures keep just the graded
    // background and the noise.
    for (int i = 0; i < 6; ++i)
        discs.push_back(
            Disc{static_cast<float>(rng() % rows),
                 static_cast<float>(rng() % cols),
                 static_cast<float>(rows / 8 + rng() % (rows / 4 + 1)),
                 {static_cast<int>(rng() % 256), static_cast<int>(rng() % 256), static_cast<int>(rng() % 256)}});
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            // The first two values rise from 40 and 60 to just under 160 down the rows and across
            // the columns; the third is flat.
            int v[3] = {40 + 120 * r / rows, 60 + 100 * c / cols, 90};
            // Discs are painted in list order, so a later disc hides an earlier one where they
            // overlap. The term dr / 4 shades a disc from top to bottom, which spreads its values
            // over several histogram bins.
            for (const Disc& d : discs) {
                const float dr = static_cast<float>(r) - d.r, dc = static_cast<float>(c) - d.c;
                if (dr * dr + dc * dc < d.radius * d.radius)
                    for (int k = 0; k < 3; ++k) v[k] = d.colour[k] + static_cast<int>(dr) / 4;
            }
            // Bars are 16 columns wide and repeat after 80: columns 32 to 47, then 112 to 127.
            // Pictures of 32 columns or fewer have none.
            if ((c / 16) % 5 == 2)
                for (int k = 0; k < 3; ++k) v[k] = 230 - v[k] / 3;
            FeatureKey key;
            for (int k = 0; k < 3; ++k) {
                // Noise lies between -4 and 4. The clamp is needed because shading can push a disc
                // colour outside 0 to 255, where the cast to a byte would wrap round. The index 2
                // - k stores the three values in reverse order.
                const int noisy = std::clamp(v[2 - k] + static_cast<int>(rng() % 9) - 4, 0, 255);
                key[k] = static_cast<unsigned char>(noisy);
                // Channels k and k + 3 share one noisy value, so the two halves of a key are equal
                // and their histograms are built from the same data.
                key[k + 3] = static_cast<unsigned char>(noisy);
            }
            f(row0 + r, col0 + c) = key;
        }
    return f;
}

// The six channels hold six different values, v to v + 5, so a mix-up of channels shows although
// the picture is flat. Above v = 250 the last ones wrap round to small values.
FeatureArray constantFeatures(int rows, int cols, unsigned char v) {
    FeatureArray f(rows, cols);
    FeatureKey k;
    for (int i = 0; i < 6; ++i) k[i] = static_cast<unsigned char>(v + i);
    // Assigning a single key to a blitz array fills all its elements.
    f = k;
    return f;
}

/** The starting parameters of a session's segmentation. */
void setDefaults(Seg& s) { zvtest::setSegmentationDefaults(s.requested); }

// Nothing is computed yet on return: the caller can still change `requested`, then has to run
// `segment` or a single stage before reading results.
std::unique_ptr<Seg> makeSegmentation(const FeatureArray& f) {
    auto s = std::make_unique<Seg>();
    setDefaults(*s);
    s->setFeatureKeys(f);
    return s;
}

/** Everything a run leaves: node histograms, modes, levels, labels. */
struct Digest {
    // Six header numbers and then the counts for one histogram after another, without separators.
    // The vectors can be compared because both sides are written in the same order.
    std::vector<int> histograms;
    std::vector<int> modes;
    std::vector<unsigned char> levels;
    std::vector<int> labels;
    int labelCount = 0;
    // Compared exactly like the rest, so two runs have to do their float arithmetic in the same
    // order to be equal.
    float levelScale = 0;
    bool operator==(const Digest&) const = default;
};

// Works from the arrays' own bounds, as the node grid and the images follow the work box and need
// not begin at 0. Call it after a finished run.
Digest digestOf(const Seg& s) {
    Digest d;
    for (int i = s.nodes.lbound(0); i <= s.nodes.ubound(0); ++i)
        for (int j = s.nodes.lbound(1); j <= s.nodes.ubound(1); ++j)
            for (const Histogram1D& h : s.nodes(i, j).channel) {
                // The range and shift go in along with the counts, because equal counts over
                // different ranges are different histograms. The three mode indices tie a node to
                // its part of the channel's mode list.
                d.histograms.insert(d.histograms.end(), {h.shift, h.low, h.high, h.firstMode, h.endMode, h.bestMode});
                d.histograms.insert(d.histograms.end(), h.counts, h.counts + h.binCount());
            }
    // The `histogram` pointer of a mode is left out on purpose: it is an address inside one Seg
    // and would make digests of two equal objects differ.
    for (const auto& list : s.modes)
        for (const HistogramMode& m : list)
            d.modes.insert(d.modes.end(),
                           {m.peakBin, m.peakCount, m.damHeight, m.peakDistance, m.valleyCount, m.valleyBin});
    // Reads the whole level image with its margin, not the view of the work box, so that errors in
    // the margin count as well.
    for (int i = s.levelImage.lbound(0); i <= s.levelImage.ubound(0); ++i)
        for (int j = s.levelImage.lbound(1); j <= s.levelImage.ubound(1); ++j)
            for (int k = 0; k < 3; ++k) d.levels.push_back(s.levelImage(i, j)[k]);
    for (int i = s.labels.lbound(0); i <= s.labels.ubound(0); ++i)
        for (int j = s.labels.lbound(1); j <= s.labels.ubound(1); ++j) d.labels.push_back(s.labels(i, j));
    d.labelCount = s.labelCount;
    d.levelScale = s.levelScale;
    return d;
}

// A null receiver gives a run without reports; most tests use that. The bounds let a test check
// that a stage stays inside its share of the progress.
ProgressRange rangeOver(tamrel::utility::IiUI* ui, float from = 0.0f, float to = 1.0f) {
    ProgressRange r;
    r.receiver = ui;
    r.from = from;
    r.to = to;
    return r;
}

std::vector<int> counts(const Histogram1D& h) { return std::vector<int>(h.counts, h.counts + h.binCount()); }

} // namespace

// ---------------------------------------------------------------------------
// The record

TEST(SegmentationRecord, NewObject) {
    // A new object has nothing computed: unset parameters in all slots, a one-pixel box at the
    // origin, and -1 for a label count that no watershed has set.
    Seg s;
    EXPECT_EQ(s.requested, ChannelParameters::unset());
    for (const auto& c : s.computed) EXPECT_EQ(c, ChannelParameters::unset());
    for (unsigned char e : s.channelEnabled) EXPECT_EQ(e, 1);
    EXPECT_EQ(s.workBox, IntBox::fromBounds(0, 0, 0, 0));
    EXPECT_EQ(s.labelCount, -1);
    // This histogram of one bin with count 1 belongs to the object and backs the first record of
    // the mode lists.
    EXPECT_EQ(s.unitHistogram.binCount(), 1);
    EXPECT_EQ(s.unitHistogram.at(0), 1);
    // Starting a list puts one sentinel record at index 0, so the modes of real nodes begin at
    // index 1.
    s.startModeList(3);
    ASSERT_EQ(s.modes[3].size(), 1u);
    const HistogramMode& m = s.modes[3][0];
    EXPECT_EQ(m.peakBin, 0);
    EXPECT_EQ(m.peakCount, 1);
    // 256 lies one past the largest byte value, so no bin of a byte histogram can reach this
    // valley. The last mode of a node is closed in the same way.
    EXPECT_EQ(m.valleyBin, 256);
    EXPECT_EQ(m.valleyCount, 0);
    // The record points into s itself, so it is valid no longer than s is.
    EXPECT_EQ(m.histogram, &s.unitHistogram);
}

TEST(SegmentationRecord, BandQueueHandsOutOverlappingBands) {
    BandQueue q;
    zvtest::ProgressRecorder ui;
    // Both corners belong to the box: rows 0 to 200, columns 3 to 50. Bands therefore end and
    // begin on the same row, such as 64, since a band's rows stand for the steps between them.
    q.reset(IntBox::Point(0, 3), IntBox::Point(200, 50), &ui, 0.0f, 1.0f, 0.0f);
    const IntBox expect[] = {IntBox::fromBounds(0, 3, 64, 50), IntBox::fromBounds(64, 3, 128, 50),
                             IntBox::fromBounds(128, 3, 192, 50), IntBox::fromBounds(192, 3, 200, 50)};
    for (const IntBox& b : expect) EXPECT_EQ(q.next(), b);
    // An exhausted queue answers with a box whose upper corner lies below its lower one. It sends
    // no report with it, which is why four reports remain after five calls.
    EXPECT_EQ(q.next(), IntBox::fromBounds(0, 0, -1, -1));
    ASSERT_EQ(ui.reports.size(), 4u);
    // A report goes out with the band and tells how far the rows before it reach: 0 / 200, 64 /
    // 200, 128 / 200 and 192 / 200.
    const float fractions[] = {0.0f, 0.32f, 0.64f, 0.96f};
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(ui.reports[static_cast<std::size_t>(i)], fractions[i]);

    // The first and last row coincide here, so the usual quotient of start over height would be 0
    // / 0. The queue has to give out the single row and report the end instead.
    q.reset(IntBox::Point(5, 0), IntBox::Point(5, 9), &ui, 0.0f, 1.0f, 0.0f);
    ui.reports.clear();
    EXPECT_EQ(q.next(), IntBox::fromBounds(5, 0, 5, 9));
    EXPECT_FLOAT_EQ(ui.reports.at(0), 1.0f) << "a one-row box counts as done";
}

TEST(SegmentationRecord, ChannelHandOutCountsDownInSixthsOfItsRange) {
    Seg s;
    zvtest::ProgressRecorder ui;
    s.channelProgress = rangeOver(&ui, 0.3f, 0.9f);
    // Channels count down from this value, so 5 means that all six are still to go.
    s.channelCounter = 5;
    std::vector<int> handedOut;
    // Two calls more than there are channels, to show that an exhausted hand-out keeps answering
    // -1 and does not count below -1.
    for (int k = 0; k < 8; ++k) handedOut.push_back(s.nextChannel());
    EXPECT_EQ(handedOut, (std::vector<int>{5, 4, 3, 2, 1, 0, -1, -1}));
    EXPECT_EQ(s.channelCounter, -1);
    // 1/6 .. 6/6 as the channels go out, then the end again at every hand-out
    // that finds none left.
    ASSERT_EQ(ui.reports.size(), 8u);
    for (int k = 0; k < 8; ++k) {
        // With the range 0.3 to 0.9 the first hand-out reports 0.4 and the sixth 0.9; the seventh
        // and eighth stay at 0.9.
        EXPECT_FLOAT_EQ(ui.reports[static_cast<std::size_t>(k)],
                        0.3f + 0.6f * static_cast<float>(std::min(k + 1, 6)) / 6)
            << "hand-out " << k;
        EXPECT_EQ(ui.texts[static_cast<std::size_t>(k)], "");
    }

    // A raised flag stops the hand-out at once: nothing goes out, nothing is
    // reported, the counter stays.
    for (const bool cancelled : {true, false}) {
        // A fresh object for each flag, so the cancelled and the failed flag are shown to close
        // the hand-out independently.
        Seg flagged;
        zvtest::ProgressRecorder quiet;
        flagged.channelProgress = rangeOver(&quiet);
        flagged.channelCounter = 5;
        if (cancelled)
            flagged.setHistogramsCancelled();
        else
            flagged.setHistogramsFailed();
        EXPECT_EQ(flagged.nextChannel(), -1);
        EXPECT_EQ(flagged.channelCounter, 5);
        EXPECT_TRUE(quiet.reports.empty());
    }

    // The result is collected over all channels: false must leave an earlier true in place,
    // because one rebuilt channel obliges the later stages to run.
    s.histogramsChanged = false;
    s.recordChannelResult(false);
    EXPECT_FALSE(s.histogramsChanged);
    s.recordChannelResult(true);
    s.recordChannelResult(false);
    EXPECT_TRUE(s.histogramsChanged) << "one recomputed channel makes the stage a change";
}

TEST(SegmentationRecord, GridSampleLocatesBetweenNodes) {
    // Node n is centred on its block of pixels. At 8 pixels per node the position in nodes is u =
    // (p + 0.5) / 8 - 0.5, so p = 3.5 falls on node 0 and p = 11.5 on node 1.
    GridSample g;
    g.scale = 1.0f / 8;
    g.lowestNode[0] = 0;
    g.highestNode[0] = 4;
    struct Case {
        float p;
        int n0, n1;
        // The share of the lower node; the upper node takes 1 - w0. At p = 0, u is -0.4375, which
        // lies between nodes -1 and 0 with share 0.4375 for the lower. Both indices are then
        // clamped to 0, so the shares still add up to 1 on one node.
        float w0;
    };
    const Case cases[] = {
        {3.5f, 0, 1, 1.0f},     // u = 0
        {11.5f, 1, 2, 1.0f},    // u = 1
        {7.5f, 0, 1, 0.5f},     // half way
        {0.0f, 0, 0, 0.4375f},  // u < 0: both nodes clamp to the first, weight kept
        {39.0f, 4, 4, 0.5625f}, // beyond the last node
    };
    for (const Case& c : cases) {
        // Axis 0 alone is set up and located here; the two axes are handled by separate calls.
        g.locate(0, c.p);
        EXPECT_EQ(g.node0[0], c.n0) << c.p;
        EXPECT_EQ(g.node1[0], c.n1) << c.p;
        EXPECT_FLOAT_EQ(g.weight0[0], c.w0) << c.p;
    }
}

// ---------------------------------------------------------------------------
// Modes

TEST(SegmentationModes, PeakValleyPeak) {
    HistogramStore store(1, 8);
    Histogram1D h;
    h.bind(store.slot(0), 8);
    // Fixes the range 0 to 2, and with it the number of bins, before any count is written.
    computeLevelShift(h, 0, 2, 8, 0);
    h.counts[0] = 10;
    h.counts[1] = 2;
    h.counts[2] = 10;
    ModeList list(1); // a record before, as the sentinel would be
    // Mode indices count from the start of the channel's list, not of the node. The record already
    // present makes this node begin at 1.
    h.firstMode = 1;
    findHistogramModes(h, 1.1f, list);
    h.endMode = static_cast<int>(list.size());
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].peakBin, 0);
    EXPECT_EQ(list[1].valleyBin, 1);
    EXPECT_EQ(list[2].peakBin, 2);
    EXPECT_EQ(list[2].valleyBin, -1);
    // findHistogramModes gives positions of peaks and valleys. The caller fills in the counts and
    // replaces the -1 of the last valley by 256, and this must be done before measureValleys,
    // which compares those counts.
    for (std::size_t i = 1; i < 3; ++i) list[i].peakCount = h.at(list[i].peakBin);
    list[1].valleyCount = 2;
    list[2].valleyBin = 256;
    measureValleys(h, list);
    // The dam is the lower of the peaks on the two sides of the valley, here min(10, 10), and the
    // distance runs from bin 0 to bin 2.
    EXPECT_EQ(list[1].damHeight, 10);
    EXPECT_EQ(list[1].peakDistance, 2);
    // An index into the list, so the first mode of this node is 1, not 0.
    EXPECT_EQ(h.bestMode, 1);
}

TEST(SegmentationModes, ShallowDipsStayOneMode) {
    HistogramStore store(1, 8);
    Histogram1D h;
    h.bind(store.slot(0), 8);
    computeLevelShift(h, 0, 4, 8, 0);
    // The limit is 20 / 1.1, about 18.2. The dip to 19 stays above it, and 15 falls below it but
    // nothing rises again afterwards, so neither splits the histogram.
    const int v[] = {10, 20, 19, 20, 15}; // never below peak / 1.1 with a later rise above 1.1 x valley
    for (int i = 0; i < 5; ++i) h.counts[i] = v[i];
    ModeList list;
    h.firstMode = 0;
    findHistogramModes(h, 1.1f, list);
    h.endMode = static_cast<int>(list.size());
    ASSERT_EQ(list.size(), 1u);
    // Bins 1 and 3 both hold 20; the earlier one stays the peak.
    EXPECT_EQ(list[0].peakBin, 1);
    measureValleys(h, list);
    // A single mode has no valley between two peaks, which is marked by -1.
    EXPECT_EQ(h.bestMode, -1);
}

TEST(SegmentationModes, BestValleyAndDams) {
    // Peaks 50, 30, 80 with valleys 5 and 10: the first valley's right side
    // climbs past 30 to 80, so its dam is min(50, 80); the second valley's
    // left side stops at once (5 < 10), so its dam is min(30, 80). The
    // quotient 50 / 5 beats 30 / 10.
    HistogramStore store(1, 16);
    Histogram1D h;
    h.bind(store.slot(0), 16);
    computeLevelShift(h, 0, 6, 8, 0);
    // The two trailing ones belong to the slope of the last peak and must not open a fourth mode.
    const int v[] = {50, 5, 30, 10, 80, 1, 1};
    for (int i = 0; i < 7; ++i) h.counts[i] = v[i];
    ModeList list;
    h.firstMode = 0;
    findHistogramModes(h, 1.1f, list);
    h.endMode = static_cast<int>(list.size());
    ASSERT_EQ(list.size(), 3u);
    for (auto& m : list) {
        m.peakCount = h.at(m.peakBin);
        // -1 marks a mode with no valley on its right, which is the last one. It gets the same
        // closing values as the sentinel, so nothing reads a count at bin -1.
        if (m.valleyBin == -1) {
            m.valleyBin = 256;
            m.valleyCount = 0;
        } else {
            m.valleyCount = h.at(m.valleyBin);
        }
    }
    measureValleys(h, list);
    EXPECT_EQ(list[0].damHeight, 50);
    // The distance goes with the peaks that form the dam: from bin 0 to the 80 at bin 4, past the
    // 30 at bin 2.
    EXPECT_EQ(list[0].peakDistance, 4);
    EXPECT_EQ(list[1].damHeight, 30);
    EXPECT_EQ(list[1].peakDistance, 2);
    EXPECT_EQ(h.bestMode, 0);
}

TEST(SegmentationModes, ListsOfManyNodesMatchOnePassInNodeOrder) {
    // Enough nodes for the stage to split them into several bands: every
    // channel's list must still be the sentinel, then each node's modes in
    // node order, with valleys and dams as one pass over the nodes gives them.
    const FeatureArray f = syntheticFeatures(150, 230, 31);
    for (int threads : {1, 8}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ThreadCount t(threads);
        auto s = makeSegmentation(f);
        // At resolution 1 the grid has about one node per pixel, 150 x 230 = 34500, which is what
        // makes the stage share the nodes among several bands.
        s->requested.resolution = 1;
        s->segment(rangeOver(nullptr));
        ASSERT_GT(s->nodes.numElements(), 30000);
        for (int c = 0; c < 6; ++c) {
            // The expected list begins with a sentinel built by hand, so its indices agree with
            // those of the stage.
            ModeList want(1);
            want[0].peakBin = 0;
            want[0].peakCount = 1;
            want[0].valleyBin = 256;
            want[0].valleyCount = 0;
            // The recomputed mode indices go into copies, so that the stage's own indices remain
            // for the comparison at the end.
            std::vector<Histogram1D> copies;
            // Maps a mode's index to the histogram it came from. The first entry is a placeholder
            // for the sentinel, which belongs to no node.
            std::vector<std::size_t> owner(1, 0);
            std::vector<const Histogram1D*> real;
            for (int i = s->nodes.lbound(0); i <= s->nodes.ubound(0); ++i)
                for (int j = s->nodes.lbound(1); j <= s->nodes.ubound(1); ++j) {
                    Histogram1D h = s->nodes(i, j).channel[c];
                    // Taken before the search appends to the list and `endMode` after it, which
                    // makes a half-open range: a node with two modes starting at 7 gets 7 and 9.
                    h.firstMode = static_cast<int>(want.size());
                    findHistogramModes(h, s->requested.featureTol, want);
                    h.endMode = static_cast<int>(want.size());
                    for (std::size_t k = static_cast<std::size_t>(h.firstMode); k < want.size(); ++k) {
                        want[k].peakCount = h.at(want[k].peakBin);
                        owner.push_back(copies.size());
                    }
                    copies.push_back(h);
                    real.push_back(&s->nodes(i, j).channel[c]);
                }
            // Starts behind the sentinel, whose values are already final.
            for (std::size_t k = 1; k < want.size(); ++k) {
                HistogramMode& m = want[k];
                if (m.valleyBin == -1) {
                    m.valleyBin = 256;
                    m.valleyCount = 0;
                } else if (copies[owner[k]].hasBin(m.valleyBin)) {
                    m.valleyCount = copies[owner[k]].at(m.valleyBin);
                }
            }
            // A second pass over the nodes, because dams and best valleys need the counts filled
            // in above.
            for (Histogram1D& h : copies) measureValleys(h, want);

            const ModeList& got = s->modes[c];
            // The sizes have to agree before the loop below may index both lists together.
            ASSERT_EQ(got.size(), want.size()) << "channel " << c;
            for (std::size_t k = 0; k < want.size(); ++k) {
                const HistogramMode& a = got[k];
                const HistogramMode& b = want[k];
                ASSERT_TRUE(a.peakBin == b.peakBin && a.peakCount == b.peakCount && a.damHeight == b.damHeight &&
                            a.peakDistance == b.peakDistance && a.valleyCount == b.valleyCount &&
                            a.valleyBin == b.valleyBin)
                    << "channel " << c << ", mode " << k;
                // The sentinel's pointer leads to the object's own unit histogram, so only modes
                // of nodes can be traced to a node here.
                if (k > 0) {
                    ASSERT_EQ(a.histogram, real[owner[k]]) << "channel " << c << ", mode " << k;
                }
            }
            for (std::size_t n = 0; n < copies.size(); ++n)
                ASSERT_TRUE(real[n]->firstMode == copies[n].firstMode && real[n]->endMode == copies[n].endMode &&
                            real[n]->bestMode == copies[n].bestMode)
                    << "channel " << c << ", node " << n;
        }
    }
}

// ---------------------------------------------------------------------------
// Gradient updater

TEST(SegmentationGradients, NodeSmoothnessFollowsTheCrossedValleys) {
    // The mode lists and the single node are set by hand, so no picture and no earlier stage
    // influences the result.
    Seg s;
    s.nodes.resize(1, 1);
    for (int c = 0; c < 6; ++c) {
        s.startModeList(c);
        // Appends to the current channel's list, behind the sentinel that startModeList placed
        // there. The argument order is peak, valley, then dam.
        auto add = [&](int peakBin, int peakCount, int valleyBin, int valleyCount, int dam) {
            HistogramMode m;
            m.peakBin = peakBin;
            m.peakCount = peakCount;
            m.valleyBin = valleyBin;
            m.valleyCount = valleyCount;
            m.damHeight = dam;
            s.modes[c].push_back(m);
        };
        add(2, 10, 5, 2, 8);
        add(7, 20, 9, 0, 20); // an empty valley
        add(12, 5, 256, 0, 0);
        Histogram1D& h = s.nodes(0, 0).channel[c];
        // The three modes sit at indices 1 to 3, and the end index is one past the last.
        h.firstMode = 1;
        h.endMode = 4;
        h.shift = 0;
    }
    struct Case {
        // The values y and z stand for the counts behind the first and second result. Without a
        // crossed valley both are the peak count of the mode that holds the interval. With one, y
        // is the dam and z the count of the lowest valley crossed.
        int lo, hi, y, z;
    };
    const Case cases[] = {
        {3, 3, 10, 10},                 // inside the first mode
        {3, 8, 8, 2},                   // crosses the first valley
        {3, 12, 20, 1},                 // crosses both: the empty valley wins, counted as 1
        {6, 6, 20, 20}, {10, 11, 5, 5}, // last mode
    };
    for (const Case& c : cases) {
        int lo[6], hi[6];
        // All six channels get the same interval, so the expected sum is six equal terms.
        std::fill(lo, lo + 6, c.lo);
        std::fill(hi, hi + 6, c.hi);
        float s0 = 0, s1 = 0;
        GradientUpdater<6, 0>::nodeSmoothness(s, s.nodes(0, 0), lo, hi, s0, s1);
        const float y = static_cast<float>(c.y), z = static_cast<float>(c.z);
        float e0 = 0, e1 = 0;
        for (int k = 0; k < 6; ++k) {
            // Six terms of 1 / count squared. For the interval 3 to 8 the dam 8 gives 6 / 64 and
            // the valley 2 gives 6 / 4, so a deeper valley raises the second sum.
            e0 = e0 + 1.0f / (y * y);
            e1 = e1 + 1.0f / (z * z);
        }
        EXPECT_FLOAT_EQ(s0, e0) << c.lo << ".." << c.hi;
        EXPECT_FLOAT_EQ(s1, e1) << c.lo << ".." << c.hi;
        // Counting an empty valley as 1 is what keeps this finite; dividing by its real count of 0
        // would give infinity.
        EXPECT_TRUE(std::isfinite(s1));
    }
    // A shift halves the values before the bins are compared.
    for (int c = 0; c < 6; ++c) s.nodes(0, 0).channel[c].shift = 1;
    int lo[6], hi[6];
    std::fill(lo, lo + 6, 6);
    std::fill(hi, hi + 6, 16); // bins 3 .. 8: crosses the first valley only
    float s0, s1;
    GradientUpdater<6, 0>::nodeSmoothness(s, s.nodes(0, 0), lo, hi, s0, s1);
    // The valley at bin 5 has count 2, so the six channels give 6 x 1 / 4. Comparing the unshifted
    // values 6 and 16 with the bins would have crossed the valley at 9 instead.
    EXPECT_FLOAT_EQ(s1, 6.0f / 4.0f);
}

TEST(SegmentationGradients, ConstantImageIsUniformlySmooth) {
    auto s = makeSegmentation(constantFeatures(40, 50, 100));
    s->segment(rangeOver(nullptr));
    // One bin per histogram: one mode, no best valley.
    for (int i = s->nodes.lbound(0); i <= s->nodes.ubound(0); ++i)
        for (int j = s->nodes.lbound(1); j <= s->nodes.ubound(1); ++j)
            for (const Histogram1D& h : s->nodes(i, j).channel) {
                EXPECT_EQ(h.binCount(), 1);
                EXPECT_EQ(h.endMode - h.firstMode, 1);
                EXPECT_EQ(h.bestMode, -1);
            }
    // No best mode anywhere: every node has the upper edge scale hi, which
    // comes out near four times the in-focus edge width: 196608 / 169 / 145.54.
    const int W = 3 * 8, lo = 2 * W * 1024, hi = std::min(4 * lo, W * 255 * 1024);
    // 24 x 1024 times the factor is about 168.9, rounded up to 169. Integer division then gives
    // 196608 / 169 = 1163, and 1163 / 145.54 is about 7.99, which rounds to 8.
    const int K = static_cast<int>(std::ceil(static_cast<float>(W * 1024) * 0.0068709636f));
    const int expectScale = static_cast<int>(static_cast<float>(hi / K) / 145.54f + 0.5f);
    // Pins the arithmetic above, so a slip in the test's own formula does not pass as an expected
    // value.
    EXPECT_EQ(expectScale, 8);
    for (int i = s->levelImage.lbound(0); i <= s->levelImage.ubound(0); ++i)
        for (int j = s->levelImage.lbound(1); j <= s->levelImage.ubound(1); ++j) {
            // Byte 0 is the largest level of the cells around a pixel and byte 1 the smallest, so
            // this order holds at all pixels.
            EXPECT_GE(s->levelImage(i, j)[0], s->levelImage(i, j)[1]);
            EXPECT_EQ(s->levelImage(i, j)[2], expectScale);
        }
    // The accessor has to agree with byte 2 of the level image.
    EXPECT_EQ(s->edgeScale(5, 7), expectScale);
}

TEST(SegmentationGradients, EdgesAreLessSmoothThanFlatAreas) {
    // Two flat halves: cells across the boundary cross a deep valley.
    FeatureArray f(32, 48);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 48; ++c) {
            FeatureKey k;
            // The step lies between columns 23 and 24, so the cell that starts at column 23 spans
            // both values.
            const unsigned char v = c < 24 ? 40 : 200;
            for (int i = 0; i < 6; ++i) k[i] = v;
            f(r, c) = k;
        }
    auto s = makeSegmentation(f);
    s->segment(rangeOver(nullptr));
    // A pixel takes its levels from the cells to its left and right. Columns 23 and 24 both touch
    // the cell that crosses the step, while columns 5 and 40 see flat cells.
    EXPECT_LT(s->levelView(10, 23)[1], s->levelView(10, 5)[1]);
    EXPECT_LT(s->levelView(10, 24)[1], s->levelView(10, 40)[1]);
    EXPECT_LE(s->levelView(10, 23)[1], s->levelView(10, 23)[0]);
    // Region 0 of the margin is counted as well, so two separate halves make at least 3.
    EXPECT_GE(s->labelCount, 3);
    EXPECT_NE(s->labelView(10, 5), s->labelView(10, 40));
}

TEST(SegmentationGradients, TwoByTwoWorkBoxGivesZeroLevels) {
    // Two rows and two columns leave one cell, so no pixel has cells on all four sides to take
    // levels from.
    auto s = makeSegmentation(syntheticFeatures(2, 2, 1));
    s->segment(rangeOver(nullptr));
    // The level image is two pixels larger than the work box on each side: 0 to 1 becomes -2 to 3.
    EXPECT_EQ(IntBox::domainOf(s->levelImage), IntBox::fromBounds(-2, -2, 3, 3));
    for (int i = -2; i <= 3; ++i)
        for (int j = -2; j <= 3; ++j) {
            EXPECT_EQ(s->levelImage(i, j)[0], 0);
            EXPECT_EQ(s->levelImage(i, j)[1], 0);
        }
}

TEST(SegmentationGradients, TinyFeatureImagesGiveZeroLevelsAndUnitScale) {
    // One row or one column has no 2 x 2 cell at all, so the stage has no level range to scale by.
    for (auto [rows, cols] : {std::pair{1, 9}, std::pair{7, 1}, std::pair{1, 1}}) {
        auto s = makeSegmentation(syntheticFeatures(rows, cols, 2));
        // A stale value, so that the check below shows the stage writing 1 and not just leaving
        // the initial value.
        s->levelScale = 3.0f;
        EXPECT_NO_THROW(s->segment(rangeOver(nullptr)));
        EXPECT_FLOAT_EQ(s->levelScale, 1.0f);
        for (int i = s->levelImage.lbound(0); i <= s->levelImage.ubound(0); ++i)
            for (int j = s->levelImage.lbound(1); j <= s->levelImage.ubound(1); ++j)
                EXPECT_EQ(s->levelImage(i, j)[0], 0);
    }
}

TEST(SegmentationGradients, LevelsMatchAPlainPerCellEvaluation) {
    // The stage evaluates cells from tables prepared per node; a plain
    // evaluation of every cell with nodeSmoothness must give the same bytes.
    for (int form : {0, 2}) {
        // The origin at row 4, column 9 makes the first node row and column partial and exposes
        // any index that assumes 0.
        auto s = makeSegmentation(syntheticFeatures(70, 90, 21, 4, 9));
        s->requested.interpolation = form;
        s->segment(rangeOver(nullptr));
        const IntBox wb = s->workBox;
        const IntBox nb = IntBox::domainOf(s->nodes);
        // A cell spans a pixel and its lower and right neighbours, so there is one row and one
        // column of cells less than of pixels.
        const IntBox cells = IntBox::fromBounds(wb.lower[0], wb.lower[1], wb.upper[0] - 1, wb.upper[1] - 1);
        const int res = s->requested.resolution;
        GridSample g;
        g.scale = 1.0f / static_cast<float>(res);
        g.lowestNode[0] = nb.lower[0];
        g.lowestNode[1] = nb.lower[1];
        g.highestNode[0] = nb.upper[0];
        g.highestNode[1] = nb.upper[1];
        // A cell's centre lies half a pixel beyond its first pixel, which at resolution 8 takes
        // 0.0625 from the weight of the lower node. Weights of whole pixels run from 1/16 to 15/16
        // in steps of 1/8, so the corrected weight does not fall below 0 and the same two nodes
        // serve.
        const float offset = 0.5f / static_cast<float>(res);
        blitz::Array<float, 2> g0(cells.domain().lbound(), cells.domain().ubound() - cells.domain().lbound() + 1);
        blitz::Array<float, 2> g1(g0.lbound(), g0.extent());
        // Begins with the extremes of float the wrong way round, so that the first cell sets both
        // limits.
        float low = 3.40282347e+38f, high = -3.40282347e+38f;
        for (int r = cells.lower[0]; r <= cells.upper[0]; ++r)
            for (int c = cells.lower[1]; c <= cells.upper[1]; ++c) {
                g.locate(0, static_cast<float>(r));
                g.locate(1, static_cast<float>(c));
                const float fy = g.weight0[0] - offset, fx = g.weight0[1] - offset;
                int lo[6], hi[6];
                for (int k = 0; k < 6; ++k) {
                    // The interval of a cell in one channel runs from the smallest to the largest
                    // of its four corner values.
                    const int v[4] = {s->features(r, c)[k], s->features(r + 1, c)[k], s->features(r, c + 1)[k],
                                      s->features(r + 1, c + 1)[k]};
                    lo[k] = *std::min_element(v, v + 4);
                    hi[k] = *std::max_element(v, v + 4);
                }
                float A[2], B[2], C[2], D[2];
                // The four nodes around the cell: A and B share the upper row, A and C the left
                // column. The blend below depends on this assignment.
                GradientUpdater<6, 0>::nodeSmoothness(*s, s->nodes(g.node0[0], g.node0[1]), lo, hi, A[0], A[1]);
                GradientUpdater<6, 0>::nodeSmoothness(*s, s->nodes(g.node0[0], g.node1[1]), lo, hi, B[0], B[1]);
                GradientUpdater<6, 0>::nodeSmoothness(*s, s->nodes(g.node1[0], g.node0[1]), lo, hi, C[0], C[1]);
                GradientUpdater<6, 0>::nodeSmoothness(*s, s->nodes(g.node1[0], g.node1[1]), lo, hi, D[0], D[1]);
                float out[2];
                // Logarithms are blended, not the sums themselves. The factor -0.5 undoes the
                // square, so a larger level means smoother: six channels with count 10 sum to
                // 0.06, which gives about 1.41, the logarithm of 10 / sqrt(6).
                for (int i = 0; i < 2; ++i)
                    out[i] = -0.5f * (fy * (fx * std::log(A[i]) + (1.0f - fx) * std::log(B[i])) +
                                      (1.0f - fy) * (fx * std::log(C[i]) + (1.0f - fx) * std::log(D[i])));
                g0(r, c) = out[0];
                g1(r, c) = out[1];
                // The second result is built from valleys and is the lower level, the first from
                // peaks and dams and is the higher one. One limit from each therefore covers both.
                low = std::min(low, out[1]);
                high = std::max(high, out[0]);
            }
        // The top level maps to 255.99, and with the 0.005 added below it becomes 255.995, which
        // truncates to 255. A factor of 256 would overflow the byte. With all levels equal the
        // division is avoided and the scale is 1.
        const float scale = high == low ? 1.0f : 255.99f / (high - low);
        // An exact comparison of floats: reordering the arithmetic in the stage or in this test
        // can break it.
        EXPECT_EQ(s->levelScale, scale);
        auto quantise = [&](float v) { return static_cast<int>((v - low) * scale + 0.005f); };
        for (int r = wb.lower[0] - 2; r <= wb.upper[0] + 2; ++r)
            for (int c = wb.lower[1] - 2; c <= wb.upper[1] + 2; ++c) {
                // A pixel needs the cells at its own row and at the row above. Box rows 4 to 73
                // have cells 4 to 72, so row 4 is read as 5 and rows 73 to 75 as 72. Border and
                // margin thus repeat the nearest pixel with complete cells.
                const int pr = std::clamp(r, cells.lower[0] + 1, cells.upper[0]);
                const int pc = std::clamp(c, cells.lower[1] + 1, cells.upper[1]);
                // Start values for a maximum and a minimum over the four cells around the pixel.
                int up = 0, down = 255;
                for (int dr = -1; dr <= 0; ++dr)
                    for (int dc = -1; dc <= 0; ++dc) {
                        up = std::max(up, quantise(g0(pr + dr, pc + dc)));
                        down = std::min(down, quantise(g1(pr + dr, pc + dc)));
                    }
                ASSERT_EQ(s->levelImage(r, c)[0], up) << "form " << form << " at " << r << "," << c;
                ASSERT_EQ(s->levelImage(r, c)[1], down) << "form " << form << " at " << r << "," << c;
            }
    }
}

TEST(SegmentationGradients, EdgeScaleMatchesAPlainEvaluation) {
    // Node values from the best valleys, bilinear pixels, the chamfer passes
    // relaxed neighbour by neighbour: the stage's byte 2 must agree.
    for (int width : {1, 2, 5}) {
        auto s = makeSegmentation(syntheticFeatures(66, 83, 22, 2, 3));
        // The width sets the lower limit of the node scale and through it the upper one: width 1
        // gives 24576 and 98304.
        s->requested.inFocusEdgeWidth = width;
        s->segment(rangeOver(nullptr));
        const IntBox wb = s->workBox;
        const IntBox nb = IntBox::domainOf(s->nodes);
        const int res = 8, W = 3 * res, E = width;
        // The upper limit is four times the lower, capped by the full range of byte values.
        const int lo = E * W * 1024, hi = std::min(4 * lo, W * 255 * 1024);
        blitz::Array<int, 2> T(nb.lower, IntBox::domainOf(s->nodes).upper - nb.lower + 1);
        bool lowered = false;
        for (int i = nb.lower[0]; i <= nb.upper[0]; ++i)
            for (int j = nb.lower[1]; j <= nb.upper[1]; ++j) {
                // D collects squared peak distances and S inverse squared valley counts, both over
                // the channels that have a best valley.
                int D = 0;
                float S = 0.0f;
                for (int c = 0; c < 6; ++c) {
                    const Histogram1D& h = s->nodes(i, j).channel[c];
                    if (h.bestMode < 0) continue;
                    const HistogramMode& m = s->modes[c][static_cast<std::size_t>(h.bestMode)];
                    // Distances are counted in bins, which are 2 to the power of `shift` values
                    // wide. A distance of 3 at shift 2 is 12 values, and 9 << 4 is 144, its
                    // square.
                    D += (m.peakDistance * m.peakDistance) << (2 * h.shift);
                    // An empty valley makes the term infinite, the quotient D / S zero, and the
                    // node's scale the lower limit.
                    S = S + 1.0f / (static_cast<float>(m.valleyCount) * static_cast<float>(m.valleyCount));
                }
                // If no channel has a best valley, S is 0 too and the quotient would be 0 / 0, so
                // this case takes the upper limit first.
                T(i, j) =
                    D == 0 ? hi : std::min(std::max(static_cast<int>(std::sqrt(static_cast<float>(D) / S)), lo), hi);
                lowered = lowered || T(i, j) < hi;
            }
        // Guards the test itself: were all nodes at the upper limit, the comparison below would
        // pass on a flat image.
        EXPECT_TRUE(lowered) << "the picture has edges";
        // One pixel of border on each side gives the passes below neighbours to read at the edge
        // of the work box.
        blitz::Array<int, 2> v(blitz::Range(wb.lower[0] - 1, wb.upper[0] + 1),
                               blitz::Range(wb.lower[1] - 1, wb.upper[1] + 1));
        GridSample g;
        g.scale = 1.0f / res;
        g.lowestNode[0] = nb.lower[0];
        g.lowestNode[1] = nb.lower[1];
        g.highestNode[0] = nb.upper[0];
        g.highestNode[1] = nb.upper[1];
        const int K = static_cast<int>(std::ceil(static_cast<float>(W * 1024) * 0.0068709636f));
        for (int r = wb.lower[0]; r <= wb.upper[0]; ++r)
            for (int c = wb.lower[1]; c <= wb.upper[1]; ++c) {
                g.locate(0, static_cast<float>(r));
                g.locate(1, static_cast<float>(c));
                const float wr = g.weight0[0], wc = g.weight0[1];
                const float x = wr * (wc * static_cast<float>(T(g.node0[0], g.node0[1])) +
                                      (1.0f - wc) * static_cast<float>(T(g.node0[0], g.node1[1]))) +
                                (1.0f - wr) * (wc * static_cast<float>(T(g.node1[0], g.node0[1])) +
                                               (1.0f - wc) * static_cast<float>(T(g.node1[0], g.node1[1])));
                // Truncates twice, first to an integer and then in the integer division. Dividing
                // as floats would differ at some pixels.
                v(r, c) = static_cast<int>(x) / K;
            }
        // Runs after the box is complete, because the border copies its nearest box pixel. It is
        // not relaxed afterwards.
        for (int r = v.lbound(0); r <= v.ubound(0); ++r)
            for (int c = v.lbound(1); c <= v.ubound(1); ++c)
                if (!wb.contains(r, c))
                    v(r, c) = v(std::clamp(r, wb.lower[0], wb.upper[0]), std::clamp(c, wb.lower[1], wb.upper[1]));
        // Lets a small scale spread: a pixel may exceed a neighbour by no more than the cost of
        // the step. The costs 70 and 99 stand roughly as 1 to the square root of 2, straight to
        // diagonal.
        auto relax = [&](int r, int c, int dr, int dc, int cost) {
            v(r, c) = std::min(v(r, c), v(r + dr, c + dc) + cost);
        };
        // The first pass looks left and up, at pixels it has already handled, so a small value
        // travels down and to the right within one sweep.
        for (int r = wb.lower[0]; r <= wb.upper[0]; ++r)
            for (int c = wb.lower[1]; c <= wb.upper[1]; ++c) {
                relax(r, c, 0, -1, 70);
                relax(r, c, -1, -1, 99);
                relax(r, c, -1, 0, 70);
                relax(r, c, -1, 1, 99);
            }
        // The reverse sweep carries values up and to the left. It has to come second, since it
        // builds on the results of the first.
        for (int r = wb.upper[0]; r >= wb.lower[0]; --r)
            for (int c = wb.upper[1]; c >= wb.lower[1]; --c) {
                relax(r, c, 0, 1, 70);
                relax(r, c, 1, 1, 99);
                relax(r, c, 1, 0, 70);
                relax(r, c, 1, -1, 99);
            }
        for (int r = wb.lower[0] - 2; r <= wb.upper[0] + 2; ++r)
            for (int c = wb.lower[1] - 2; c <= wb.upper[1] + 2; ++c) {
                const int pr = std::clamp(r, wb.lower[0], wb.upper[0]), pc = std::clamp(c, wb.lower[1], wb.upper[1]);
                // The values are not negative, so adding 0.5 and truncating rounds to the nearest
                // integer.
                const int expect = static_cast<int>(static_cast<float>(v(pr, pc)) / 145.54f + 0.5f);
                ASSERT_EQ(s->levelImage(r, c)[2], expect) << "width " << width << " at " << r << "," << c;
            }
        EXPECT_EQ(s->edgeScale(wb.lower[0] + 5, wb.lower[1] + 7), s->levelView(wb.lower[0] + 5, wb.lower[1] + 7)[2]);
    }
}

// ---------------------------------------------------------------------------
// Histogram updater

TEST(SegmentationHistograms, ThreeByThreeNodesWithOverlapTwoShareOneHistogram) {
    for (int form = 0; form < 4; ++form) {
        auto s = makeSegmentation(syntheticFeatures(24, 24, 3));
        // Overlap 2 means a window of 5 x 5 nodes, larger than the 3 x 3 grid, so each node sums
        // the whole grid.
        s->requested.overlap = 2;
        s->requested.interpolation = form;
        EXPECT_TRUE(s->updateHistograms(rangeOver(nullptr)));
        ASSERT_EQ(IntBox::domainOf(s->nodes), IntBox::fromBounds(0, 0, 2, 2));
        for (int c = 0; c < 6; ++c) {
            const Histogram1D& ref = s->nodes(0, 0).channel[c];
            // With the whole picture in each window, the range is the picture's own minimum and
            // maximum in this channel.
            int lo = 255, hi = 0;
            for (int r = 0; r < 24; ++r)
                for (int k = 0; k < 24; ++k) {
                    lo = std::min<int>(lo, s->features(r, k)[c]);
                    hi = std::max<int>(hi, s->features(r, k)[c]);
                }
            EXPECT_EQ(ref.low, lo) << "form " << form;
            EXPECT_EQ(ref.high, hi) << "form " << form;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) {
                    const Histogram1D& h = s->nodes(i, j).channel[c];
                    EXPECT_EQ(h.shift, ref.shift);
                    EXPECT_EQ(h.low, ref.low);
                    EXPECT_EQ(counts(h), counts(ref)) << "form " << form << " node " << i << "," << j;
                }
        }
    }
}

/** Node (i, j)'s histogram of channel c as its pixels' intervals spread one
 *  by one (before smoothing and normalisation): the plain reading of the
 *  interpolation forms, for a node with at least one pixel. */
struct PlainNode {
    // An inverted range, so that the first pixel read sets both ends.
    int low = 255, high = 0, shift = 0;
    std::vector<int> counts;
};

PlainNode plainNodeHistogram(const Seg& s, int i, int j, int c, int form) {
    const IntBox wb = s.workBox;
    const int res = 8;
    // The ends are exclusive and stop at the last row and column of the box, because a pixel is
    // read together with its lower and right neighbours. With rows 0 to 16, node row 2 starts and
    // ends at 16 and has no pixel.
    const int r0 = std::max(wb.lower[0], i * res), r1 = std::min(wb.upper[0], (i + 1) * res);
    const int c0 = std::max(wb.lower[1], j * res), c1 = std::min(wb.upper[1], (j + 1) * res);
    auto v = [&](int r, int k) { return static_cast<int>(s.features(r, k)[c]); };
    // The smallest and largest value in the 2 x 2 block that begins at the given pixel.
    auto interval = [&](int r, int k) {
        int lo = 255, hi = 0;
        for (int dr = 0; dr <= 1; ++dr)
            for (int dk = 0; dk <= 1; ++dk)
                if (r + dr <= wb.upper[0] && k + dk <= wb.upper[1]) {
                    lo = std::min(lo, v(r + dr, k + dk));
                    hi = std::max(hi, v(r + dr, k + dk));
                }
        return std::pair{lo, hi};
    };
    PlainNode node;
    // Forms 2 and 3 take single pixels for the range, so the loop goes one row and column further
    // to include the neighbours. In forms 0 and 1 the interval already includes them.
    for (int r = r0; r < r1 + (form >= 2); ++r)
        for (int k = c0; k < c1 + (form >= 2); ++k) {
            const auto [a, b] = form >= 2 ? std::pair{v(r, k), v(r, k)} : interval(r, k);
            node.low = std::min(node.low, a);
            node.high = std::max(node.high, b);
        }
    // 256 bins hold any range of byte values at any shift.
    HistogramStore store(1, 256);
    Histogram1D e;
    e.bind(store.slot(0), 256);
    // Needs the full range from the loop above: the shift decides which bin a value falls in, so
    // nothing can be spread before it is known.
    computeLevelShift(e, node.low, node.high, 5, 0);
    e.clear();
    for (int r = r0; r < r1; ++r)
        for (int k = c0; k < c1; ++k) {
            if (form == 0) {
                const auto [a, b] = interval(r, k);
                // Each pixel adds 1024 in total, spread over its interval. All four forms keep
                // this total.
                spreadInterval(e, a, b, 1024);
            } else if (form == 1) {
                const auto [a, b] = interval(r, k);
                // The coarse spreading works on bin numbers, so the ends are shifted first.
                spreadIntervalCoarse(e, a >> e.shift, b >> e.shift, 1024);
            } else {
                // The four sorted corner values are cut at the mean of the middle two, and each
                // half gets 512. The values 10, 13, 16, 20 have the middle sum 29 and give the
                // intervals 10 to 14 and 15 to 20.
                int q[4] = {v(r, k), v(r + 1, k), v(r, k + 1), v(r + 1, k + 1)};
                // Form 3 shifts before sorting and halving, so its cut is found among bins, not
                // among values; shifting later could round to another bin.
                if (form == 3)
                    for (int& x : q) x >>= e.shift;
                std::sort(q, q + 4);
                const int mid = q[1] + q[2];
                if (form == 2) {
                    spreadInterval(e, q[0], mid / 2, 512);
                    spreadInterval(e, (mid + 1) / 2, q[3], 512);
                } else {
                    spreadIntervalCoarse(e, q[0], mid / 2, 512);
                    spreadIntervalCoarse(e, (mid + 1) / 2, q[3], 512);
                }
            }
        }
    node.shift = e.shift;
    node.counts = counts(e);
    return node;
}

/** Counts per value with both ends at least 1, as the nodes keep them. */
std::vector<int> normalised(std::vector<int> binCounts, int shift) {
    // Shifting comes first: ends raised to 1 beforehand would be shifted back to 0. The list must
    // not be empty, and with a single bin both ends are the same one.
    for (int& x : binCounts) x >>= shift;
    binCounts.front() = std::max(binCounts.front(), 1);
    binCounts.back() = std::max(binCounts.back(), 1);
    return binCounts;
}

TEST(SegmentationHistograms, NodeBuildersMatchPlainSpreading) {
    // Without smoothing (overlap 0) a node's histogram is its own pixels'
    // intervals spread one by one, normalised. Work box not at the origin,
    // last node row and column partly outside; more node rows and columns
    // than the workers take at a time.
    for (int form = 0; form < 4; ++form) {
        auto s = makeSegmentation(syntheticFeatures(93, 101, 16, 3, 5));
        // Overlap 0 is a window of one node, so the neighbours add nothing.
        s->requested.overlap = 0;
        s->requested.interpolation = form;
        s->updateHistograms(rangeOver(nullptr));
        const IntBox wb = s->workBox;
        for (int i = s->nodes.lbound(0); i <= s->nodes.ubound(0); ++i)
            for (int j = s->nodes.lbound(1); j <= s->nodes.ubound(1); ++j)
                for (int c = 0; c < 6; ++c) {
                    // A node without a pixel of its own has no plain reading to compare with. Its
                    // flat histogram is checked in EmptyNodesGetFlatHistograms.
                    if (std::max(wb.lower[0], i * 8) >= std::min(wb.upper[0], (i + 1) * 8) ||
                        std::max(wb.lower[1], j * 8) >= std::min(wb.upper[1], (j + 1) * 8))
                        continue;
                    const PlainNode e = plainNodeHistogram(*s, i, j, c, form);
                    const Histogram1D& h = s->nodes(i, j).channel[c];
                    ASSERT_EQ(h.low, e.low) << "form " << form;
                    ASSERT_EQ(h.high, e.high) << "form " << form;
                    ASSERT_EQ(counts(h), normalised(e.counts, e.shift))
                        << "form " << form << " node " << i << "," << j << " channel " << c;
                }
    }
}

TEST(SegmentationHistograms, SmoothingSumsTheCentredWindowOfNodes) {
    // Every node holds the values 0 and 255 in every channel, so all node
    // histograms share one range and merging them is adding their counts:
    // a node's histogram is the sum over the window of nodes centred on it
    // (pushed inside the grid at the edges). 21 x 23 nodes, with windows of
    // 3, 5 and 9 nodes, reach across the bands the workers take (a window of
    // 9 rows across two bands before its own).
    FeatureArray f = syntheticFeatures(168, 184, 7);
    for (int i = 0; i < 21; ++i)
        for (int j = 0; j < 23; ++j)
            for (int k = 0; k < 6; ++k) {
                // Both extremes lie well inside the node's 8 x 8 block, so all four forms pick
                // them up and no neighbouring node is needed for the full range.
                f(8 * i + 1, 8 * j + 2)[k] = 0;
                f(8 * i + 5, 8 * j + 6)[k] = 255;
            }
    for (const int threads : {1, 3, 8}) {
        ThreadCount t(threads);
        for (const auto& [form, overlap] : {std::pair{0, 1}, {1, 2}, {2, 2}, {3, 1}, {0, 4}}) {
            SCOPED_TRACE(testing::Message() << "form " << form << ", overlap " << overlap << ", threads " << threads);
            auto s = makeSegmentation(f);
            s->requested.overlap = overlap;
            s->requested.interpolation = form;
            s->updateHistograms(rangeOver(nullptr));
            ASSERT_EQ(IntBox::domainOf(s->nodes), IntBox::fromBounds(0, 0, 20, 22));
            // An overlap of 4 gives a window of 9 nodes.
            const int w = 2 * overlap + 1;
            for (int c = 0; c < 6; ++c) {
                // Plain node histograms in row order, 23 to a row, which is what the index a * 23
                // + b below relies on.
                std::vector<PlainNode> plain;
                for (int i = 0; i < 21; ++i)
                    for (int j = 0; j < 23; ++j) plain.push_back(plainNodeHistogram(*s, i, j, c, form));
                for (int i = 0; i < 21; ++i)
                    for (int j = 0; j < 23; ++j) {
                        // The window keeps its size at the edges. With w = 5, node 0 sums rows 0
                        // to 4 and node 20 sums rows 16 to 20, where a clipped window would hold 3
                        // rows.
                        const int lastRow = std::clamp(i + w / 2, w - 1, 20);
                        const int lastCol = std::clamp(j + w / 2, w - 1, 22);
                        std::vector<int> sum(plain[0].counts.size(), 0);
                        for (int a = lastRow - w + 1; a <= lastRow; ++a)
                            for (int b = lastCol - w + 1; b <= lastCol; ++b) {
                                const PlainNode& p = plain[static_cast<std::size_t>(a * 23 + b)];
                                // Bin k has to mean the same values in all nodes, otherwise adding
                                // the counts would not be a merge.
                                ASSERT_EQ(p.counts.size(), sum.size());
                                for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += p.counts[k];
                            }
                        const Histogram1D& h = s->nodes(i, j).channel[c];
                        ASSERT_EQ(h.low, 0);
                        ASSERT_EQ(h.high, 255);
                        // Normalising follows the summing. Shifting each node first would lose low
                        // bits 9 to 81 times over.
                        ASSERT_EQ(counts(h), normalised(sum, plain[0].shift))
                            << "node " << i << "," << j << " channel " << c;
                    }
            }
        }
    }
}

TEST(SegmentationHistograms, EmptyNodesGetFlatHistograms) {
    // Rows 0..16: node row 2 holds row 16 only, which belongs to no node.
    auto s = makeSegmentation(syntheticFeatures(17, 24, 4));
    // With any smoothing, the filled nodes of the rows above would be added and hide the flat
    // histogram.
    s->requested.overlap = 0;
    s->updateHistograms(rangeOver(nullptr));
    ASSERT_EQ(s->nodes.ubound(0), 2);
    for (int j = 0; j <= 2; ++j)
        for (int c = 0; c < 6; ++c) {
            const Histogram1D& h = s->nodes(2, j).channel[c];
            const int n = h.binCount();
            // The range comes from the interval of the node's first pixel.
            int lo = 255, hi = 0;
            // Row 16 is the last of the picture, so the interval of the first pixel covers two
            // columns but a single row.
            for (int dr = 0; dr <= 0; ++dr)
                for (int dc = 0; dc <= 1; ++dc) {
                    lo = std::min<int>(lo, s->features(16, j * 8 + dc)[c]);
                    hi = std::max<int>(hi, s->features(16, j * 8 + dc)[c]);
                }
            EXPECT_EQ(h.low, lo);
            EXPECT_EQ(h.high, hi);
            for (int k = 0; k < n; ++k) {
                // One pixel's worth of 1024 is shared evenly and then shifted like other counts:
                // 16 bins at shift 2 hold 64 >> 2 = 16.
                const int flat = (1024 / n) >> h.shift;
                EXPECT_EQ(h.counts[k], (k == 0 || k == n - 1) ? std::max(flat, 1) : flat);
            }
        }
}

TEST(SegmentationHistograms, NormalisedEndsAndConstantNodes) {
    for (int form = 0; form < 4; ++form) {
        auto s = makeSegmentation(syntheticFeatures(50, 70, 5));
        s->requested.interpolation = form;
        s->updateHistograms(rangeOver(nullptr));
        for (int i = s->nodes.lbound(0); i <= s->nodes.ubound(0); ++i)
            for (int j = s->nodes.lbound(1); j <= s->nodes.ubound(1); ++j)
                for (const Histogram1D& h : s->nodes(i, j).channel) {
                    ASSERT_GT(h.binCount(), 0);
                    EXPECT_GE(h.counts[0], 1) << "form " << form;
                    EXPECT_GE(h.counts[h.binCount() - 1], 1) << "form " << form;
                    // A range that does not start on a bin boundary can touch one bin more than
                    // the 32 of five colour bits.
                    EXPECT_LE(h.binCount(), 33);
                }
        auto flat = makeSegmentation(constantFeatures(20, 20, 9));
        flat->requested.interpolation = form;
        flat->updateHistograms(rangeOver(nullptr));
        const Histogram1D& h = flat->nodes(1, 1).channel[2];
        EXPECT_EQ(h.binCount(), 1);
        // Each of the 64 pixels adds 1024; the smoothing window holds 9 nodes
        // of which the grid's edge rows and columns hold fewer pixels.
        EXPECT_GT(h.counts[0], 64 * 1024);
    }
}

TEST(SegmentationHistograms, RecomputationFollowsTheParameters) {
    auto s = makeSegmentation(syntheticFeatures(40, 40, 6));
    zvtest::ProgressRecorder ui;
    EXPECT_TRUE(s->updateHistograms(rangeOver(&ui, 0.0f, 0.6f)));
    // Channels are handed out 5 .. 0; each hand-out reports, and the last
    // (empty) hand-out reports the end once more.
    ASSERT_GE(ui.reports.size(), 7u);
    EXPECT_FLOAT_EQ(ui.reports.back(), 0.6f);
    // This stage compares with `computed` but does not update it, so the test records the
    // parameters itself, as a finished run would.
    for (int c = 0; c < 6; ++c) s->computed[c] = s->requested;
    EXPECT_FALSE(s->updateHistograms(rangeOver(nullptr)));
    s->requested.overlap = 2;
    EXPECT_TRUE(s->updateHistograms(rangeOver(nullptr)));
    // Brings the slots level with the new overlap, so that the next difference is the only one.
    for (int c = 0; c < 6; ++c) s->computed[c] = s->requested;
    // Word 10 differs: recomputed only while the slot's word 10 is 2 or less.
    s->computed[4].word10 = 3;
    EXPECT_FALSE(s->updateHistograms(rangeOver(nullptr)));
    s->computed[4].word10 = 2;
    EXPECT_TRUE(s->updateHistograms(rangeOver(nullptr)));
}

constexpr int kPoison = -99;

/** Marks the first count of every node histogram, so that a rebuilt
 *  channel shows (a built histogram never counts below 1 at its ends). */
void poisonHistograms(Seg& s) {
    for (int i = s.nodes.lbound(0); i <= s.nodes.ubound(0); ++i)
        for (int j = s.nodes.lbound(1); j <= s.nodes.ubound(1); ++j)
            for (Histogram1D& h : s.nodes(i, j).channel) h.counts[0] = kPoison;
}

/** The channels whose node histograms hold no poison, from 5 down to 0. */
std::vector<int> rebuiltChannels(const Seg& s) {
    std::vector<int> rebuilt;
    for (int c = 5; c >= 0; --c) {
        // One poisoned node is enough to call the channel not rebuilt, so a channel finished in
        // part is left out as well.
        bool poisoned = false;
        for (int i = s.nodes.lbound(0); i <= s.nodes.ubound(0); ++i)
            for (int j = s.nodes.lbound(1); j <= s.nodes.ubound(1); ++j)
                poisoned = poisoned || s.nodes(i, j).channel[c].counts[0] == kPoison;
        if (!poisoned) rebuilt.push_back(c);
    }
    // Counting down gives the hand-out order, so the result can be compared directly with
    // firstChannels.
    return rebuilt;
}

/** Channel c's node histograms: ranges and counts, node by node. */
std::vector<int> channelDigest(const Seg& s, int c) {
    std::vector<int> d;
    for (int i = s.nodes.lbound(0); i <= s.nodes.ubound(0); ++i)
        for (int j = s.nodes.lbound(1); j <= s.nodes.ubound(1); ++j) {
            const Histogram1D& h = s.nodes(i, j).channel[c];
            // The mode indices are left out: they come from the mode stage, and these tests run
            // the histogram stage alone.
            d.insert(d.end(), {h.shift, h.low, h.high});
            d.insert(d.end(), h.counts, h.counts + h.binCount());
        }
    return d;
}

/** Records, at every report of the histogram stage, which channels are
 *  rebuilt by then; throws at the report numbered throwAt (from 1). The
 *  reports come from the stage's hand-out, between two channels, while no
 *  band of a channel is being worked on. */
struct HandOutWatcher : tamrel::utility::IiUI {
    enum class Throw { nothing, cancel, failure };
    explicit HandOutWatcher(const Seg& watched, int at = 0, Throw what = Throw::nothing)
        : s(watched), throwAt(at), thrown(what) {}
    void setProgress(float fraction, const std::string&) override {
        // Recorded before any throw, so the report that stops the run is counted too.
        reports.push_back(fraction);
        rebuilt.push_back(rebuiltChannels(s));
        // The size is at least 1 here, so the default of 0 matches no report and the watcher just
        // records.
        if (static_cast<int>(reports.size()) != throwAt) return;
        if (thrown == Throw::cancel) throw ZvExCancel();
        if (thrown == Throw::failure) throw std::runtime_error("the receiver failed");
    }
    // A reference, so the watched object has to outlive the watcher.
    const Seg& s;
    int throwAt;
    Throw thrown;
    std::vector<float> reports;
    std::vector<std::vector<int>> rebuilt;
};

/** The channels 5 .. 0 less the last n. */
std::vector<int> firstChannels(int n) {
    std::vector<int> channels;
    // Gives the first n channels in hand-out order: none for 0, then 5 and 4 for 2, and all six
    // for 6.
    for (int c = 5; c > 5 - n; --c) channels.push_back(c);
    return channels;
}

TEST(SegmentationHistograms, ChannelsGoOutFromFiveToZeroInSixthsOfTheRange) {
    const FeatureArray f = syntheticFeatures(40, 56, 12);
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        ThreadCount t(threads);
        auto s = makeSegmentation(f);
        // The first run creates the nodes that are then poisoned. It leaves `computed` unset,
        // which is why the second run rebuilds all channels.
        ASSERT_TRUE(s->updateHistograms(rangeOver(nullptr)));
        poisonHistograms(*s);
        HandOutWatcher ui(*s);
        EXPECT_TRUE(s->updateHistograms(rangeOver(&ui, 0.2f, 0.8f)));
        // Report k (from 1) hands out channel 6 - k: the channels before it
        // are done, it and the later ones are not begun. The seventh finds
        // none left and reports the end once more.
        ASSERT_EQ(ui.reports.size(), 7u);
        for (int k = 1; k <= 7; ++k) {
            // Six steps over the range 0.2 to 0.8: report 3 has done = 0.5 and gives 0.5, and
            // report 7 repeats 0.8.
            const float done = static_cast<float>(std::min(k, 6)) / 6;
            EXPECT_FLOAT_EQ(ui.reports[static_cast<std::size_t>(k - 1)], 0.2f * (1 - done) + 0.8f * done) << k;
            EXPECT_EQ(ui.rebuilt[static_cast<std::size_t>(k - 1)], firstChannels(k - 1)) << "at report " << k;
        }
        EXPECT_EQ(rebuiltChannels(*s), firstChannels(6));

        // Nothing to rebuild: the six hand-outs still report, the stage
        // answers that nothing changed and leaves the histograms alone.
        for (int c = 0; c < 6; ++c) s->computed[c] = s->requested;
        poisonHistograms(*s);
        HandOutWatcher idle(*s);
        EXPECT_FALSE(s->updateHistograms(rangeOver(&idle, 0.2f, 0.8f)));
        EXPECT_EQ(idle.reports, ui.reports);
        EXPECT_TRUE(rebuiltChannels(*s).empty());
    }
}

TEST(SegmentationHistograms, AStopAtEachHandOutLeavesTheChannelsBeforeItBuilt) {
    const FeatureArray f = syntheticFeatures(40, 56, 13);
    // One undisturbed run serves as the measure for the channels built before a stop and for the
    // run after it.
    const auto reference = makeSegmentation(f);
    reference->updateHistograms(rangeOver(nullptr));
    using Throw = HandOutWatcher::Throw;
    for (const Throw what : {Throw::cancel, Throw::failure})
        for (int k = 1; k <= 7; ++k) {
            SCOPED_TRACE(testing::Message() << (what == Throw::cancel ? "cancel" : "failure") << " at hand-out " << k);
            auto s = makeSegmentation(f);
            // Creates nodes to poison. Without it there would be nothing to tell untouched
            // channels by.
            s->updateHistograms(rangeOver(nullptr));
            poisonHistograms(*s);
            HandOutWatcher ui(*s, k, what);
            if (what == Throw::cancel) {
                // A cancel reaches the caller as ZvExCancel whichever thread met it, while a
                // failure in a worker arrives as a text.
                EXPECT_THROW(s->updateHistograms(rangeOver(&ui, 0.2f, 0.8f)), ZvExCancel);
            } else if (k == 1) {
                // The first hand-out is the starter's own, before any thread.
                EXPECT_THROW(s->updateHistograms(rangeOver(&ui, 0.2f, 0.8f)), std::runtime_error);
            } else {
                try {
                    s->updateHistograms(rangeOver(&ui, 0.2f, 0.8f));
                    // Reached only if nothing was thrown; without it a run that went on would pass
                    // unnoticed.
                    ADD_FAILURE() << "the stage went on";
                } catch (const char* text) {
                    EXPECT_STREQ(text, "Unhandled exception in worker thread.");
                }
            }
            // Nothing goes out after the report that threw.
            EXPECT_EQ(ui.reports.size(), static_cast<std::size_t>(k));
            // The channels handed out before are built, the others untouched.
            const std::vector<int> built = firstChannels(std::min(k - 1, 6));
            EXPECT_EQ(rebuiltChannels(*s), built);
            for (int c : built) EXPECT_EQ(channelDigest(*s, c), channelDigest(*reference, c)) << "channel " << c;
            // A worker notes what stopped it; the starter's own hand-out
            // leaves before a worker exists.
            EXPECT_EQ(s->histogramsCancelled, what == Throw::cancel && k > 1);
            EXPECT_EQ(s->histogramsFailed, what == Throw::failure && k > 1);
            if (k > 1) {
                EXPECT_EQ(s->nextChannel(), -1) << "the hand-out stays closed";
            }

            // The next run starts afresh and builds every channel.
            EXPECT_TRUE(s->updateHistograms(rangeOver(nullptr)));
            EXPECT_FALSE(s->histogramsCancelled);
            EXPECT_FALSE(s->histogramsFailed);
            for (int c = 0; c < 6; ++c) EXPECT_EQ(channelDigest(*s, c), channelDigest(*reference, c)) << c;
        }
}

// ---------------------------------------------------------------------------
// The stage driver

TEST(SegmentationDriver, RecomputationTable) {
    auto s = makeSegmentation(syntheticFeatures(64, 80, 7));
    ASSERT_TRUE(s->segment(rangeOver(nullptr)));
    const Digest reference = digestOf(*s);

    // Poison every stage's output, so that a rerun stage shows.
    auto poison = [&] {
        // One marked value per channel is enough for histograms and modes, since a stage that runs
        // rewrites these places: count 0 of the first node and the sentinel's peak count.
        for (int c = 0; c < 6; ++c) {
            s->nodes(0, 0).channel[c].counts[0] = -99;
            s->modes[c][0].peakCount = 12345;
        }
        for (int i = s->levelView.lbound(0); i <= s->levelView.ubound(0); ++i)
            for (int j = s->levelView.lbound(1); j <= s->levelView.ubound(1); ++j)
                s->levelView(i, j) = LevelRecord(0xee, 0xee, 0xee);
        s->labelView = -7;
    };
    // A recomputed level may happen to equal 0xee at some pixel, so the whole view was marked, and
    // one differing pixel proves that the byte was rewritten.
    auto anyLevelDiffers = [&](int k) {
        for (int i = s->levelView.lbound(0); i <= s->levelView.ubound(0); ++i)
            for (int j = s->levelView.lbound(1); j <= s->levelView.ubound(1); ++j)
                if (s->levelView(i, j)[k] != 0xee) return true;
        return false;
    };
    struct Stages {
        bool histograms, modes, gradients, edgeScale, watershed;
    };
    auto ran = [&]() -> Stages {
        // Byte 0 tells of the gradient levels and byte 2 of the edge scale, since the edge scale
        // can be redone on its own.
        return Stages{s->nodes(0, 0).channel[0].counts[0] != -99, s->modes[0][0].peakCount != 12345, anyLevelDiffers(0),
                      anyLevelDiffers(2), s->labelView(30, 30) != -7};
    };
    struct Case {
        const char* what;
        // A plain function pointer, so the table's lambdas must not capture anything.
        void (*change)(Seg&);
        Stages expect;
        bool result;
    };
    // The changes add up: no case is undone, so the featureTol case still runs with imageTol 3 and
    // edge width 3. What counts is the difference from the run just before. Each stage that reruns
    // pulls the ones after it along.
    const Case cases[] = {
        {"same parameters", [](Seg&) {}, {false, false, false, false, false}, false},
        {"imageTol", [](Seg& x) { x.requested.imageTol = 3.0f; }, {false, false, false, false, true}, true},
        {"inFocusEdgeWidth", [](Seg& x) { x.requested.inFocusEdgeWidth = 3; }, {false, false, false, true, true}, true},
        {"featureTol", [](Seg& x) { x.requested.featureTol = 1.3f; }, {false, true, true, true, true}, true},
        {"overlap", [](Seg& x) { x.requested.overlap = 2; }, {true, true, true, true, true}, true},
        {"colourBits", [](Seg& x) { x.requested.colourBits = 4; }, {true, true, true, true, true}, true},
        {"interpolation", [](Seg& x) { x.requested.interpolation = 2; }, {true, true, true, true, true}, true},
        {"focus (not read)", [](Seg& x) { x.requested.focus = 0.5f; }, {false, false, false, false, false}, false},
    };
    for (const Case& c : cases) {
        poison();
        c.change(*s);
        EXPECT_EQ(s->segment(rangeOver(nullptr)), c.result) << c.what;
        const Stages r = ran();
        EXPECT_EQ(r.histograms, c.expect.histograms) << c.what;
        EXPECT_EQ(r.modes, c.expect.modes) << c.what;
        EXPECT_EQ(r.gradients, c.expect.gradients) << c.what;
        EXPECT_EQ(r.edgeScale, c.expect.edgeScale) << c.what;
        EXPECT_EQ(r.watershed, c.expect.watershed) << c.what;
        // Put the run right for the next case.
        for (auto& slot : s->computed) slot = ChannelParameters::unset();
        // Clearing the slots forced a full run, which removes the poison that skipped stages left
        // and records the current parameters. The next case then differs by its own change alone.
        s->segment(rangeOver(nullptr));
    }
    // Back to the starting parameters, as the cases above left their changes in `requested`.
    setDefaults(*s);
    for (auto& slot : s->computed) slot = ChannelParameters::unset();
    s->segment(rangeOver(nullptr));
    EXPECT_EQ(digestOf(*s), reference) << "a full recomputation repeats the first run";
}

TEST(SegmentationDriver, CancelInAnyStageForcesFullRecomputation) {
    const FeatureArray f = syntheticFeatures(96, 140, 8);
    auto reference = makeSegmentation(f);
    reference->segment(rangeOver(nullptr));
    const Digest expect = digestOf(*reference);

    // Count the reports of a full run, then cancel at several of them.
    zvtest::ProgressRecorder counter;
    auto probe = makeSegmentation(f);
    probe->segment(rangeOver(&counter));
    // The number of reports is measured, not assumed, so the stops below follow when stages report
    // more or less often.
    const int reports = static_cast<int>(counter.reports.size());
    ASSERT_GT(reports, 10);
    // Spreads about a dozen stops over the run: 50 reports give a step of 4 and stops at 1, 5, 9
    // and so on to 49.
    for (int at = 1; at <= reports; at += std::max(1, reports / 12)) {
        auto s = makeSegmentation(f);
        CancellingUI ui(at);
        EXPECT_THROW(s->segment(rangeOver(&ui)), ZvExCancel) << "cancel at report " << at;
        // Stages finished before the cancel are not recorded as done either, so later parameters
        // cannot be matched against a half-made result.
        for (const auto& slot : s->computed) EXPECT_EQ(slot, ChannelParameters::unset());
        EXPECT_TRUE(s->segment(rangeOver(nullptr)));
        EXPECT_EQ(digestOf(*s), expect) << "cancel at report " << at;
    }
}

TEST(SegmentationDriver, ResultsDoNotDependOnThreadsOrRepetition) {
    const FeatureArray f = syntheticFeatures(150, 230, 9, 3, 5);
    Digest one;
    {
        // The run with one thread is the measure for the others. The block ends before another
        // thread count is set.
        ThreadCount t(1);
        auto s = makeSegmentation(f);
        s->segment(rangeOver(nullptr));
        one = digestOf(*s);
        EXPECT_GT(s->labelCount, 2);
    }
    // 8 appears twice to repeat a run under equal conditions; 3 shares the work out differently.
    for (int threads : {8, 3, 8}) {
        ThreadCount t(threads);
        auto s = makeSegmentation(f);
        s->segment(rangeOver(nullptr));
        EXPECT_EQ(digestOf(*s), one) << threads << " threads";
    }
}

TEST(SegmentationDriver, ProgressStaysInsideTheRangeAndRises) {
    auto s = makeSegmentation(syntheticFeatures(80, 90, 10));
    zvtest::ProgressRecorder ui;
    s->segment(rangeOver(&ui, 0.2f, 0.8f));
    ASSERT_FALSE(ui.reports.empty());
    // Each report is held against the one before it, with a small allowance for float rounding;
    // equal neighbours are allowed.
    float last = 0.0f;
    for (float v : ui.reports) {
        EXPECT_GE(v, 0.2f - 1e-6f);
        EXPECT_LE(v, 0.8f + 1e-6f);
        EXPECT_GE(v, last - 1e-6f);
        last = v;
    }
    bool sawModes = false, sawGradients = false;
    for (const std::string& t : ui.texts) {
        // The texts are compared whole, line break included, so rewording them in the segmentation
        // code means changing them here too.
        sawModes = sawModes || t == "zorvec/include/classification/Segmentation: 1371:\n(before [Watershed first]): ";
        sawGradients = sawGradients || t == "src/classification/Segmentation: 256:\n(before [After array creation]): ";
    }
    EXPECT_TRUE(sawModes);
    EXPECT_TRUE(sawGradients);
}

TEST(SegmentationDriver, DisabledChannelsDoNothing) {
    auto s = makeSegmentation(syntheticFeatures(30, 30, 11));
    for (auto& e : s->channelEnabled) e = 0;
    zvtest::ProgressRecorder ui;
    EXPECT_FALSE(s->segment(rangeOver(&ui, 0.1f, 0.7f)));
    // The stage reports its end once, so a progress display does not stop short, and otherwise
    // leaves the object as new.
    ASSERT_EQ(ui.reports.size(), 1u);
    EXPECT_FLOAT_EQ(ui.reports[0], 0.7f);
    EXPECT_EQ(ui.texts[0], "");
    EXPECT_EQ(s->labelCount, -1);
    EXPECT_EQ(s->computed[0], ChannelParameters::unset());
}

TEST(SegmentationDriver, ImageTolOneSwitchesTheWatershedOff) {
    auto s = makeSegmentation(syntheticFeatures(40, 48, 12));
    // Exactly 1 switches the watershed off. The earlier stages still run, so the call answers true
    // although no labels result.
    s->requested.imageTol = 1.0f;
    EXPECT_TRUE(s->segment(rangeOver(nullptr)));
    EXPECT_EQ(s->labelCount, -1);
    EXPECT_EQ(s->labels.numElements(), 0);
    EXPECT_EQ(s->labelView.numElements(), 0);

    // Just above 1 is enough to switch it on again, so the limit itself is what is tested.
    s->requested.imageTol = 1.0001f;
    EXPECT_TRUE(s->segment(rangeOver(nullptr)));
    EXPECT_GT(s->labelCount, 1);
    // The labels carry the same margin of two pixels as the level image; the view covers the work
    // box alone.
    EXPECT_EQ(IntBox::domainOf(s->labels), IntBox::fromBounds(-2, -2, 41, 49));
    EXPECT_EQ(IntBox::domainOf(s->labelView), IntBox::fromBounds(0, 0, 39, 47));
}

TEST(SegmentationDriver, MarginRingIsRegionZero) {
    auto s = makeSegmentation(syntheticFeatures(40, 56, 13, 10, 20));
    s->segment(rangeOver(nullptr));
    const IntBox wb = s->workBox;
    EXPECT_EQ(wb, IntBox::fromBounds(10, 20, 49, 75));
    int maxLabel = -1;
    bool sawOne = false;
    for (int i = s->labels.lbound(0); i <= s->labels.ubound(0); ++i)
        for (int j = s->labels.lbound(1); j <= s->labels.ubound(1); ++j) {
            const int l = s->labels(i, j);
            if (!wb.contains(i, j)) {
                // Ring pixels must be 0 and nothing else, as the regions of the picture start at
                // 1.
                EXPECT_EQ(l, 0);
                continue;
            }
            EXPECT_GE(l, 1);
            maxLabel = std::max(maxLabel, l);
            sawOne = sawOne || l == 1;
        }
    EXPECT_TRUE(sawOne);
    // Labels run from 0 for the margin, so the count is one more than the largest label.
    EXPECT_EQ(s->labelCount, maxLabel + 1);
}

TEST(SegmentationDriver, PixelFloodOfOneRow) {
    // A 1 x 5 work box whose levels are set by hand: seed levels (byte 0) and
    // smoothness (byte 1) 200, 100, 50, 100, 200, tolerance 0. The left end
    // floods to the middle (its entry reaches it first); the right end starts
    // region 2 once the first region's level has fallen to 100.
    auto s = makeSegmentation(syntheticFeatures(1, 5, 14));
    s->updateGradients(false, rangeOver(nullptr)); // shapes the level image
    const unsigned char v[] = {200, 100, 50, 100, 200};
    // Written after the gradient stage has shaped the image and before the watershed reads it.
    // Another gradient run would overwrite these values.
    for (int c = 0; c < 5; ++c) s->levelView(0, c) = LevelRecord(v[c], v[c], 0);
    s->levelScale = 1.0f; // ln 2 x 1 truncates to a tolerance of 0
    EXPECT_TRUE(s->watershed(true, rangeOver(nullptr)));
    const int expect[] = {1, 1, 1, 2, 2};
    for (int c = 0; c < 5; ++c) EXPECT_EQ(s->labelView(0, c), expect[c]) << c;
    EXPECT_EQ(s->labelCount, 3);
    // The margin is labelled even around a single row: it spans rows -2 to 2 and columns -2 to 6.
    EXPECT_EQ(s->labels(-1, -1), 0);
    EXPECT_EQ(s->labels(-2, 6), 0);

    // A tolerance of 100 lets the left region cross every boundary.
    s->levelScale = 100.0f / std::log(2.0f) + 1.0f;
    // ln 2 times this scale is about 100.7, which truncates to 100. The added 1 keeps float
    // rounding from giving 99.
    EXPECT_TRUE(s->watershed(true, rangeOver(nullptr)));
    for (int c = 0; c < 5; ++c) EXPECT_EQ(s->labelView(0, c), 1) << c;
    // One region and the margin.
    EXPECT_EQ(s->labelCount, 2);
}

TEST(SegmentationDriver, PlainEntryWithKeysAndPatchMask) {
    const FeatureArray f = syntheticFeatures(40, 48, 15);
    Seg s;
    setDefaults(s);
    EXPECT_TRUE(s.segment(f, nullptr, rangeOver(nullptr)));
    EXPECT_EQ(s.workBox, IntBox::fromBounds(0, 0, 39, 47));
    EXPECT_FALSE(s.segment(f, nullptr, rangeOver(nullptr))) << "the shared keys again: nothing to redo";
    // Taken before the mask is used, so that the last check can show the mask leaving no trace.
    const Digest before = digestOf(s);

    tamrel::StatusArray mask(40, 48);
    mask = 1;
    mask(blitz::Range(0, 9), blitz::Range::all()) = 0;
    // The mask is applied to the labels alone. No stage reruns, so the answer is false although
    // the labels change.
    EXPECT_FALSE(s.segment(f, &mask, rangeOver(nullptr)));
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 48; ++c) {
            // Masked pixels get -1, which differs from both the margin's 0 and the regions' labels
            // from 1 up.
            if (r < 10)
                EXPECT_EQ(s.labelView(r, c), -1);
            else
                EXPECT_GE(s.labelView(r, c), 1);
        }

    // Allocates separate storage and then copies the values. Constructing one blitz array from
    // another would share the data and so count as the same keys. Equal values in new storage are
    // enough to force a full run.
    FeatureArray copy(f.shape());
    copy = f;
    EXPECT_TRUE(s.segment(copy, nullptr, rangeOver(nullptr))) << "other keys: everything reruns";
    EXPECT_EQ(digestOf(s), before);
}

TEST(SegmentationDriver, NoFeatureKeysIsAnError) {
    Seg s;
    setDefaults(s);
    // The call has to fail before any slot is filled, so a later run with keys starts from
    // nothing.
    EXPECT_THROW(s.segment(rangeOver(nullptr)), std::logic_error);
    for (const auto& slot : s.computed) EXPECT_EQ(slot, ChannelParameters::unset());
}
