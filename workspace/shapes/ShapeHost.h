#pragma once
// What shapes need from the masking model: the working-resolution divisor,
// the photograph's sizes, the brush size, a way to have the canvas repaint,
// and the list of strokes on show. The masking model implements it and
// installs itself; without a host, shapes work at divisor 1 over no picture.

#include <QRectF>
#include <QSize>

class GmBrushing;

class ShapeHost {
public:
    virtual ~ShapeHost() = default;

    // The working-resolution divisor: 1, 2, 4 or 8.
    virtual int resolution() const = 0;
    // The photograph in image pixels; empty without a photograph.
    virtual QSize imageSize() const = 0;
    // The photograph's working image (each side divided by the divisor, rounded up).
    virtual QSize workingSize() const = 0;
    // The brushing tool's effective diameter in working pixels.
    virtual double brushSize() const = 0;
    // An image rectangle must be repainted (hint 0 exact, 1 outlines, 2 handles).
    virtual void imageRectDirty(const QRectF& imageRect, int hint, int patchPreviewWanted) = 0;
    // Strokes being painted, so that the canvas draws them.
    virtual void addStroke(GmBrushing* stroke) = 0;
    virtual void removeStroke(GmBrushing* stroke) = 0;

    // The installed host, or a host without a photograph at divisor 1.
    static ShapeHost& instance();
    // Installs a host (not owned); null goes back to the default one.
    static void install(ShapeHost* host);

    // Working size for an image size and divisor: each side rounded up.
    static QSize workingSizeFor(QSize imageSize, int divisor);
    // Image rectangle <-> working rectangle at divisor d.
    static QRectF toImageRect(const QRectF& working, int divisor);
    static QRectF toWorkingRect(const QRectF& image, int divisor);
};
