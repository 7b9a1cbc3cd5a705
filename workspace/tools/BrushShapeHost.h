#pragma once
// The shapes' view of the masking model while brushing: the model's divisor
// and photograph, the brushing tools' brush size, repaints through the
// model's rectDirty, and the strokes on show for the canvas to draw.

#include "shapes/ShapeHost.h"

#include <QList>
#include <QObject>

class BrushShapeHost : public QObject, public ShapeHost {
    Q_OBJECT
public:
    // The process-wide host; installing it makes it the shapes' host.
    static BrushShapeHost* instance();
    static void installInstance();

    int resolution() const override;
    QSize imageSize() const override;
    QSize workingSize() const override;
    double brushSize() const override;
    void imageRectDirty(const QRectF& imageRect, int hint, int patchPreviewWanted) override;
    void addStroke(GmBrushing* stroke) override;
    void removeStroke(GmBrushing* stroke) override;

    const QList<GmBrushing*>& strokes() const { return m_strokes; }

signals:
    void strokesChanged();

private:
    QList<GmBrushing*> m_strokes;
};
