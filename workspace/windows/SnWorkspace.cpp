/*
 * Scrolls and zooms the canvas and reports the visible image rectangle together with the zoom. A
 * zoom first stores a pending centre, which is a fraction of the canvas and the viewport offset
 * where that point should land; then it resizes the canvas, updates the scroll bar ranges and
 * applies the centre. That order matters because a scroll bar clamps values to its current range.
 * A pending x of -1 means no centre is waiting. Scrolling, resizing and layout requests lead to
 * reports when there is a photograph.
 */
#include "windows/SnWorkspace.h"

#include "canvas/GmZoomWidget.h"
#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "windows/ImageView.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <cmath>

SnWorkspace::SnWorkspace(ImageView* view) : QScrollArea(view), m_view(view)
{
    setFrameShape(QFrame::NoFrame);
    setBackgroundRole(QPalette::Dark);
    // Bars that are always shown keep the viewport from changing size when the canvas outgrows it.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    m_canvas = new GmZoomWidget(this);
    setWidgetResizable(false);
    setWidget(m_canvas);

    connect(view, &ImageView::viewTabChanged, m_canvas, &GmZoomWidget::viewTabChangedSlot);
    connect(m_canvas, &GmZoomWidget::activateArrowTargetAt, view, &ImageView::activateArrowTargetAt);
    GmModel* model = GmModel::instance();
    // The signal is looked up by name because a string-based connect is checked only at run time;
    // without it the connection is skipped.
    if (model->metaObject()->indexOfSignal("brushSizeSliderMoved()") >= 0)
        connect(model, SIGNAL(brushSizeSliderMoved()), this, SLOT(showBrushBeingChangedBySlider()));
}

SnWorkspace::~SnWorkspace() = default;

bool SnWorkspace::hasPhotograph() const
{
    GmModel* model = GmModel::current();
    return model && model->photo();
}

void SnWorkspace::zoom(bool absolute, double value)
{
    // A centre that is still waiting is kept, so a second zoom before it is applied holds the same
    // point. For a 1000 wide canvas, a 400 wide viewport and scroll value 300, the fraction is
    // (300 + 200) / (600 + 400) = 0.5; at double size the new value is 2000 * 0.5 - 200 = 800.
    if (m_pendingCentreX == -1.0) {
        const QScrollBar* h = horizontalScrollBar();
        const QScrollBar* v = verticalScrollBar();
        m_pendingCentreX = (h->value() + 0.5 * h->pageStep()) / double(h->maximum() + h->pageStep());
        m_pendingCentreY = (v->value() + 0.5 * v->pageStep()) / double(v->maximum() + v->pageStep());
        m_pendingOffsetX = 0.5 * h->pageStep();
        m_pendingOffsetY = 0.5 * v->pageStep();
    }
    m_canvas->setZoom(absolute, value);
    syncScrollBars();
    applyPendingCentre();
}

void SnWorkspace::syncScrollBars()
{
    const QSize area = viewport()->size();
    const QSize size = m_canvas->size();
    horizontalScrollBar()->setPageStep(area.width());
    verticalScrollBar()->setPageStep(area.height());
    // When the canvas is larger than the viewport, maximum plus page step equals the canvas size,
    // which the fraction in zoom relies on. A smaller canvas gets the range 0 to 0.
    horizontalScrollBar()->setRange(0, qMax(0, size.width() - area.width()));
    verticalScrollBar()->setRange(0, qMax(0, size.height() - area.height()));
}

void SnWorkspace::applyPendingCentre()
{
    if (m_pendingCentreX == -1.0) return;
    horizontalScrollBar()->setValue(qRound(std::floor(m_canvas->width() * m_pendingCentreX - m_pendingOffsetX + 0.5)));
    verticalScrollBar()->setValue(qRound(std::floor(m_canvas->height() * m_pendingCentreY - m_pendingOffsetY + 0.5)));
    // Cleared once used, so a later layout request does not pull the view back after the user has
    // scrolled.
    m_pendingCentreX = -1.0;
    m_pendingCentreY = -1.0;
}

void SnWorkspace::fitImageOnScreen()
{
    m_canvas->fitImageInto(viewport()->width(), viewport()->height());
}

void SnWorkspace::centreViewportOn(QPoint point)
{
    const double zoom = m_canvas->zoom();
    // The point is in image pixels: at zoom 2 with a page of 400, x 300 gives 600 - 200 = 400.
    // Near an edge the scroll bar clamps the value and the point ends up off centre.
    horizontalScrollBar()->setValue(qRound(zoom * point.x()) - horizontalScrollBar()->pageStep() / 2);
    verticalScrollBar()->setValue(qRound(zoom * point.y()) - verticalScrollBar()->pageStep() / 2);
}

void SnWorkspace::panImageViewport(QPoint delta)
{
    // Holds back painting so that the horizontal and vertical moves appear as one. The delta is in
    // screen pixels and is not scaled by the zoom.
    setUpdatesEnabled(false);
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() + delta.x());
    verticalScrollBar()->setValue(verticalScrollBar()->value() + delta.y());
    setUpdatesEnabled(true);
}

void SnWorkspace::zoomToRect(const ImageRectF& r)
{
    if (m_pendingCentreX != -1.0) return;
    GmModel* model = GmModel::current();
    if (!model || !model->photo()) return;
    const double w = model->photo()->width();
    const double h = model->photo()->height();
    const double zoom = m_canvas->zoom();
    m_pendingCentreX = (0.5 * r.width() + r.x()) / w;
    m_pendingCentreY = (0.5 * r.height() + r.y()) / h;
    // A rectangle without size is a point to zoom in on by 1.25, and it stays where it is on
    // screen. With a 1000 wide photograph at zoom 1, x 500 and scroll value 300, the offset is 200
    // and the new value 1250 * 0.5 - 200 = 425, again 200 from the left.
    if (r.width() == 0.0 && r.height() == 0.0) {
        m_pendingOffsetX = r.x() * zoom - horizontalScrollBar()->value();
        m_pendingOffsetY = r.y() * zoom - verticalScrollBar()->value();
        m_canvas->setZoom(false, 1.25);
    } else {
        m_pendingOffsetX = 0.5 * horizontalScrollBar()->pageStep();
        m_pendingOffsetY = 0.5 * verticalScrollBar()->pageStep();
        // The value is a factor on the current zoom, and the smaller one lets the whole rectangle
        // fit: 100 image pixels at zoom 2 in a 400 wide viewport give 400 / 200 = 2, so zoom 4.
        m_canvas->setZoom(false,
                          qMin(viewport()->height() / (r.height() * zoom), viewport()->width() / (r.width() * zoom)));
    }
    // A resize does not always bring a layout request: place the centre now.
    syncScrollBars();
    applyPendingCentre();
}

void SnWorkspace::moveImageViewportTo(ImageRectF r)
{
    setUpdatesEnabled(false);
    // A negative size means scroll only, with r's top left corner going to the corner of the
    // viewport; Navigator sends -1 for both while dragging.
    if (r.width() < 0 || r.height() < 0) {
        const double zoom = m_canvas->zoom();
        horizontalScrollBar()->setValue(qRound(zoom * r.x()));
        verticalScrollBar()->setValue(qRound(zoom * r.y()));
    } else {
        zoomToRect(r);
    }
    setUpdatesEnabled(true);
}

void SnWorkspace::minCheckedMoveImageViewportTo(ImageRectF r)
{
    setUpdatesEnabled(false);
    const double zoom = m_canvas->zoom();
    if (r.width() < 0 || r.height() < 0) {
        horizontalScrollBar()->setValue(qRound(zoom * r.x()));
        verticalScrollBar()->setValue(qRound(zoom * r.y()));
    } else if (r.width() * zoom < 5 || r.height() * zoom < 5) {
        this->zoom(false, 1.25);
    } else {
        zoomToRect(r);
    }
    setUpdatesEnabled(true);
}

QRectF SnWorkspace::displayedImageRect() const
{
    const QScrollBar* h = horizontalScrollBar();
    const QScrollBar* v = verticalScrollBar();
    // The corners of a QRect are inclusive, hence the -1. At zoom 2, scroll value 100 and page 400
    // become x 50 and width 200 in the image.
    const QRect visible(QPoint(h->value(), v->value()),
                        QPoint(h->value() + h->pageStep() - 1, v->value() + v->pageStep() - 1));
    const QSize zoomed = m_canvas->zoomedSize();
    const QRect photo(0, 0, zoomed.width(), zoomed.height());
    const QRect shown = visible.intersected(photo);
    if (shown == photo) return QRectF(0, 0, 0, 0);
    const double zoom = m_canvas->zoom();
    return QRectF(shown.left() / zoom, shown.top() / zoom, shown.width() / zoom, shown.height() / zoom);
}

void SnWorkspace::reportDisplayedRect()
{
    emit sayDisplayedRectChanged(displayedImageRect(), m_canvas->zoom());
}

void SnWorkspace::scrollContentsBy(int dx, int dy)
{
    QScrollArea::scrollContentsBy(dx, dy);
    if (!hasPhotograph()) return;
    const QRectF shown = displayedImageRect();
    // The zero rectangle, meaning all is visible, is not reported from here; resizeEvent and
    // viewportEvent do report it.
    if (shown.width() > 0 && shown.height() > 0) reportDisplayedRect();
}

void SnWorkspace::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    // The canvas takes its size before syncScrollBars reads it, and the report comes last so that
    // it uses the new page steps.
    m_canvas->resize(m_canvas->sizeHint());
    syncScrollBars();
    if (hasPhotograph()) reportDisplayedRect();
}

bool SnWorkspace::viewportEvent(QEvent* event)
{
    const bool result = QScrollArea::viewportEvent(event);
    if (event->type() == QEvent::LayoutRequest) {
        // Places a centre still waiting before reporting, so the report describes the final
        // position.
        applyPendingCentre();
        if (hasPhotograph()) reportDisplayedRect();
    }
    return result;
}

void SnWorkspace::showBrushBeingChangedBySlider()
{
    const QScrollBar* h = horizontalScrollBar();
    const QScrollBar* v = verticalScrollBar();
    // The middle of the viewport in canvas coordinates; subtracting the image's corner below makes
    // it relative to the image.
    const QPoint centre(qRound(0.5 * h->pageStep() + h->value()), qRound(0.5 * v->pageStep() + v->value()));
    m_canvas->setPointer(centre - m_canvas->imageRect().topLeft());
    m_canvas->updateBrushCursor();
}
