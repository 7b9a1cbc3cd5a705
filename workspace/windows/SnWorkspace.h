#pragma once
// The masking page of the tab host: a scroll area around the masking canvas.
// It keeps the canvas at its size, keeps the centre of the view across zooms,
// scrolls on request and reports which part of the photograph is visible.

#include "canvas/CanvasTypes.h"

#include <QPoint>
#include <QScrollArea>

class GmZoomWidget;
class ImageView;

class SnWorkspace : public QScrollArea {
    Q_OBJECT
public:
    explicit SnWorkspace(ImageView* view);
    ~SnWorkspace() override;

    GmZoomWidget* canvas() const { return m_canvas; }

    void zoom(bool absolute, double value);
    void fitImageOnScreen();
    void centreViewportOn(QPoint point);
    void panImageViewport(QPoint delta);
    void moveImageViewportTo(ImageRectF rect);
    void minCheckedMoveImageViewportTo(ImageRectF rect);
    // The visible part of the photograph in image coordinates; the empty
    // rectangle when the whole photograph is visible.
    QRectF displayedImageRect() const;

signals:
    void sayDisplayedRectChanged(GRectF rect, qreal zoom);

public slots:
    void showBrushBeingChangedBySlider();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void zoomToRect(const ImageRectF& rect);
    void applyPendingCentre();
    // Brings the scroll bars to the canvas's current size at once, as the
    // scroll area would on its next layout pass.
    void syncScrollBars();
    bool hasPhotograph() const;
    void reportDisplayedRect();

    ImageView* m_view = nullptr;
    GmZoomWidget* m_canvas = nullptr;
    double m_pendingCentreX = -1.0;
    double m_pendingCentreY = -1.0;
    double m_pendingOffsetX = 0.0;
    double m_pendingOffsetY = 0.0;
};
