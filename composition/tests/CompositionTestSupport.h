#pragma once
// Helpers shared by the composition's tests.

#include "pipeline/ProcessorFinalImage.h"
#include "testing/WaitUntil.h"

#include <QImage>

#include <atomic>
#include <cstdlib>
#include <memory>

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
// so that a job is certain to be still running when a test acts on it. An
// abort that never comes fails the test once the hold has lasted the hang
// guard, and lets the encode go (HeldWork).
struct HeldEncodes {
    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    explicit HeldEncodes(const Awaited& awaited = Awaited())
        : m_letGo(std::make_shared<std::atomic<bool>>(false)),
          m_held([letGo = m_letGo] { letGo->store(true); }, awaited.orSay("the held encode's job to be aborted"))
    {
        ProcessorFinalImage::setEncodeHold(
            {[this] { ++begun; }, [this] { ++ended; }, [letGo = m_letGo] { return letGo->load(); }});
    }
    ~HeldEncodes() { ProcessorFinalImage::setEncodeHold({}); }
    HeldEncodes(const HeldEncodes&) = delete;
    HeldEncodes& operator=(const HeldEncodes&) = delete;

private:
    std::shared_ptr<std::atomic<bool>> m_letGo;
    HeldWork m_held;
};
