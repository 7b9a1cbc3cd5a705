#ifndef ZVTEST_ENGINETESTSUPPORT_H
#define ZVTEST_ENGINETESTSUPPORT_H

#include "zorvec.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace zvtest {

/** What the engine reported through a progress callback. */
struct ProgressLog {
    std::vector<int> percents;
    /** Answers the next call; default: go on. */
    std::function<int(unsigned char)> answer;

    void clear() {
        percents.clear();
        answer = nullptr;
    }
};

/** The log of the host callback every test binary defines (engineProgressCallback). */
ProgressLog& hostLog();

/** Appends a report to a log and answers it as the log says. */
int record(ProgressLog& log, unsigned char percent);

/** A callback for the entry points that take one, recording into its own log. */
ProgressLog& callerLog();
int callerCallback(unsigned char percent, int userWord);

/** A hand-stepped clock installed for the lifetime of the object. */
class ManualClock {
public:
    ManualClock();
    ~ManualClock();
    static void advanceMs(std::int64_t ms);
    static void advanceNs(std::int64_t ns);
    /** Makes every reading of the clock move it on by ms. */
    static void setAutoStepMs(std::int64_t ms);
};

/** A photograph of opaque pixels in the engine's 4-byte layout. */
struct Photo {
    Photo(int w, int h, unsigned char alpha = 255);
    int width, height, stride;
    std::vector<unsigned char> pixels;
    unsigned char* data() { return pixels.data(); }
};

/** A library with one session and a status image made from its photograph. */
struct EngineFixture {
    explicit EngineFixture(int w = 64, int h = 48);
    ~EngineFixture();
    EngineFixture(const EngineFixture&) = delete;
    EngineFixture& operator=(const EngineFixture&) = delete;

    unsigned char& at(int row, int col) { return status->data[row * status->stride + col]; }
    std::vector<unsigned char> snapshot() const;
    int undoCount() const;
    int redoCount() const;

    Photo photo;
    ZvLibrary* library = nullptr;
    ZvSession* session = nullptr;
    ZvImage* status = nullptr;
};

/** A plain rectangle region, or one with a mask. */
ZvRegion rectRegion(int x, int y, int w, int h);
ZvRegion maskRegion(int x, int y, int w, int h, std::vector<unsigned char>& mask);

} // namespace zvtest

#endif
