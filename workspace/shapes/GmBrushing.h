#pragma once
// A stroke on show: while it exists the canvas draws it.

#include "shapes/Brushing.h"

#include <QObject>

class GmBrushing : public QObject {
    Q_OBJECT
public:
    explicit GmBrushing(const QColor& colour);
    ~GmBrushing() override;

    Brushing& brushing() { return m_brushing; }
    const Brushing& brushing() const { return m_brushing; }

private:
    Brushing m_brushing;
};
