#pragma once
// Helpers shared by the composition's tests.

#include "pipeline/ProcessorFinalImage.h"
#include "testing/WaitUntil.h"

#include <QImage>

#include <atomic>
#include <cstdlib>

// The cut-out flow's saved state is opaque to the composition; its tests only
// need distinct objects to point at.
class SavedCutoutState {
public:
    int id = 0;
};

inline bool nearColour(QRgb a, QRgb b, int tolerance)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// While it lives, every final-image encode is held until its job is aborted,
// so that a job is certain to be still running when a test acts on it.
struct HeldEncodes {
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    HeldEncodes()
    {
        ProcessorFinalImage::setEncodeHold({[this] { ++begun; }, [this] { ++ended; }});
    }
    ~HeldEncodes() { ProcessorFinalImage::setEncodeHold({}); }
    HeldEncodes(const HeldEncodes&) = delete;
    HeldEncodes& operator=(const HeldEncodes&) = delete;
};
