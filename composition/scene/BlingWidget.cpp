/*
 * Shows the composition scene, zooms it and takes dropped pictures. The widget holds the scene and
 * registers it with the document and the cut-out controller, and its destructor undoes both. The
 * zoom slots set the transform first and then pass through zoomFollowUp(), which rescales the
 * handles and reports the new zoom. A mouse press records the scene's bounds so that the release
 * can tell whether they changed.
 */
#include "scene/BlingWidget.h"

#include "document/BlingObject.h"
#include "import/ImageReceiver.h"
#include "items/ItemHandle.h"
#include "scene/CutoutController.h"
#include "tools/GmTool.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {
bool fuzzySame(const QRectF& a, const QRectF& b)
{
    // qFuzzyCompare() is relative and fails when one side is 0, so both are shifted by 1: 0 and
    // 1e-14 then compare as equal.
    return qFuzzyCompare(a.x() + 1, b.x() + 1) && qFuzzyCompare(a.y() + 1, b.y() + 1) &&
           qFuzzyCompare(a.width() + 1, b.width() + 1) && qFuzzyCompare(a.height() + 1, b.height() + 1);
}

bool acceptable(const QMimeData* data)
{
    return data && (data->hasUrls() || data->hasImage() || data->hasText());
}
}  // namespace

BlingWidget::BlingWidget(QWidget* parent) : QGraphicsView(parent), m_scene(this)
{
    setAttribute(Qt::WA_AcceptDrops);
    setAcceptDrops(true);
    setScene(&m_scene);
    // Scaling must not scroll by itself; zoomToSlot() does the centring.
    setTransformationAnchor(QGraphicsView::NoAnchor);
    setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
    composition::setScene(&m_scene);
    m_cutoutController = CutoutController::createInstance(&m_scene);
    BlingObject* document = BlingObject::instance();
    document->setScene(&m_scene);
    connect(document, &BlingObject::canvasChanged, this, &BlingWidget::updateSceneRect);
    connect(document, &BlingObject::updateView, this, &BlingWidget::updateView);
    setBackgroundBrush(QColor(62, 57, 54));
}

BlingWidget::~BlingWidget()
{
    // The controller goes while the scene still exists, as members are destroyed only after this
    // body. The document's scene is cleared only if it is still this one.
    CutoutController::destroyInstance();
    m_cutoutController = nullptr;
    BlingObject* document = BlingObject::instance();
    if (document->scene() == &m_scene) document->setScene(nullptr);
}

QRectF BlingWidget::visibleSceneRect() const
{
    return mapToScene(viewport()->rect()).boundingRect();
}

double BlingWidget::fitZoomFactor() const
{
    const QRectF s = m_scene.sceneRect();
    if (s.width() <= 0 || s.height() <= 0) return 1.0;
    // The tighter direction decides, with a margin: a 1000 x 800 viewport and a 2000 x 1000 scene
    // give 0.85 * min(0.8, 0.5) = 0.425.
    return 0.85 * std::min(viewport()->height() / s.height(), viewport()->width() / s.width());
}

double BlingWidget::minimumZoom() const
{
    // Including the current zoom keeps a view already zoomed out beyond the fit within the range.
    return std::min({currentZoom(), fitZoomFactor(), 1.0});
}

double BlingWidget::maximumZoom() const
{
    return std::max(fitZoomFactor(), 4.0);
}

double BlingWidget::zoomForProportion(double p) const
{
    // Interpolates logarithms, so equal steps multiply the zoom by equal factors: between 0.25 and
    // 4, a proportion of 0.5 gives 1.
    return std::pow(10.0, (1 - p) * std::log10(minimumZoom()) + p * std::log10(maximumZoom()));
}

double BlingWidget::proportionForZoom(double z) const
{
    const double lo = std::log10(minimumZoom()), hi = std::log10(maximumZoom());
    // The inverse of zoomForProportion(): between 0.25 and 4, a zoom of 2 gives 0.75.
    return hi == lo ? 0.0 : (std::log10(z) - lo) / (hi - lo);
}

void BlingWidget::viewTabChangedSlot(ImageView::ViewTab view)
{
    if (m_cutoutController) m_cutoutController->setInstancesVisible(int(view) != 16);
}

void BlingWidget::cursorChangedSlot(const QCursor* cursor)
{
    if (cursor) viewport()->setCursor(*cursor);
}

void BlingWidget::toolChangedSlot(const GmTool* tool)
{
    viewport()->setCursor(tool ? tool->cursor() : QCursor(Qt::ArrowCursor));
}

void BlingWidget::zoomFollowUp(double zoom)
{
    // The inverse scale cancels the view's magnification: 0.5 at zoom 2.
    handles::setHandleScale(zoom > 0 ? 1.0 / zoom : 1.0);
    emit zoomedTo(zoom);
    emit zoomProportion(proportionForZoom(zoom));
}

void BlingWidget::zoomToSlot(qreal zoom, QPointF centre)
{
    resetTransform();
    scale(zoom, zoom);
    // A centre of (0, 0) stands for none given, and the view is not centred.
    if (zoom > 0 && centre != QPointF(0, 0)) centerOn(centre);
    zoomFollowUp(zoom);
}

void BlingWidget::setZoomProportion(qreal proportion, const QPointF& centre)
{
    zoomToSlot(zoomForProportion(proportion), centre);
}

void BlingWidget::updateView(const QRect&)
{
    fitImageOnScreenSlot();
}

void BlingWidget::updateSceneRect()
{
    const QRectF v = visibleSceneRect();
    const QRectF s = m_scene.sceneRect();
    if (v.contains(s)) return;
    // Rounded inwards, so -10.4 to 200.6 becomes -10 to 200. Uniting this with the scene lets the
    // view's rectangle grow without giving up the area now on show.
    const QRectF whole(QPointF(std::ceil(v.left()), std::ceil(v.top())),
                       QPointF(std::floor(v.right()), std::floor(v.bottom())));
    setSceneRect(whole.united(s));
    // The zoom is the same, but the fit factor depends on the scene's size, so its proportion may
    // have moved.
    emit zoomProportion(proportionForZoom(currentZoom()));
}

void BlingWidget::zoomTo100PercentSlot()
{
    resetTransform();
    setSceneRect(m_scene.sceneRect());
    zoomFollowUp(1.0);
}

void BlingWidget::zoomToActualSizeSlot()
{
    resetTransform();
    setSceneRect(m_scene.sceneRect());
    const QRect canvas = BlingObject::instance()->canvasRect();
    // QRect::right() is left + width - 1 and the division is in integers: a canvas 100 wide at 0
    // is centred on 49.
    zoomToSlot(BlingObject::instance()->actualSizeZoomFactor(),
               QPointF((canvas.left() + canvas.right()) / 2, (canvas.top() + canvas.bottom()) / 2));
}

void BlingWidget::fitImageOnScreenSlot()
{
    const QRectF s = m_scene.sceneRect();
    // Replaces a rectangle widened by updateSceneRect(), and comes before the zoom because
    // centring can scroll only within it.
    setSceneRect(s);
    zoomToSlot(fitZoomFactor(), s.center());
}

void BlingWidget::mousePressEvent(QMouseEvent* event)
{
    // Recorded before the base class handles the press, which may already change items.
    m_pressVisibleRect = visibleSceneRect();
    m_pressSceneRect = m_scene.sceneRect();
    QGraphicsView::mousePressEvent(event);
}

void BlingWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // The base class finishes the interaction first, so the comparison sees the final bounds.
    QGraphicsView::mouseReleaseEvent(event);
    if (!fuzzySame(m_scene.sceneRect(), m_pressSceneRect)) updateSceneRect();
}

void BlingWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptable(event->mimeData())) return;
    event->setDropAction(event->proposedAction());
    event->accept();
    if (QWidget* top = window()) top->raise();
}

void BlingWidget::dragMoveEvent(QDragMoveEvent* event)
{
    // The base handler is not called: it would hand the move to the scene, which ignores it where
    // no item takes drops.
    event->acceptProposedAction();
}

void BlingWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void BlingWidget::dropEvent(QDropEvent* event)
{
    if (!acceptable(event->mimeData())) return;
    event->acceptProposedAction();
    ImageReceiver::receive(
        event->mimeData(), this, [this](const NamedImage& image) { emit imageDropped(image); }, window());
}
