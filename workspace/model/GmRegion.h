#pragma once
// A patch: an area of the photograph with masking settings of its own (its
// own edge finding and engine sub-session, its own blending values, and a
// protection flag), outlined by a rectangle, a closed polygon or a brushed
// area.

#include "model/BlendingStuff.h"
#include "model/SegmentationStuff.h"
#include "shapes/Brushing.h"
#include "shapes/Polygon.h"
#include "shapes/Rectangle.h"
#include "state/ArrowTarget.h"

#include <QImage>
#include <QPointer>

class GmModel;

class GmRegion : public ArrowTarget {
    Q_OBJECT
public:
    // A new patch of the model, with the model's edge options.
    explicit GmRegion(GmModel* model);
    // From the map saved under "GmRegion".
    GmRegion(GmModel* model, const QVariantMap& saved);

    GmRegion* asRegion() override { return this; }
    ForcedEdge* asForcedEdge() override { return nullptr; }
    void makeActive() override;
    void restartSession() override;
    bool isActive() const override;
    void beginSession() override;

    // Ends the patch's sub-sessions. With an owner (null or the patch
    // itself) the owner is deleted once they have ended; without, the
    // shape's raster goes with the sessions and the shape starts afresh.
    virtual void endSession(GmRegion* owner);
    virtual bool canPreviewCutout() const { return false; }
    virtual void previewCutout();
    // Joining patches is not offered: always null.
    virtual GmRegion* join(GmRegion* other);

    SegmentationStuff& segmentationStuff() { return m_segmentation; }
    const SegmentationStuff& segmentationStuff() const { return m_segmentation; }
    BlendingStuff& blendingStuff() { return m_blending; }
    const BlendingStuff& blendingStuff() const { return m_blending; }
    bool isProtected = false;

    GmModel* model() const { return m_model; }

protected:
    // The saved form: "type", the base map under "GmRegion", and the shape
    // under its own key.
    QVariantMap saveAs(int type, const QString& shapeKey, const QVariantMap& shape) const;

private:
    QPointer<GmModel> m_model;
    SegmentationStuff m_segmentation;
    BlendingStuff m_blending;
};

// The patch's raster for the engine (non-zero inside, placed in working
// pixels), made once with Qt's default pen and a solid brush and kept in the
// shape's pixel state; null while the shape covers nothing of the photograph.
QImage* patchRegionImage(GmRegion& region);

class RectRegion : public GmRegion {
    Q_OBJECT
public:
    RectRegion(GmModel* model, const QRectF& rect);
    RectRegion(GmModel* model, const QVariantMap& entry);
    Shape* shape() override { return &m_rectangle; }
    bool canPreviewCutout() const override { return true; }
    QVariant save() const override;
    Rectangle& rectangle() { return m_rectangle; }

private:
    Rectangle m_rectangle;
};

class PolyRegion : public GmRegion {
    Q_OBJECT
public:
    PolyRegion(GmModel* model, const QPolygonF& points);
    PolyRegion(GmModel* model, const QVariantMap& entry);
    Shape* shape() override { return &m_polygon; }
    bool canPreviewCutout() const override { return true; }
    QVariant save() const override;
    sn::Polygon& polygon() { return m_polygon; }

private:
    sn::Polygon m_polygon;
};

class BrushRegion : public GmRegion {
    Q_OBJECT
public:
    BrushRegion(GmModel* model, const QColor& colour);
    BrushRegion(GmModel* model, const QVariantMap& entry);
    Shape* shape() override { return &m_brushing; }
    bool isBrushRegion() const override { return true; }
    bool canPreviewCutout() const override { return true; }
    QVariant save() const override;
    Brushing& brushing() { return m_brushing; }

private:
    Brushing m_brushing;
};

// The patch a saved entry of a patch type describes, made for the model;
// null for any other "type". The caller owns the result.
GmRegion* makePatchFromState(GmModel* model, const QVariantMap& entry);
