#pragma once
// The edge-finding state of the whole image (or of one patch): the options
// that steer the engine's analysis, the sessions they apply to, the edges of
// the last analysis, and the analysis command in flight.

#include "model/GmValue.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QPolygonF>
#include <QRectF>
#include <QVariantMap>

#include "model/GmModel.h"
class GmRegion;
class QWidget;
class ZvCmdAnalyseImage;
struct ZvSession;

class EDOs : public QObject {
    Q_OBJECT
public:
    EDOs();
    EDOs(const EDOs& other);
    EDOs& operator=(const EDOs& other);

    void applyAll();
    void commitAll();
    void revertAll();
    void restoreAll();
    void setAllToDefault();
    bool anyModified() const;
    bool anyNonDefault() const;

    QVariantMap save() const;
    void load(const QVariantMap& map);

    GmValue<int> sensitivity{50};
    GmValue<int> width{3};
    GmValue<int> texture{1};
    GmValue<int> contrast{1};
    QList<GmValueB*> values;  // sensitivity, width, texture, contrast
    int widthInImageCoords = -1;
};

class SegmentationStuff : public QObject {
    Q_OBJECT
public:
    // For the whole image of the model (region null) or for a patch.
    explicit SegmentationStuff(GmModel* model, GmRegion* region = nullptr);
    // From a saved map.
    SegmentationStuff(GmModel* model, const QVariantMap& saved, GmRegion* region = nullptr);
    ~SegmentationStuff() override;

    QVariantMap save() const;

    // Applies the options and submits a new analysis, cancelling the one
    // still in flight. The panel (may be null) learns when it is gone.
    void analyse(QWidget* panel);
    // Rebuilds the displayed edges from the segmentation session.
    void refreshOverlay();

    // Stores a new session; for the image's own object also as the session
    // whose segmentation is used.
    void setSession(ZvSession* session);
    void setSegmentationSession(ZvSession* session);

    GmModel* model() const { return m_model; }

    GmRegion* region = nullptr;
    EDOs edos;
    // The edges of the last analysis in image coordinates (the engine's
    // working-pixel polylines times the divisor), and their bounds.
    QList<QPolygonF> edgeOverlay;
    QRectF edgeBounds{0, 0, 0, 0};
    ZvSession* session = nullptr;
    ZvSession* segmentationSession = nullptr;
    bool ownEdgeFinding = false;
    QPointer<ZvCmdAnalyseImage> analysisCommand;

private:
    QPointer<GmModel> m_model;
};
