// Handle checks, result codes, the faulted library and status images.
#include "interface/ZvLibrary.h"
#include "zorvec.h"
#include "zvtest/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

using namespace zvtest;

namespace {

/** Every entry point that takes a session, called on the given handles. */
std::vector<std::pair<const char*, ZvResult>> sessionCalls(ZvImage* image, ZvSession* s, int* count) {
    ZvRegion r = rectRegion(0, 0, 2, 2);
    std::vector<unsigned char> mask(4, 1);
    ZvRegion masked = maskRegion(0, 0, 2, 2, mask);
    std::fill(mask.begin(), mask.end(), 2);
    // Value-initialised, so size, stride and data pointer are all zero. GenerateMask gets it
    // twice, and must report the session or library state first.
    ZvImage none{};
    // The braced list is evaluated from top to bottom, so EndSession runs before the other calls.
    // The helper therefore fits only states in which each call is refused: on a working session
    // the first entry would end it and the rest would be given a dead handle. Several entries also
    // pass null arguments, so the handle and library checks have to come before the use of the
    // other arguments. All results are collected before the caller compares the first one.
    return {
        {"EndSession", ZvEndSession(s)},
        {"SetEdgeParameters", ZvSetEdgeParameters(s, 0.5f, 2, 0x101)},
        {"AnalyseImage", ZvAnalyseImage(s, nullptr)},
        {"SetStatus", ZvSetStatus(image, s, &masked)},
        {"Select", ZvSelect(image, 0, s, &r, 2, 3, 0.0f, nullptr)},
        {"Despeckle", ZvDespeckleSelection(image, s, 3)},
        {"AutoComplex", ZvAutoComplex(image, s, 0.5f, nullptr)},
        {"AutoFill", ZvAutoFill(image, s, nullptr, 2, 0.5f)},
        {"Sync", ZvSyncSubSessionStatus(image, s)},
        {"Commit", ZvCommitSubSessionStatus(image, s)},
        {"BeginUndoStep", ZvBeginUndoStep(s)},
        {"Undo", ZvUndo(s)},
        {"Redo", ZvRedo(s)},
        {"NumUndo", ZvNumAvailableUndo(s, count)},
        {"NumRedo", ZvNumAvailableRedo(s, count)},
        {"ClearUndoRedo", ZvClearUndoRedo(s)},
        {"GenerateMask", ZvGenerateMask(nullptr, s, none, none, image, nullptr, 0, 1.0f, 0.5f, nullptr, 0)},
    };
}

// The status image is valid here, so the null session is the only bad handle and the expected code
// is the same for the whole list.
TEST(EngineFrame, NullSessionIsReportedBeforeAnythingElse) {
    EngineFixture f;
    // An arbitrary start value: both the undo and the redo query receive this address, and a
    // refused query must leave the number as it was.
    int count = 77;
    for (auto [name, result] : sessionCalls(f.status, nullptr, &count)) EXPECT_EQ(result, ZvBadSession) << name;
    EXPECT_EQ(count, 77);
}

// Select and SetStatus are each called once with both handles null, which fixes the order of the
// checks: the image is judged before the session.
TEST(EngineFrame, BadImageIsReportedBeforeBadSession) {
    EngineFixture f;
    ZvRegion r = rectRegion(0, 0, 2, 2);
    // Zeroed bytes that no library call handed out as an image. The result must be the same as for
    // a null image, even when the session is good.
    unsigned char notAnImage[64] = {};
    EXPECT_EQ(ZvSelect(nullptr, 0, nullptr, &r, 2, 3, 0, nullptr), ZvBadImage);
    EXPECT_EQ(ZvSelect(reinterpret_cast<ZvImage*>(notAnImage), 0, f.session, &r, 2, 3, 0, nullptr), ZvBadImage);
    EXPECT_EQ(ZvSetStatus(nullptr, nullptr, &r), ZvBadImage);
    EXPECT_EQ(ZvDeleteStatusImage(reinterpret_cast<ZvImage*>(notAnImage)), ZvBadImage);
}

TEST(EngineFrame, ForeignPointersAreRejectedWithoutBeingRead) {
    EngineFixture f;
    // The alignment makes the casts below valid for ordinary handle types, and the non-zero fill
    // means that a field read from here would not pass for a null or an empty value.
    alignas(16) unsigned char junk[256];
    std::fill(std::begin(junk), std::end(junk), 0xFB);
    int count = 5;
    EXPECT_EQ(ZvNumAvailableUndo(reinterpret_cast<ZvSession*>(junk), &count), ZvBadSession);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(ZvFinish(reinterpret_cast<ZvLibrary*>(junk)), ZvBadLibrary);
    // A handle whose session has ended is no longer live.
    ZvSession* other =
        ZvBeginSession(f.library, f.photo.width, f.photo.height, f.photo.stride, ZvRgba8, f.photo.data());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(ZvEndSession(other), ZvOk);
    EXPECT_EQ(ZvUndo(other), ZvBadSession);
}

// Most calls change a single argument of an otherwise matching set, so a null result points to
// that argument. Refusals are ordinary results and must not put the library in its faulted state.
TEST(EngineFrame, BeginSessionRefusesBadArguments) {
    EngineFixture f;
    Photo& p = f.photo;
    EXPECT_EQ(ZvBeginSession(f.library, p.width, p.height, p.stride, ZvRgba16, p.data()), nullptr);
    // One byte less than a row of four-byte pixels needs, which is the largest stride that is
    // still too short.
    EXPECT_EQ(ZvBeginSession(f.library, p.width, p.height, 4 * p.width - 1, ZvRgba8, p.data()), nullptr);
    EXPECT_EQ(ZvBeginSession(f.library, p.width, p.height, p.stride, ZvRgba8, nullptr), nullptr);
    EXPECT_EQ(ZvBeginSession(f.library, 0, p.height, p.stride, ZvRgba8, p.data()), nullptr);
    EXPECT_EQ(ZvBeginSession(f.library, p.width, -3, p.stride, ZvRgba8, p.data()), nullptr);
    EXPECT_EQ(ZvBeginSession(f.library, -8, p.height, p.stride, ZvRgba8, p.data()), nullptr);
    EXPECT_EQ(ZvBeginSession(nullptr, p.width, p.height, p.stride, ZvRgba8, p.data()), nullptr);
    // Starts at -1 so that the check for 0 proves the query wrote its answer, rather than just
    // returning ZvOk.
    int count = -1;
    EXPECT_EQ(ZvNumAvailableUndo(f.session, &count), ZvOk) << "the library still works";
    EXPECT_EQ(count, 0);
}

TEST(EngineFrame, FinishChecksTheLibrary) {
    EXPECT_EQ(ZvFinish(nullptr), ZvBadLibrary);
    ZvLibrary* lib = ZvInit();
    ASSERT_NE(lib, nullptr);
    EXPECT_EQ(ZvFinish(lib), ZvOk);
}

/** Makes a select fail with an unexpected exception from its callback. */
int throwingOnce(unsigned char, int) {
    // The flag lasts for the whole process and is not reset, so one call throws and later ones
    // return 0. Another test that needs a failing callback needs its own flag.
    static bool thrown = false;
    if (thrown) return 0;
    thrown = true;
    throw std::runtime_error("host failure");
}

// One exception from a host callback must be caught at the interface and returned as ZvFailed.
// From then on the library answers ZvLibraryFaulted, except for the few calls checked separately
// below.
TEST(EngineFrame, AfterAFailureTheLibraryRefusesEverySessionCall) {
    ManualClock clock;
    EngineFixture f;
    ZvRegion r = rectRegion(0, 0, 4, 4);
    ZvBeginUndoStep(f.session);
    // The clock steps by itself only during the select and is stopped again before the remaining
    // calls.
    ManualClock::setAutoStepMs(150);
    EXPECT_EQ(ZvSelect(f.status, 0, f.session, &r, 2, 3, 0, throwingOnce), ZvFailed);
    ManualClock::setAutoStepMs(0);
    int count = 99;
    // The session handle is still a live one, so the fault must be what refuses the calls.
    // EndSession is refused too, which leaves the later entries in the list with the same state.
    for (auto [name, result] : sessionCalls(f.status, f.session, &count)) EXPECT_EQ(result, ZvLibraryFaulted) << name;
    EXPECT_EQ(count, 99);
    // Four pixels of four bytes give the stride of 16, so the arguments fit together and the fault
    // is the reason for the null results.
    EXPECT_EQ(ZvBeginSession(f.library, 4, 4, 16, ZvRgba8, f.photo.data()), nullptr);
    EXPECT_EQ(ZvNewStatusImage(f.library, 4, 4, 16, ZvRgba8, f.photo.data()), nullptr);
    EXPECT_EQ(ZvDeleteStatusImage(f.status), ZvOk);
    EXPECT_EQ(ZvFinish(f.library), ZvLibraryFaulted);
    // The second call gets the same answer because the first one did not destroy the library.
    EXPECT_EQ(ZvFinish(f.library), ZvLibraryFaulted);

    // Scaling touches no library and still works on the faulted library's image.
    std::vector<unsigned char> half(static_cast<std::size_t>(32) * 24 * 4);
    ZvImage src{f.photo.width, f.photo.height, f.photo.stride, ZvRgba8, f.photo.data()};
    ZvImage dst{32, 24, 32 * 4, ZvRgba8, half.data()};
    EXPECT_EQ(ZvScaleImage(dst, src), ZvOk);
    // A faulted library is never destroyed through the interface; the test
    // releases it behind the interface's back.
    zorvec::destroyLibrary(f.library);
    // The pointer dangles after destroyLibrary, so it is cleared to keep the fixture from holding
    // a dead handle.
    f.library = nullptr;
}

TEST(StatusImage, StartsFromThePhotographsAlpha) {
    EngineFixture f(64, 48);
    Photo p(64, 48);
    // The alpha byte of row 10, column 7. At 254 it is one below full opacity, so the pixel must
    // get status 0: partly opaque counts like transparent.
    p.pixels[(10 * 64 + 7) * 4 + 3] = 254;
    ZvImage* s = ZvNewStatusImage(f.library, 64, 48, p.stride, ZvRgba8, p.data());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->stride % 4, 0);
    int zeros = 0, ones = 0;
    for (int i = 0; i < 48; ++i)
        for (int j = 0; j < 64; ++j) (s->data[i * s->stride + j] == 0 ? zeros : ones) += 1;
    EXPECT_EQ(zeros, 1);
    // 64 * 48 = 3072 pixels, less the one changed above.
    EXPECT_EQ(ones, 3071);
    EXPECT_EQ(s->data[10 * s->stride + 7], 0);
    EXPECT_EQ(ZvDeleteStatusImage(s), ZvOk);
    EXPECT_EQ(ZvDeleteStatusImage(s), ZvOk) << "the image lives until the library finishes";
}

TEST(StatusImage, FormatsAndPadding) {
    EngineFixture f;
    // Format 0: every byte 1, the pixels are not read; rows padded to four bytes.
    ZvImage* plain = ZvNewStatusImage(f.library, 5, 3, 0, ZvStatusBytes, nullptr);
    ASSERT_NE(plain, nullptr);
    // Five bytes a row, rounded up to the next multiple of four. The stride of 0 passed in plays
    // no part, as there are no pixels to step through.
    EXPECT_EQ(plain->stride, 8);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 5; ++j) EXPECT_EQ(plain->data[i * 8 + j], 1);

    // 16-bit formats compare alpha with their own full scale.
    const std::uint16_t alphas[3] = {0xFFFF, 0x8000, 0x7FFF};
    std::vector<std::uint16_t> px(3 * 4, 0);
    for (int j = 0; j < 3; ++j) px[j * 4 + 3] = alphas[j];
    auto* bytes = reinterpret_cast<const unsigned char*>(px.data());
    ZvImage* full = ZvNewStatusImage(f.library, 3, 1, 24, ZvRgba16, bytes);
    ZvImage* half = ZvNewStatusImage(f.library, 3, 1, 24, ZvRgba16Half, bytes);
    ASSERT_TRUE(full && half);
    EXPECT_EQ((std::vector<int>{full->data[0], full->data[1], full->data[2]}), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ((std::vector<int>{half->data[0], half->data[1], half->data[2]}), (std::vector<int>{0, 1, 0}));

    // Sizes and strides that would read outside the pixels are refused.
    EXPECT_EQ(ZvNewStatusImage(f.library, 3, 1, 23, ZvRgba16, bytes), nullptr);
    EXPECT_EQ(ZvNewStatusImage(f.library, 0, 1, 24, ZvStatusBytes, nullptr), nullptr);
    EXPECT_EQ(ZvNewStatusImage(f.library, 3, -1, 24, ZvStatusBytes, nullptr), nullptr);
    // Null pixels are accepted only with ZvStatusBytes, which doesn't read them.
    EXPECT_EQ(ZvNewStatusImage(f.library, 3, 1, 24, ZvRgba8, nullptr), nullptr);
}

TEST(StatusImage, SmallerThanTheSessionIsABadImage) {
    EngineFixture f(16, 16);
    // Only the width is too small, 8 against 16, so one short dimension is enough for the image to
    // be refused.
    ZvImage* small = ZvNewStatusImage(f.library, 8, 16, 0, ZvStatusBytes, nullptr);
    ZvRegion r = rectRegion(0, 0, 16, 16);
    EXPECT_EQ(ZvSelect(small, 0, f.session, &r, 2, 3, 0, nullptr), ZvBadImage);
}

} // namespace
