/*
 * Keeps a patch's own settings beside its outline and turns both into a nested map and back.
 * Session, activation and preview calls are passed on to the model, and do nothing once the model
 * is gone. The three kinds differ in the shape they hold and the key it is saved under. Loading
 * runs the other way: makePatchFromState picks the kind from the saved type, and the constructors
 * unpack the base settings first and the shape second.
 */
#include "model/GmRegion.h"

#include "engine/MaskingValues.h"
#include "model/GmModel.h"

#include <QBrush>
#include <QPen>

namespace {
const QString kBase = QStringLiteral("GmRegion");
const QString kSmeg = QStringLiteral("smeg_");
const QString kBlendage = QStringLiteral("blendage_");
const QString kProtected = QStringLiteral("isProtected_");
const QString kBos = QStringLiteral("bos_");
}  // namespace

// The segmentation settings receive this patch while it is still being built: the blending values
// and the derived class's shape do not exist yet, so their constructor must not ask for either.
// The blending values start as a copy of the image's.
GmRegion::GmRegion(GmModel* model) : m_model(model), m_segmentation(model, this)
{
    if (model) m_blending = *model->blendingStuff();
}

// Missing keys are tolerated: an absent submap reads as an empty one, and an absent protection
// flag as false.
GmRegion::GmRegion(GmModel* model, const QVariantMap& saved)
    : m_model(model),
      m_segmentation(model, saved.value(kSmeg).toMap(), this),
      m_blending(saved.value(kBlendage).toMap().value(kBos).toMap())
{
    isProtected = saved.value(kProtected).toBool();
}

QVariantMap GmRegion::saveAs(int type, const QString& shapeKey, const QVariantMap& shape) const
{
    QVariantMap base;
    base.insert(kSmeg, m_segmentation.save());
    base.insert(kBlendage, QVariantMap{{kBos, m_blending.save()}});
    base.insert(kProtected, isProtected);
    QVariantMap map;
    map.insert(QStringLiteral("type"), type);
    map.insert(kBase, base);
    map.insert(shapeKey, shape);
    return map;
}

void GmRegion::makeActive()
{
    if (!m_model) return;
    m_model->setActiveRegion(this, patchPermanence::Ordinary);
    m_model->setActiveForcedEdge(nullptr);
}

bool GmRegion::isActive() const
{
    return m_model && m_model->activeRegion() == this;
}

void GmRegion::beginSession()
{
    if (m_model) m_model->beginPatchSession(this);
}

void GmRegion::endSession(GmRegion* owner)
{
    if (m_model) m_model->endPatchSession(this, owner);
}

// The order matters: the running analysis is cancelled before its session ends, and the new
// session begins last. The null owner lets the patch outlive the ending, so it can be used again
// here.
void GmRegion::restartSession()
{
    if (!m_model) return;
    m_model->cancelPatchAnalysis(this);
    endSession(nullptr);
    m_model->setActiveRegion(this, patchPermanence::Ordinary);
    beginSession();
}

void GmRegion::previewCutout()
{
    // The preview shows in the patch tool's rectangle; without a patch tool
    // there is no viewer and nothing happens.
    if (m_model) m_model->previewPatch(m_model->patchPreviewViewer(), this);
}

GmRegion* GmRegion::join(GmRegion*)
{
    return nullptr;
}

// The caller must not delete the image, which stays with the shape.
QImage* patchRegionImage(GmRegion& region)
{
    Shape* shape = region.shape();
    return shape ? cachedShapeImage(*shape, QPen(), QBrush(Qt::black, Qt::SolidPattern)) : nullptr;
}

// --- the three kinds -----------------------------------------------------------

RectRegion::RectRegion(GmModel* model, const QRectF& rect)
    : GmRegion(model), m_rectangle(false, rect.left(), rect.top())
{
    // A rectangle at (10, 20) sized 30 by 40 starts at its top left corner and is dragged out to
    // (40, 60).
    m_rectangle.dragOutTo(rect.right(), rect.bottom());
}

// Takes the whole entry, not just the base map, and does not check its type; makePatchFromState
// has done that.
RectRegion::RectRegion(GmModel* model, const QVariantMap& entry)
    : GmRegion(model, entry.value(kBase).toMap()), m_rectangle(entry.value(QStringLiteral("rectangle_")).toMap())
{
}

QVariant RectRegion::save() const
{
    return saveAs(RectType, QStringLiteral("rectangle_"), m_rectangle.save());
}

PolyRegion::PolyRegion(GmModel* model, const QPolygonF& points)
    : GmRegion(model), m_polygon(points, sn::Polygon::Closed)
{
}

PolyRegion::PolyRegion(GmModel* model, const QVariantMap& entry)
    : GmRegion(model, entry.value(kBase).toMap()), m_polygon(entry.value(QStringLiteral("poly_")).toMap())
{
}

QVariant PolyRegion::save() const
{
    return saveAs(PolyType, QStringLiteral("poly_"), m_polygon.save());
}

BrushRegion::BrushRegion(GmModel* model, const QColor& colour) : GmRegion(model), m_brushing(colour) {}

BrushRegion::BrushRegion(GmModel* model, const QVariantMap& entry)
    : GmRegion(model, entry.value(kBase).toMap()), m_brushing(entry.value(QStringLiteral("brushing_")).toMap())
{
}

QVariant BrushRegion::save() const
{
    return saveAs(BrushType, QStringLiteral("brushing_"), m_brushing.save());
}

// A type that is missing or not a number reads as 0.
GmRegion* makePatchFromState(GmModel* model, const QVariantMap& entry)
{
    switch (entry.value(QStringLiteral("type")).toInt()) {
    case ArrowTarget::RectType: return new RectRegion(model, entry);
    case ArrowTarget::PolyType: return new PolyRegion(model, entry);
    case ArrowTarget::BrushType: return new BrushRegion(model, entry);
    default: return nullptr;
    }
}
