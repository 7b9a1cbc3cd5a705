// The C interface under a careless or hostile host: handles of the wrong kind
// or of another library, sizes and corners at the ends of int, overlong
// strokes, settings far outside their range, threads that cannot be started,
// and a bounded random sequence of calls with a fixed seed.
#include "core/WorkerPool.h"
#include "zorvec.h"
#include "zvtest/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace zvtest;

namespace {

constexpr unsigned char K = ZvStatusKeep, U = ZvStatusUndecided, D = ZvStatusDelete;
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

/** An analysed session, a second library with its own status image, and
 *  pictures at grid size for the cut-out. */
struct Hostile : EngineFixture {
    Hostile() : EngineFixture(40, 30) {
        // ASSERT macros cannot be used in a constructor, so the result is stored for the tests to
        // check.
        analysed = ZvAnalyseImage(session, nullptr);
        otherLibrary = ZvInit();
        otherStatus = ZvNewStatusImage(otherLibrary, 40, 30, photo.stride, ZvRgba8, photo.data());
        // The cut-out gets its own input and output buffers, so a test can tell whether a refused
        // call wrote to the output.
        source = photo.pixels;
        output.assign(photo.pixels.size(), 0);
        // Columns 0 to 12 are keep, 13 to 26 undecided and 27 to 39 delete, so a cut-out has an
        // open band between two known sides.
        for (int r = 0; r < 30; ++r)
            for (int c = 0; c < 40; ++c) at(r, c) = c < 13 ? K : c >= 27 ? D : U;
    }
    ~Hostile() {
        // A test may finish this library itself and must then set the pointer to null, or it would
        // be finished twice.
        if (otherLibrary) ZvFinish(otherLibrary);
    }
    // Only describes the buffer; the pixels stay owned by the vector, which must not be resized
    // while the image is in use.
    ZvImage sourceImage() { return ZvImage{40, 30, photo.stride, ZvRgba8, source.data()}; }
    ZvImage outputImage() { return ZvImage{40, 30, photo.stride, ZvRgba8, output.data()}; }
    // Without a statusImage the fixture's own one is used; passing another lets a case test that
    // handle alone. A null rect is handed on as it is.
    ZvResult generate(const int* rect, const ZvEdgeStroke* strokes, int strokeCount, const ZvMaskRegion* regions,
                      int regionCount, ZvImage* statusImage = nullptr) {
        return ZvGenerateMask(rect, session, outputImage(), sourceImage(), statusImage ? statusImage : status, strokes,
                              strokeCount, 0.0f, 0.5f, regions, regionCount);
    }

    ZvResult analysed = ZvFailed;
    ZvLibrary* otherLibrary = nullptr;
    ZvImage* otherStatus = nullptr;
    std::vector<unsigned char> source, output;
};

// Unrelated pointer types cannot be converted by static_cast directly, so the handle goes through
// void*. The address stays the same and only the type claimed to the library changes.
ZvSession* asSession(void* p) { return static_cast<ZvSession*>(p); }
ZvImage* asImage(void* p) { return static_cast<ZvImage*>(p); }
ZvLibrary* asLibrary(void* p) { return static_cast<ZvLibrary*>(p); }

ZvMaskRegion membraneRegion(float setting) {
    ZvMaskRegion region{};
    // Covers columns 10 to 29 and rows 5 to 24, which takes in the whole undecided band and a
    // strip of keep and of delete beside it.
    region.shape = ZvRegion{10, 5, 20, 20, 0, 0, nullptr};
    region.active = 1;
    region.mode = 3;
    region.parameter1 = setting;
    region.parameter2 = 0.5f;
    return region;
}

struct Case {
    const char* name;
    // Receives a Hostile made for this case alone, so a call may change or damage its session
    // without affecting the next case.
    std::function<ZvResult(Hostile&)> call;
    ZvResult expected;
};

TEST(HostileCalls, EveryCaseAnswersWithItsResultCode) {
    // Static, because the lambdas below capture nothing and can still name static locals. The 16
    // bytes serve a 4 by 4 region.
    static std::vector<unsigned char> mask(16, 1);
    // Two points as x, y pairs: (20, -1e20) and (20, 1e20), a vertical line through the undecided
    // band.
    static float overlong[] = {20.0f, -1e20f, 20.0f, 1e20f};
    static float overlongAcross[] = {-1e20f, 15.0f, 1e20f, 15.5f};
    const std::vector<Case> cases = {
        // Handles of the wrong kind.
        {"library as session: undo", [](Hostile& h) { return ZvUndo(asSession(h.library)); }, ZvBadSession},
        {"library as session: count",
         [](Hostile& h) {
             int n = 0;
             return ZvNumAvailableUndo(asSession(h.library), &n);
         },
         ZvBadSession},
        {"status image as session", [](Hostile& h) { return ZvRedo(asSession(h.status)); }, ZvBadSession},
        {"status image as session in a select",
         [](Hostile& h) {
             ZvRegion r = rectRegion(0, 0, 2, 2);
             // The same pointer is passed twice and is valid as the status image, so the refusal
             // must come from the session argument.
             return ZvSelect(h.status, 0, asSession(h.status), &r, 2, 3, 0, nullptr);
         },
         ZvBadSession},
        {"session as status image",
         [](Hostile& h) {
             ZvRegion r = rectRegion(0, 0, 2, 2);
             return ZvSelect(asImage(h.session), 0, h.session, &r, 2, 3, 0, nullptr);
         },
         ZvBadImage},
        {"library as status image", [](Hostile& h) { return ZvDeleteStatusImage(asImage(h.library)); }, ZvBadImage},
        {"session as library", [](Hostile& h) { return ZvFinish(asLibrary(h.session)); }, ZvBadLibrary},
        {"status image as library", [](Hostile& h) { return ZvFinish(asLibrary(h.status)); }, ZvBadLibrary},
        {"session as status image in a cut-out",
         [](Hostile& h) { return h.generate(nullptr, nullptr, 0, nullptr, 0, asImage(h.session)); }, ZvBadImage},
        // A status image of another library.
        {"foreign status image: set status",
         [](Hostile& h) {
             // The foreign image has the same size and format as the session's own and the region
             // is valid, so only its owner can be the reason for the refusal.
             ZvRegion r = maskRegion(0, 0, 4, 4, mask);
             return ZvSetStatus(h.otherStatus, h.session, &r);
         },
         ZvBadImage},
        {"foreign status image: select",
         [](Hostile& h) {
             ZvRegion r = rectRegion(0, 0, 4, 4);
             return ZvSelect(h.otherStatus, 0, h.session, &r, 2, 3, 0, nullptr);
         },
         ZvBadImage},
        {"foreign status image: despeckle",
         [](Hostile& h) { return ZvDespeckleSelection(h.otherStatus, h.session, 3); }, ZvBadImage},
        {"foreign status image: cut-out",
         [](Hostile& h) { return h.generate(nullptr, nullptr, 0, nullptr, 0, h.otherStatus); }, ZvBadImage},
        // Corners at the ends of int.
        {"select at x = INT_MIN, width 0",
         [](Hostile& h) {
             // An empty region at the lowest x: its last column, x + width - 1, would be INT_MIN -
             // 1 and does not fit an int.
             ZvRegion r{INT_MIN, 3, 0, 4, 0, ZvStatusBytes, nullptr};
             return ZvSelect(h.status, 0, h.session, &r, 2, 3, 0, nullptr);
         },
         ZvUnsupportedFormat},
        {"select at y = INT_MIN, height 0, masked",
         [](Hostile& h) {
             // The same edge case for rows, this time with mask data present, so the code that
             // reads the mask is offered an empty region too.
             ZvRegion r{3, INT_MIN, 4, 0, 4, ZvStatusBytes, mask.data()};
             return ZvSelect(h.status, 0, h.session, &r, 2, 3, 0, nullptr);
         },
         ZvUnsupportedFormat},
        {"select at INT_MAX, width 0",
         [](Hostile& h) {
             ZvRegion r{INT_MAX, INT_MAX, 0, 0, 0, ZvStatusBytes, nullptr};
             return ZvSelect(h.status, 0, h.session, &r, 2, 3, 0, nullptr);
         },
         ZvUnsupportedFormat},
        {"cut-out at x = INT_MIN, width 0",
         [](Hostile& h) {
             const int rect[4] = {INT_MIN, 0, 0, 10};
             return h.generate(rect, nullptr, 0, nullptr, 0);
         },
         ZvUnsupportedFormat},
        {"cut-out at INT_MAX",
         [](Hostile& h) {
             // x + width would be 4294967294, about twice INT_MAX, so the corner cannot be
             // computed in int.
             const int rect[4] = {INT_MAX, INT_MAX, INT_MAX, INT_MAX};
             return h.generate(rect, nullptr, 0, nullptr, 0);
         },
         ZvUnsupportedFormat},
        // Overlong strokes and far settings.
        {"stroke from y = -1e20 to 1e20",
         [](Hostile& h) {
             // The picture is only 30 rows high, while a walk along the whole stroke would take
             // 2e20 steps. The call must therefore limit the line to the picture to return at all.
             const ZvEdgeStroke stroke{overlong, 2, 2.0f};
             return h.generate(nullptr, &stroke, 1, nullptr, 0);
         },
         ZvOk},
        {"stroke from x = -1e20 to 1e20",
         [](Hostile& h) {
             const ZvEdgeStroke stroke{overlongAcross, 2, 2.0f};
             return h.generate(nullptr, &stroke, 1, nullptr, 0);
         },
         ZvOk},
        {"membrane setting 1000",
         [](Hostile& h) {
             const ZvMaskRegion region = membraneRegion(1000.0f);
             return h.generate(nullptr, nullptr, 0, &region, 1);
         },
         ZvOk},
        {"membrane setting 1e30",
         [](Hostile& h) {
             // Converting 1e30 to int is undefined in C++, so the setting has to be limited while
             // it is still a float.
             const ZvMaskRegion region = membraneRegion(1e30f);
             return h.generate(nullptr, nullptr, 0, &region, 1);
         },
         ZvOk},
        {"membrane setting NaN",
         [](Hostile& h) {
             // Every ordered comparison with NaN is false, so a limit made of < and > alone lets
             // it through; ZvOk is expected all the same.
             const ZvMaskRegion region = membraneRegion(nan);
             return h.generate(nullptr, nullptr, 0, &region, 1);
         },
         ZvOk},
        {"membrane setting -inf",
         [](Hostile& h) {
             const ZvMaskRegion region = membraneRegion(-inf);
             return h.generate(nullptr, nullptr, 0, &region, 1);
         },
         ZvOk},
        {"sensitivity -inf, then an analysis",
         [](Hostile& h) {
             // A refused setting is returned at once, so it shows up as the case's result. The
             // analysis follows because accepting the value does not yet show that it can be
             // worked with.
             const ZvResult set = ZvSetEdgeParameters(h.session, -inf, 2, 0x101);
             return set != ZvOk ? set : ZvAnalyseImage(h.session, nullptr);
         },
         ZvOk},
        {"sensitivity -1e30, then an analysis",
         [](Hostile& h) {
             const ZvResult set = ZvSetEdgeParameters(h.session, -1e30f, 2, 0x101);
             return set != ZvOk ? set : ZvAnalyseImage(h.session, nullptr);
         },
         ZvOk},
    };
    for (const Case& c : cases) {
        // Built anew for each case, with its own session and second library.
        Hostile h;
        ASSERT_EQ(h.analysed, ZvOk);
        ASSERT_NE(h.otherStatus, nullptr);
        EXPECT_EQ(c.call(h), c.expected) << c.name;
        // The library is still usable afterwards.
        int n = -1;
        EXPECT_EQ(ZvNumAvailableUndo(h.session, &n), ZvOk) << c.name;
    }
}

TEST(HostileCalls, RefusedCallsLeaveTheStatusAlone) {
    Hostile h;
    // The three calls below fail for the image, the session and the region in turn, and none may
    // touch the status bytes.
    const auto before = h.snapshot();
    ZvRegion r = rectRegion(0, 0, 40, 30);
    EXPECT_EQ(ZvSelect(h.otherStatus, 0, h.session, &r, 2, 3, 0, nullptr), ZvBadImage);
    EXPECT_EQ(ZvUndo(asSession(h.library)), ZvBadSession);
    ZvRegion empty{INT_MIN, INT_MIN, 0, 0, 0, ZvStatusBytes, nullptr};
    EXPECT_EQ(ZvSelect(h.status, 0, h.session, &empty, 2, 3, 0, nullptr), ZvUnsupportedFormat);
    EXPECT_EQ(h.snapshot(), before);
}

TEST(HostileCalls, UndoAfterTheOtherLibraryFinishedReadsNothingOfIt) {
    Hostile h;
    ZvRegion r = rectRegion(0, 0, 40, 30);
    EXPECT_EQ(ZvSelect(h.otherStatus, 0, h.session, &r, 2, 3, 0, nullptr), ZvBadImage);
    EXPECT_EQ(ZvFinish(h.otherLibrary), ZvOk);
    // Already finished above; null keeps the destructor from finishing it again.
    h.otherLibrary = nullptr;
    // No edit has succeeded in this test, yet undo and redo must answer ZvOk. A refused select
    // that had left an undo entry for the foreign image would now lead to memory of a finished
    // library.
    EXPECT_EQ(ZvUndo(h.session), ZvOk);
    EXPECT_EQ(ZvRedo(h.session), ZvOk);
}

TEST(HostileCalls, StatusImagesAtTheEndsOfIntAreRefused) {
    ZvLibrary* library = ZvInit();
    ASSERT_NE(library, nullptr);
    // Rounded up to a multiple of four, each of these widths becomes 2147483648, one more than
    // INT_MAX. The padding itself shows below, where a row of 5 bytes gets a stride of 8.
    for (int width : {INT_MAX, INT_MAX - 1, INT_MAX - 2})
        EXPECT_EQ(ZvNewStatusImage(library, width, 1, 0, ZvStatusBytes, nullptr), nullptr) << width;
    ZvImage* small = ZvNewStatusImage(library, 5, 3, 0, ZvStatusBytes, nullptr);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(small->stride, 8);
    // The small image is still open here; finishing the library must succeed without deleting it
    // first.
    EXPECT_EQ(ZvFinish(library), ZvOk);
}

/** Makes every thread start fail for the lifetime of the object. */
struct NoThreads {
    // The starter is static and so applies to every pool, not to one session.
    NoThreads() {
        classification::WorkerPool::setThreadStarterForTesting(
            [](void*, const std::function<void()>&, int) { throw std::runtime_error("no thread"); });
    }
    // Null brings back normal thread starts rather than the starter set before, so these objects
    // must not be nested.
    ~NoThreads() { classification::WorkerPool::setThreadStarterForTesting(nullptr); }
};

TEST(HostileCalls, ThreadsThatCannotStartAreOutOfMemoryAndRolledBack) {
    Hostile h;
    const auto before = h.snapshot();
    // Rolling back covers the history as well: a failed select may leave neither changed bytes nor
    // an extra undo entry.
    const int undoBefore = h.undoCount();
    ZvRegion r = rectRegion(15, 10, 5, 5);
    {
        // The inner block ends the failure before the same select is repeated. Its success then
        // shows that only the thread start was in the way and that the session survived.
        NoThreads noThreads;
        EXPECT_EQ(ZvSelect(h.status, 1, h.session, &r, 2, 3, 3.0f, nullptr), ZvOutOfMemory);
    }
    EXPECT_EQ(h.snapshot(), before);
    EXPECT_EQ(h.undoCount(), undoBefore);
    EXPECT_EQ(ZvSelect(h.status, 1, h.session, &r, 2, 3, 3.0f, nullptr), ZvOk);

    ZvMaskRegion palette{};
    palette.shape = ZvRegion{0, 0, 40, 30, 0, 0, nullptr};
    palette.active = 1;
    palette.mode = 1;
    palette.parameter1 = palette.parameter2 = 0.5f;
    const auto outputBefore = h.output;
    // Taken again, because the successful select above may have changed the status since the first
    // snapshot.
    const auto statusBefore = h.snapshot();
    {
        NoThreads noThreads;
        // Neither the output pixels nor the status may show traces of a cut-out that stopped
        // half-way.
        EXPECT_EQ(h.generate(nullptr, nullptr, 0, &palette, 1), ZvOutOfMemory);
    }
    EXPECT_EQ(h.output, outputBefore);
    EXPECT_EQ(h.snapshot(), statusBefore);
    EXPECT_EQ(h.generate(nullptr, nullptr, 0, &palette, 1), ZvOk);
}

/** A bounded run of random calls, hostile arguments among them, with a fixed
 *  seed: every call answers with a code, and undoing everything restores the
 *  status bytes. */
TEST(HostileCalls, RandomSequenceKeepsTheEngineSound) {
    std::mt19937 random(20261214u);
    // Gives 0 to n - 1, so n must be above zero. A plain modulo is used because the results of the
    // std distributions differ between libraries.
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    // The 10 entries here and the 11 floats below are drawn with pick(10) and pick(11); the
    // numbers must change together with the lists.
    const std::vector<int> corners = {INT_MIN, INT_MIN + 1, -40, -1, 0, 7, 39, 40, INT_MAX - 1, INT_MAX};
    const std::vector<float> floats = {0.0f, 0.25f, 0.5f, 1.0f, -1.0f, 3.0f, 1e30f, -1e30f, inf, -inf, nan};
    // The generator is not seeded again, so each of the three rounds runs a different sequence on
    // a fresh session.
    for (int round = 0; round < 3; ++round) {
        Hostile h;
        ASSERT_EQ(h.analysed, ZvOk);
        const auto start = h.snapshot();
        // Enough for the largest region drawn below: 8 rows with a stride of 8.
        std::vector<unsigned char> mask(64, 1);
        for (int step = 0; step < 40; ++step) {
            // Braces evaluate their values from left to right, which fixes the order of the draws.
            // About one corner in three comes from the extreme list; sizes run from 0 to 8, so
            // empty regions occur too.
            ZvRegion r{pick(3) == 0 ? corners[pick(10)] : pick(40),
                       pick(3) == 0 ? corners[pick(10)] : pick(30),
                       pick(9),
                       pick(9),
                       8,
                       ZvStatusBytes,
                       pick(2) ? mask.data() : nullptr};
            // One call in eight gets a status image as its session, and the next line gives one in
            // eight the other library's image. ZvBadSession and ZvBadImage are therefore normal
            // answers here.
            ZvSession* session = pick(8) == 0 ? asSession(h.status) : h.session;
            ZvImage* image = pick(8) == 0 ? h.otherStatus : h.status;
            const float f = floats[static_cast<std::size_t>(pick(11))];
            ZvResult result = ZvOk;
            switch (pick(8)) {
            case 0: result = ZvSelect(image, pick(2), session, &r, pick(5), 3, f, nullptr); break;
            case 1:
                // The whole mask gets one value, which stays for later steps, selects included,
                // until it is filled again.
                if (r.data && r.width > 0 && r.height > 0) std::fill(mask.begin(), mask.end(), pick(2) ? K : D);
                result = ZvSetStatus(image, session, &r);
                break;
            case 2: result = ZvUndo(session); break;
            case 3: result = ZvRedo(session); break;
            case 4: result = ZvDespeckleSelection(image, session, static_cast<unsigned char>(pick(5))); break;
            case 5: result = ZvAutoComplex(image, session, f, nullptr); break;
            case 6: {
                const int rect[4] = {r.x, r.y, r.width, r.height};
                result = ZvAutoFill(image, session, pick(2) ? rect : nullptr, pick(2) ? K : D, f);
                break;
            }
            default: {
                const int rect[4] = {r.x, r.y, r.width, r.height};
                // The points are (f, 10) and (20, -f), so an infinite or NaN f reaches the
                // stroke's coordinates as well as the region's setting.
                float points[] = {f, 10.0f, 20.0f, -f};
                const ZvEdgeStroke stroke{points, 2, 2.0f};
                const ZvMaskRegion region = membraneRegion(f);
                // The counts are 0 or 1, so the stroke and the region are each left out in about
                // half of the calls although their pointers are valid.
                result = ZvGenerateMask(pick(2) ? rect : nullptr, session, h.outputImage(), h.sourceImage(), image,
                                        &stroke, pick(2), 0.0f, f, &region, pick(2));
            }
            }
            EXPECT_TRUE(result == ZvOk || result == ZvBadSession || result == ZvBadImage ||
                        result == ZvUnsupportedFormat || result == ZvNoSegmentation)
                << "round " << round << " step " << step << ": " << result;
            // The check above already rejects these two codes but lets the run go on. The asserts
            // end it, since further calls on a faulted library would show nothing new.
            ASSERT_NE(result, ZvLibraryFaulted);
            ASSERT_NE(result, ZvFailed);
        }
        // The count is read again after each undo. The assert also guards the loop, which would
        // not end if undo kept failing and the count stayed the same.
        for (int n = h.undoCount(); n > 0; n = h.undoCount()) ASSERT_EQ(ZvUndo(h.session), ZvOk);
        // Holds only if the history keeps every edit of a round, up to 40 of them; a dropped entry
        // would make the starting bytes unreachable.
        EXPECT_EQ(h.snapshot(), start) << "round " << round;
    }
}

} // namespace
