/*
 * Gives shapes one global access point to the masking model, and converts sizes and rectangles
 * between image and working pixels.
 */
#include "shapes/ShapeHost.h"

namespace {

class NoPhotographHost : public ShapeHost {
public:
    int resolution() const override { return 1; }
    QSize imageSize() const override { return {}; }
    QSize workingSize() const override { return {}; }
    double brushSize() const override { return 0.0; }
    void imageRectDirty(const QRectF&, int, int) override {}
    void addStroke(GmBrushing*) override {}
    void removeStroke(GmBrushing*) override {}
};

NoPhotographHost g_default;
ShapeHost* theShapeHost = nullptr;

}  // namespace

ShapeHost& ShapeHost::instance()
{
    // Falling back to the default host spares callers a null test.
    return theShapeHost ? *theShapeHost : g_default;
}

void ShapeHost::install(ShapeHost* host)
{
    // Only the pointer is kept, so a host must be uninstalled before it is destroyed.
    theShapeHost = host;
}

QSize ShapeHost::workingSizeFor(QSize imageSize, int divisor)
{
    if (divisor < 1 || imageSize.isEmpty()) return {};
    // Adding divisor - 1 rounds up: 1001 pixels at divisor 4 give 1004 / 4 = 251.
    return {(imageSize.width() + divisor - 1) / divisor, (imageSize.height() + divisor - 1) / divisor};
}

QRectF ShapeHost::toImageRect(const QRectF& r, int divisor)
{
    const double d = divisor;
    return {r.x() * d, r.y() * d, (r.x() + r.width()) * d - r.x() * d, (r.y() + r.height()) * d - r.y() * d};
}

QRectF ShapeHost::toWorkingRect(const QRectF& r, int divisor)
{
    const double d = 1.0 / divisor;
    // Nothing is rounded here: (8, 4, 20, 12) at divisor 4 becomes (2, 1, 5, 3).
    return {r.x() * d, r.y() * d, (r.x() + r.width()) * d - r.x() * d, (r.y() + r.height()) * d - r.y() * d};
}
