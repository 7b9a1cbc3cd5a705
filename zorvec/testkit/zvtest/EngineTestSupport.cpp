/*
 * Holds the process-wide state behind the engine tests: two progress logs, and a clock that moves
 * when told to or by a set step per reading. Callbacks pass through record, which stores the
 * report and returns the log's answer. The fixture empties both logs before it starts the engine,
 * so an answer left by an earlier test cannot steer the new one.
 */
#include "zvtest/EngineTestSupport.h"

#include "core/Clock.h"

#include <atomic>

namespace zvtest {

namespace {
std::atomic<std::int64_t> g_now{1'000'000'000};
std::atomic<std::int64_t> g_step{0};
// fetch_add returns the old time, so the step is added again: from 1,000,000,000 ns with a 150 ms
// step the first reading is 1,150,000,000.
std::int64_t manualNow() { return g_now.fetch_add(g_step.load()) + g_step.load(); }

} // namespace

int record(ProgressLog& log, unsigned char percent) {
    log.percents.push_back(percent);
    return log.answer ? log.answer(percent) : 0;
}

ProgressLog& hostLog() {
    static ProgressLog log;
    return log;
}

ProgressLog& callerLog() {
    static ProgressLog log;
    return log;
}

int callerCallback(unsigned char percent, int) { return record(callerLog(), percent); }

ManualClock::ManualClock() { zorvec::platform::setClockSource(manualNow); }
// The step is reset but the time is kept, so a later clock carries on from there.
ManualClock::~ManualClock() {
    zorvec::platform::setClockSource(nullptr);
    g_step = 0;
}
void ManualClock::setAutoStepMs(std::int64_t ms) { g_step = ms * 1'000'000; }
void ManualClock::advanceMs(std::int64_t ms) { g_now += ms * 1'000'000; }
void ManualClock::advanceNs(std::int64_t ns) { g_now += ns; }

// Gives each pixel a value computed from its place: row 2, column 5 holds 17, 10, 7 and alpha.
Photo::Photo(int w, int h, unsigned char alpha) : width(w), height(h), stride(4 * w), pixels(4ull * w * h) {
    for (int i = 0; i < h; ++i)
        for (int j = 0; j < w; ++j) {
            unsigned char* p = &pixels[(static_cast<std::size_t>(i) * w + j) * 4];
            p[0] = static_cast<unsigned char>(3 * j + i);
            p[1] = static_cast<unsigned char>(5 * i);
            p[2] = static_cast<unsigned char>(i ^ j);
            p[3] = alpha;
        }
}

EngineFixture::EngineFixture(int w, int h) : photo(w, h) {
    hostLog().clear();
    callerLog().clear();
    library = ZvInit();
    session = ZvBeginSession(library, w, h, photo.stride, ZvRgba8, photo.data());
    status = ZvNewStatusImage(library, w, h, photo.stride, ZvRgba8, photo.data());
}

EngineFixture::~EngineFixture() {
    if (library) ZvFinish(library);
    hostLog().clear();
    callerLog().clear();
}

std::vector<unsigned char> EngineFixture::snapshot() const {
    return std::vector<unsigned char>(status->data,
                                      status->data + static_cast<std::size_t>(status->stride) * status->height);
}

int EngineFixture::undoCount() const {
    int n = -1;
    ZvNumAvailableUndo(session, &n);
    return n;
}

int EngineFixture::redoCount() const {
    int n = -1;
    ZvNumAvailableRedo(session, &n);
    return n;
}

ZvRegion rectRegion(int x, int y, int w, int h) { return ZvRegion{x, y, w, h, w, 0, nullptr}; }

// The region points into the mask vector, which must outlive it and not be resized. Callers may
// fill it afterwards.
ZvRegion maskRegion(int x, int y, int w, int h, std::vector<unsigned char>& mask) {
    mask.resize(static_cast<std::size_t>(w) * h);
    return ZvRegion{x, y, w, h, w, 0, mask.data()};
}

} // namespace zvtest
