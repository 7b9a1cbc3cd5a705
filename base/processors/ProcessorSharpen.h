#pragma once
// Unsharp mask: out = 2 * source - blur(source) per channel, alpha included,
// clamped to 0..255.

#include "processors/ProcessorThread.h"

namespace tamrel {

class ProcessorSharpen : public ProcessorThread {
    Q_OBJECT
public:
    ProcessorSharpen(QObject* parent, QImage* destination, const QImage* source, float radius)
        : ProcessorThread(destination, source, parent), m_radius(radius)
    {
    }

    float radius() const { return m_radius; }

    ~ProcessorSharpen() override { stopBeforeDestruction(); }

protected:
    void run() override;

private:
    float m_radius;
};

}  // namespace tamrel
