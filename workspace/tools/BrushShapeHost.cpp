/*
 * Passes the shapes' questions and repaint requests to whichever model is current at the time of
 * the call, keeping no copy of its values, and holds the list of strokes on show as plain pointers
 * it doesn't delete. A change to that list is announced through strokesChanged.
 */
#include "tools/BrushShapeHost.h"

#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "shapes/GmBrushing.h"
#include "tools/BrushingTool.h"

BrushShapeHost* BrushShapeHost::instance()
{
    // Never deleted, so the pointer given to ShapeHost::install stays valid until the process
    // ends.
    static BrushShapeHost* host = new BrushShapeHost();
    return host;
}

void BrushShapeHost::installInstance()
{
    ShapeHost::install(instance());
}

int BrushShapeHost::resolution() const
{
    GmModel* model = GmModel::current();
    return model ? model->resolution() : 1;
}

QSize BrushShapeHost::imageSize() const
{
    GmModel* model = GmModel::current();
    if (!model || !model->photo()) return {};
    return {model->photo()->width(), model->photo()->height()};
}

QSize BrushShapeHost::workingSize() const
{
    return workingSizeFor(imageSize(), resolution());
}

double BrushShapeHost::brushSize() const
{
    return BrushingTool::brushSize();
}

void BrushShapeHost::imageRectDirty(const QRectF& imageRect, int hint, int patchPreviewWanted)
{
    if (GmModel* model = GmModel::current()) model->imageRectDirty(imageRect, hint, patchPreviewWanted);
}

void BrushShapeHost::addStroke(GmBrushing* stroke)
{
    m_strokes.append(stroke);
    emit strokesChanged();
}

void BrushShapeHost::removeStroke(GmBrushing* stroke)
{
    // A stroke that isn't listed causes neither a repaint nor a signal.
    if (m_strokes.removeAll(stroke) == 0) return;
    // Where the stroke was drawn is drawn again without it.
    imageRectDirty(stroke->brushing().boundingRect(), 2, 0);
    emit strokesChanged();
}
