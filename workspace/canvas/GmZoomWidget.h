#pragma once
// The canvas of the masking tab: the photograph at a zoom factor under the
// cut-out the engine renders for it, over a background colour of the user's
// choice. It hands mouse events to the current tool in image coordinates,
// draws outlines, strokes on show, the brush cursor and the patch preview,
// and repaints exactly the rectangles the model reports as dirty.

#include "canvas/CanvasTypes.h"
#include "model/ViewTabs.h"

#include <QColor>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <functional>

class GmModel;
class GmRegion;
class GmTool;
class QAction;
class QCursor;
class QPainter;
class SnSourceImage;

class GmZoomWidget : public QWidget {
    Q_OBJECT
public:
    explicit GmZoomWidget(QWidget* parent = nullptr);
    ~GmZoomWidget() override;

    QSize sizeHint() const override;

    void setZoom(bool absolute, double value);
    void fitImageInto(double width, double height);
    double zoom() const { return m_zoom; }
    // Where the zoomed photograph lies in the canvas; empty without one.
    QRect imageRect() const { return m_imageRect; }
    // The photograph's size at the current zoom (truncated); (0, 0) without one.
    QSize zoomedSize() const;

    // The pointer relative to the photograph's top-left, pointer inside.
    void setPointer(QPoint pointer);
    QPoint pointer() const { return m_pointer; }
    bool pointerInside() const { return m_pointerInside; }
    bool pointerIsGlobal() const { return m_pointerIsGlobal; }
    void updateBrushCursor();
    QRect brushCursorRect() const { return m_brushCursorRect; }

    void setBackgroundColour(const QColor& colour);
    QColor backgroundColour() const { return m_backgroundColour; }
    float translucency() const { return m_translucency; }
    bool showingOriginal() const { return m_showingOriginal; }
    int displayMode() const { return m_displayMode; }
    QRegion patchPreviewRegion() const { return m_patchPreviewRegion; }
    void dropPatchPreview();

    // The diagnostic repaint wash shared by every canvas; null before the first paint.
    static QAction* washAction();

    // Called with every rectangle the canvas asks to repaint (tests watch it).
    void setRepaintObserver(std::function<void(const QRect&)> observer) { m_repaintObserver = std::move(observer); }

signals:
    void activateArrowTargetAt(ImagePointF point);

public slots:
    void imageChangedSlot();
    void rectDirtySlot(ImageRectF rect, DirtyHint hint, PatchPreviewWanted wanted);
    void toolChangedSlot(const GmTool* tool);
    void cursorChangedSlot(const QCursor* cursor);
    void viewTabChangedSlot(ViewTabs::Tab tab);
    void resolutionChangedSlot(int oldResolution, int newResolution);
    void patchPreviewAvailableSlot(const GmRegion* patch);
    void hintOpacityChangedSlot();
    void showOriginalSlot();
    void changeBackgroundColourSlot();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void tabletEvent(QTabletEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void updateImageRect();
    void fitNewImage();
    void repaintRect(const QRect& rect);
    void repaintAll();
    void routeMouse(QMouseEvent* event);
    // The pointer in canvas coordinates relative to the photograph's top-left.
    QPointF pointerInImage() const;
    QRect brushCursorRectFor(const QPointF& pointer) const;
    int resolution() const;
    // The current tool's cursor when it serves the current tab, else the arrow.
    QCursor toolCursorForTab() const;
    bool toolUsesBrush() const;
    void paintWash(QPainter& painter, const QRect& eventRect);
    void paintEdges(QPainter& painter, const QTransform& toWidget, const QRectF& exposedPhoto);
    void paintTargetsAndStrokes(QPainter& painter, const QTransform& toWidget, const QRectF& exposedImage,
                                const QRectF& exposedPhoto);
    void paintBrushCursor(QPainter& painter, const QTransform& toWidget, const QRectF& exposedImage);
    // Widget pixels per working pixel of the brush.
    double brushScale() const;
    // Inside the patch preview (while its rectangle is dragged out), and inside
    // a rectangle dragged out without a preview: the cut-out over the background.
    void paintPatchPreview(QPainter& painter, const QTransform& toWidget, const QRectF& exposedPhoto);
    void paintDragRectangle(QPainter& painter, const QTransform& toWidget, const QRectF& exposedPhoto);
    void paintCutoutInto(QPainter& painter, const QRectF& area);
    void paintOverlays(QPainter& painter, const QTransform& toWidget, const QRectF& exposedImage,
                       const QRectF& exposedPhoto);

    QPointer<GmModel> m_model;
    double m_zoom = 1.0;
    QRect m_imageRect;
    QPointF m_pointerF;
    QPoint m_pointer;
    bool m_pointerIsGlobal = false;
    bool m_pointerInside = false;
    QRect m_brushCursorRect;
    int m_displayMode = -1;
    int m_viewTab = -1;
    QRegion m_patchPreviewRegion;
    QPointer<QObject> m_patchPreviewRegionOf;
    QColor m_backgroundColour;
    float m_translucency = 0.0f;
    bool m_showingOriginal = false;
    bool m_imageChangePending = true;
    std::function<void(const QRect&)> m_repaintObserver;
};
