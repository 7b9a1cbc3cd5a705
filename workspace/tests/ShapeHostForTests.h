#pragma once
// A shape host for tests: a photograph size, a divisor and a brush size the
// test sets, and a record of the dirty rectangles and strokes on show.

#include "shapes/ShapeHost.h"

#include <QList>

class ShapeHostForTests : public ShapeHost {
public:
    struct Dirty {
        QRectF rect;
        int hint;
        int preview;
    };

    explicit ShapeHostForTests(QSize image = {400, 300}, int divisor = 1) : m_image(image), m_divisor(divisor)
    {
        ShapeHost::install(this);
    }
    ~ShapeHostForTests() override { ShapeHost::install(nullptr); }

    void setDivisor(int d) { m_divisor = d; }
    void setBrushSize(double size) { m_brush = size; }

    int resolution() const override { return m_divisor; }
    QSize imageSize() const override { return m_image; }
    QSize workingSize() const override { return workingSizeFor(m_image, m_divisor); }
    double brushSize() const override { return m_brush; }
    void imageRectDirty(const QRectF& r, int hint, int preview) override { dirty.append({r, hint, preview}); }
    void addStroke(GmBrushing* s) override { strokes.append(s); }
    void removeStroke(GmBrushing* s) override { strokes.removeAll(s); }

    QList<Dirty> dirty;
    QList<GmBrushing*> strokes;

private:
    QSize m_image;
    int m_divisor;
    double m_brush = 10.0;
};
