#include "canvas/GmZoomWidget.h"

#include "import/ImageReceiver.h"
#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "model/SegmentationStuff.h"
#include "model/WorkspaceHost.h"
#include "options/ViewOptions.h"
#include "prompt/Prompt.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <cmath>

namespace {
const char* const kBackgroundKey = "GmZoomWidget/backgroundColour_";

// The repaint wash, shared by all canvases.
QPointer<QAction> g_wash;
int g_washLevel = 255;
int g_washStep = 15;

// Connects a model signal that the model may not declare (relay signals).
void connectModelSignal(GmModel* model, const char* signal, QObject* receiver, const char* slot)
{
    const QByteArray name = QMetaObject::normalizedSignature(signal + 1);
    if (model->metaObject()->indexOfSignal(name.constData()) >= 0) QObject::connect(model, signal, receiver, slot);
}
}  // namespace

GmZoomWidget::GmZoomWidget(QWidget* parent)
    : QWidget(parent)
{
    m_model = GmModel::instance();

    QSettings settings;
    const quint32 argb = settings.value(QLatin1String(kBackgroundKey), 0xFFFFFFFFu).toUInt();
    m_backgroundColour = QColor::fromRgb(QRgb(0xFF000000u | (argb & 0xFFFFFFu)));

    setBackgroundRole(QPalette::Window);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setAcceptDrops(true);
    setStyleSheet(QStringLiteral("background-color: ") + m_backgroundColour.name(QColor::HexRgb) +
                  QStringLiteral(" ;"));

    GmModel* model = m_model;
    connect(model, &GmModel::tellImageChanged, this, &GmZoomWidget::imageChangedSlot);
    connect(model, &GmModel::rectDirty, this, &GmZoomWidget::rectDirtySlot);
    connect(model, &GmModel::resolutionChanged, this, &GmZoomWidget::resolutionChangedSlot);
    connectModelSignal(model, SIGNAL(toolChanged(const GmTool*)), this, SLOT(toolChangedSlot(const GmTool*)));
    connectModelSignal(model, SIGNAL(cursorChanged(const QCursor*)), this, SLOT(cursorChangedSlot(const QCursor*)));
    connectModelSignal(model, SIGNAL(patchPreviewAvailable(const GmRegion*)), this,
                       SLOT(patchPreviewAvailableSlot(const GmRegion*)));
    connectModelSignal(model, SIGNAL(hintOpacityChanged()), this, SLOT(hintOpacityChangedSlot()));
    connectModelSignal(model, SIGNAL(showOriginal()), this, SLOT(showOriginalSlot()));
    connectModelSignal(model, SIGNAL(changeBackgroundColour()), this, SLOT(changeBackgroundColourSlot()));
}

GmZoomWidget::~GmZoomWidget()
{
    QSettings settings;
    settings.setValue(QLatin1String(kBackgroundKey), quint32(m_backgroundColour.rgba()));
}

int GmZoomWidget::resolution() const
{
    return m_model ? m_model->resolution() : 1;
}

QSize GmZoomWidget::zoomedSize() const
{
    if (!m_model || !m_model->photo()) return QSize(0, 0);
    const SnSourceImage* photo = m_model->photo();
    return QSize(int(photo->width() * m_zoom), int(photo->height() * m_zoom));
}

QSize GmZoomWidget::sizeHint() const
{
    const QSize zoomed = zoomedSize();
    QSize area(0, 0);
    if (QWidget* p = parentWidget()) area = p->size();
    return QSize(qMax(zoomed.width(), area.width()), qMax(zoomed.height(), area.height()));
}

void GmZoomWidget::updateImageRect()
{
    m_imageRect = QRect();
    if (!m_model || !m_model->photo()) return;
    const QSize zoomed = zoomedSize();
    const QSize hint = sizeHint();
    const int w = zoomed.width(), h = zoomed.height(), W = hint.width(), H = hint.height();
    const int x1 = W >= w ? (W - w) / 2 : 0;
    const int y1 = H >= h ? (H - h) / 2 : 0;
    m_imageRect = QRect(QPoint(x1, y1), QPoint(x1 + qMin(w, W) - 1, y1 + qMin(h, H) - 1));
}

void GmZoomWidget::setZoom(bool absolute, double value)
{
    double v = absolute ? value : m_zoom * value;
    v = qMin(v, 4.0);
    // A zoom of 0 or less would make the scale of handles infinite.
    if (!(v > 0.0)) return;
    m_zoom = v;
    if (m_pointerInside && !m_pointerIsGlobal) {
        m_pointer = mapToGlobal(m_pointer + m_imageRect.topLeft());
        m_pointerIsGlobal = true;
    }
    const QSize hint = sizeHint();
    if (size() == hint) {
        updateImageRect();
        repaintAll();
    }
    resize(hint);
}

void GmZoomWidget::fitImageInto(double width, double height)
{
    QSizeF photo(1, 1);
    if (m_model && m_model->photo()) photo = QSizeF(m_model->photo()->width(), m_model->photo()->height());
    const QSizeF fitted = photo.scaled(QSizeF(width, height), Qt::KeepAspectRatio);
    setZoom(true, fitted.width() / photo.width());
}

void GmZoomWidget::fitNewImage()
{
    QWidget* area = parentWidget();
    const QSize box = area ? area->size() : size();
    const double factor = double(0.85f);
    fitImageInto(qRound(box.width() * factor), qRound(box.height() * factor));
}

void GmZoomWidget::imageChangedSlot()
{
    if (isVisible()) {
        fitNewImage();
        m_imageChangePending = false;
    } else {
        m_imageChangePending = true;
    }
}

void GmZoomWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_imageChangePending) {
        fitNewImage();
        m_imageChangePending = false;
    }
}

void GmZoomWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    updateImageRect();
}

void GmZoomWidget::repaintRect(const QRect& rect)
{
    if (rect.isEmpty()) return;
    if (m_repaintObserver) m_repaintObserver(rect);
    update(rect);
}

void GmZoomWidget::repaintAll()
{
    repaintRect(rect());
}

void GmZoomWidget::rectDirtySlot(ImageRectF r, DirtyHint hint, PatchPreviewWanted wanted)
{
    if (wanted == 1) dropPatchPreview();
    const double z = m_zoom;
    QRectF w(r.x() * z, r.y() * z, (r.x() + r.width()) * z - r.x() * z, (r.y() + r.height()) * z - r.y() * z);
    if (hint == 1) {
        w.adjust(-2.0, -2.0, 2.0, 2.0);
    } else if (hint == 2) {
        w.adjust(-4.5, -4.5, 4.5, 4.5);
    }
    const int left = int(std::floor(w.left()));
    const int top = int(std::floor(w.top()));
    const int right = int(std::ceil(w.right()));
    const int bottom = int(std::ceil(w.bottom()));
    repaintRect(QRect(left, top, right - left, bottom - top).translated(m_imageRect.topLeft()));
}

void GmZoomWidget::resolutionChangedSlot(int, int) {}

void GmZoomWidget::hintOpacityChangedSlot()
{
    m_translucency += 0.33333334f;
    if (m_translucency > 0.7f) m_translucency = 0.0f;
    repaintAll();
}

void GmZoomWidget::showOriginalSlot()
{
    m_showingOriginal = !m_showingOriginal;
    repaintAll();
}

void GmZoomWidget::changeBackgroundColourSlot()
{
    const QColor chosen = Prompt::instance().colour(m_backgroundColour, nullptr, QString());
    if (chosen.isValid()) setBackgroundColour(chosen);
}

void GmZoomWidget::setBackgroundColour(const QColor& colour)
{
    if (colour == m_backgroundColour) return;
    m_backgroundColour = colour;
    setStyleSheet(QStringLiteral("background-color: ") + colour.name(QColor::HexRgb) + QStringLiteral(" ;"));
    repaintAll();
}

void GmZoomWidget::setPointer(QPoint pointer)
{
    m_pointer = pointer;
    m_pointerF = pointer;
    m_pointerIsGlobal = false;
    m_pointerInside = true;
}

QPointF GmZoomWidget::pointerInImage() const
{
    if (m_pointerIsGlobal) return QPointF(mapFromGlobal(m_pointer) - m_imageRect.topLeft());
    return QPointF(m_pointer);
}

void GmZoomWidget::contextMenuEvent(QContextMenuEvent* event)
{
    event->accept();
}

static bool carriesPicture(const QMimeData* data)
{
    return data && (data->hasUrls() || data->hasImage() || data->hasText());
}

void GmZoomWidget::dragEnterEvent(QDragEnterEvent* event)
{
    if (carriesPicture(event->mimeData())) {
        event->acceptProposedAction();
        if (QWidget* window = WorkspaceHost::mainWindow()) window->activateWindow();
    } else {
        event->ignore();
    }
}

void GmZoomWidget::dragMoveEvent(QDragMoveEvent* event)
{
    event->acceptProposedAction();
}

void GmZoomWidget::dragLeaveEvent(QDragLeaveEvent* event)
{
    event->accept();
}

void GmZoomWidget::dropEvent(QDropEvent* event)
{
    if (!carriesPicture(event->mimeData())) return;
    event->acceptProposedAction();
    QWidget* window = WorkspaceHost::mainWindow();
    if (window) ImageReceiver::receive(event->mimeData(), window, SLOT(receivedImageSlot(NamedImage)), window);
}

QAction* GmZoomWidget::washAction()
{
    return g_wash.data();
}

void GmZoomWidget::paintWash(QPainter& painter, const QRect& eventRect)
{
    if (!g_wash || !g_wash->isChecked()) return;
    painter.resetTransform();
    painter.setClipping(false);
    g_washLevel += g_washStep;
    if (g_washLevel > 255) {
        g_washLevel = 255;
        g_washStep = -g_washStep;
    } else if (g_washLevel < 0) {
        g_washLevel = 0;
        g_washStep = -g_washStep;
    }
    const QColor colour(g_washLevel, g_washLevel, 0, 0x46);
    painter.fillRect(eventRect, colour);
}

void GmZoomWidget::paintEvent(QPaintEvent* event)
{
    if (!g_wash) {
        g_wash = new QAction(QStringLiteral("wash"), this);
        g_wash->setCheckable(true);
        g_wash->setShortcut(QKeySequence(QStringLiteral("Shift+F6")));
        addAction(g_wash);
    }
    if (m_displayMode == -1) return;

    const QRect eventRect = event->rect();
    QPainter painter(this);
    SnSourceImage* photo = m_model ? m_model->photo() : nullptr;
    if (!photo) {
        painter.fillRect(eventRect, m_backgroundColour);
        paintWash(painter, eventRect);
        return;
    }
    if (!m_imageRect.isValid()) return;
    if (m_imageRect.topLeft() != QPoint(0, 0) && !m_imageRect.adjusted(1, 1, -1, -1).contains(eventRect))
        painter.fillRect(eventRect, m_backgroundColour);

    QTransform toWidget;
    toWidget.translate(m_imageRect.left(), m_imageRect.top());
    toWidget.scale(m_zoom, m_zoom);
    const QTransform toImage = toWidget.inverted();
    const QRectF exposedImage = toImage.mapRect(QRectF(eventRect));
    const QRectF exposedPhoto = toImage.mapRect(QRectF(eventRect.intersected(m_imageRect)));
    SnSourceImage* cutout = m_model->cutoutImage();

    if (exposedPhoto.width() > 0 && exposedPhoto.height() > 0) {
        painter.save();
        painter.setClipRect(eventRect.intersected(m_imageRect));
        painter.setTransform(toWidget);
        // Whole source pixels around the exposed part.
        const QRect source = exposedPhoto.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(
            QRect(0, 0, photo->width(), photo->height()));
        if (m_displayMode == 1) {
            painter.fillRect(exposedPhoto, m_backgroundColour);
            const double opacity = m_showingOriginal ? 1.0 : double(m_translucency);
            if (opacity > 0.0) {
                painter.setOpacity(opacity);
                painter.drawPixmap(source.topLeft(), photo->pixmap(), source);
                painter.setOpacity(1.0);
            }
            if (cutout) painter.drawPixmap(source.topLeft(), cutout->pixmap(), source);
        } else if (m_displayMode == 0) {
            painter.drawPixmap(source.topLeft(), photo->pixmap(), source);
        } else if (m_displayMode == 2) {
            painter.fillRect(exposedPhoto, m_backgroundColour);
            if (cutout) painter.drawPixmap(source.topLeft(), cutout->pixmap(), source);
        }
        painter.restore();
    }
    paintOverlays(painter, toWidget, exposedImage, exposedPhoto);
    paintWash(painter, eventRect);
}

void GmZoomWidget::paintOverlays(QPainter& painter, const QTransform& toWidget, const QRectF& exposedImage,
                                 const QRectF& exposedPhoto)
{
    Q_UNUSED(exposedImage);
    if (m_displayMode != 1) return;
    const bool exposed = exposedPhoto.width() > 0 && exposedPhoto.height() > 0;
    if (exposed && viewOptions && viewOptions->showEdges()) {
        const SegmentationStuff* segmentation = m_model->segmentationStuff();
        if (segmentation && !segmentation->edgeOverlay.isEmpty()) {
            QTransform toWorking = toWidget;
            toWorking.scale(resolution(), resolution());
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setTransform(toWorking);
            painter.setPen(QPen(QColor(0, 0, 255), 0));
            for (const QPolygonF& line : segmentation->edgeOverlay) painter.drawPolyline(line);
            painter.restore();
        }
    }
}

void GmZoomWidget::viewTabChangedSlot(ImageView::ViewTab tab)
{
    m_viewTab = int(tab);
    int mode = -1;
    switch (int(tab)) {
    case 1: mode = 0; break;
    case 2: mode = 1; break;
    case 4: mode = 2; break;
    default: break;
    }
    if (mode == m_displayMode) return;
    m_displayMode = mode;
    setCursor(toolCursorForTab());
    repaintAll();
}

void GmZoomWidget::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    m_pointerInside = false;
    updateBrushCursor();
}

void GmZoomWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    repaintAll();
    if (m_pointerInside && !m_pointerIsGlobal) m_pointer += event->oldPos() - event->pos();
    if (m_pointerInside || !m_brushCursorRect.isEmpty()) updateBrushCursor();
}

void GmZoomWidget::mousePressEvent(QMouseEvent* event) { routeMouse(event); }
void GmZoomWidget::mouseMoveEvent(QMouseEvent* event) { routeMouse(event); }
void GmZoomWidget::mouseReleaseEvent(QMouseEvent* event) { routeMouse(event); }
void GmZoomWidget::mouseDoubleClickEvent(QMouseEvent* event) { routeMouse(event); }

// ---- the current tool ----

QCursor GmZoomWidget::toolCursorForTab() const
{
    return QCursor(Qt::ArrowCursor);
}

bool GmZoomWidget::toolUsesBrush() const
{
    return false;
}

void GmZoomWidget::routeMouse(QMouseEvent* event)
{
    const QPointF position = event->position() - QPointF(m_imageRect.topLeft());
    m_pointerF = position;
    m_pointer = position.toPoint();
    m_pointerIsGlobal = false;
    m_pointerInside = true;
    updateBrushCursor();
}

void GmZoomWidget::tabletEvent(QTabletEvent* event)
{
    event->ignore();
}

void GmZoomWidget::toolChangedSlot(const GmTool*)
{
    setCursor(toolCursorForTab());
    repaintAll();
}

void GmZoomWidget::cursorChangedSlot(const QCursor* cursor)
{
    if (cursor) setCursor(*cursor);
    updateBrushCursor();
}

void GmZoomWidget::updateBrushCursor()
{
    if (!m_brushCursorRect.isEmpty()) {
        repaintRect(m_brushCursorRect);
        m_brushCursorRect = QRect();
    }
}

void GmZoomWidget::patchPreviewAvailableSlot(const GmRegion*) {}

void GmZoomWidget::dropPatchPreview()
{
    m_patchPreviewRegionOf = nullptr;
    m_patchPreviewRegion = QRegion();
}
