#pragma once
// The composition view: shows the composition's scene on a dark surround,
// zooms it, and keeps the item handles at their pixel size.

#include "import/NamedImage.h"
#include "scene/ItemScene.h"
#include "windows/ImageView.h"

#include <QGraphicsView>
#include <QRectF>

class CutoutController;
class GmTool;

class BlingWidget : public QGraphicsView {
    Q_OBJECT
public:
    explicit BlingWidget(QWidget* parent = nullptr);
    ~BlingWidget() override;

    ItemScene* itemScene() { return &m_scene; }
    CutoutController* cutoutController() const { return m_cutoutController; }

    double fitZoomFactor() const;
    double minimumZoom() const;
    double maximumZoom() const;
    double zoomForProportion(double p) const;
    double proportionForZoom(double z) const;
    // The viewport's rectangle in scene coordinates.
    QRectF visibleSceneRect() const;
    double currentZoom() const { return transform().m11(); }

signals:
    // The largest picture of a drop, for the main window to open.
    void imageDropped(const NamedImage& image);
    void zoomedTo(qreal zoom);
    void zoomProportion(qreal proportion);

public slots:
    // A view-tab value (2 masking, 8 composition) shows or hides the cut-out instances.
    void viewTabChangedSlot(ImageView::ViewTab view);
    void cursorChangedSlot(const QCursor* cursor);
    // The viewport takes the new tool's cursor (the arrow without a tool).
    void toolChangedSlot(const GmTool* tool);
    void zoomToSlot(qreal zoom, QPointF centre);
    void setZoomProportion(qreal proportion, const QPointF& centre);
    void updateView(const QRect& newRect);
    void updateSceneRect();
    void zoomTo100PercentSlot();
    void zoomToActualSizeSlot();
    void fitImageOnScreenSlot();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void zoomFollowUp(double zoom);

    ItemScene m_scene;
    QRectF m_pressVisibleRect;
    QRectF m_pressSceneRect;
    CutoutController* m_cutoutController = nullptr;
};
