/*
 * Draws a zoomable photograph with its cutout and tool overlays, and hands mouse input to the
 * current tool in image coordinates. Model signals and mouse events change the state and request
 * repaints through repaintRect; paintEvent then stacks the layers for the display mode that
 * viewTabChangedSlot chose. Three units meet here: widget pixels, image pixels (m_zoom widget
 * pixels wide) and working pixels (resolution() image pixels wide). updateImageRect must run after
 * a change of zoom or size, because painting, dirty rectangles and pointer positions are measured
 * from m_imageRect.
 */
#include "canvas/GmZoomWidget.h"

#include "import/ImageReceiver.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"
#include "options/ViewOptions.h"
#include "prefs/GmColor.h"
#include "prefs/SnAppPrefs.h"
#include "prompt/Prompt.h"
#include "shapes/Brushing.h"
#include "shapes/GmBrushing.h"
#include "shapes/PixelState.h"
#include "shapes/Rectangle.h"
#include "shapes/Shape.h"
#include "state/ArrowTarget.h"
#include "tools/BrushingTool.h"
#include "tools/GmTool.h"

#include <QAction>
#include <QApplication>
#include <QBitmap>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QSettings>
#include <QSlider>
#include <cmath>

namespace {
const char* const kBackgroundKey = "GmZoomWidget/backgroundColour_";

// The repaint wash, shared by all canvases.
QPointer<QAction> g_wash;
// Level and step are shared like the action, so paints of different canvases advance one common
// sequence of shades.
int g_washLevel = 255;
int g_washStep = 15;
}  // namespace

GmZoomWidget::GmZoomWidget(QWidget* parent) : QWidget(parent)
{
    // The model must be set before the connections below; the other methods mostly test it for
    // null, and resolution() falls back to 1.
    m_model = GmModel::instance();

    QSettings settings;
    // The stored alpha is discarded and replaced by 0xFF, so the background is opaque whatever the
    // settings hold: 0x00336699 is read as 0xFF336699.
    const quint32 argb = settings.value(QLatin1String(kBackgroundKey), 0xFFFFFFFFu).toUInt();
    m_backgroundColour = QColor::fromRgb(QRgb(0xFF000000u | (argb & 0xFFFFFFu)));

    setBackgroundRole(QPalette::Window);
    // With these two attributes Qt erases nothing before a paint, so paintEvent has to fill the
    // background itself around and beneath the photograph.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    // Moves must arrive without a button held, or the brush cross would not follow a hovering
    // pointer.
    setMouseTracking(true);
    setAcceptDrops(true);
    setStyleSheet(QStringLiteral("background-color: ") + m_backgroundColour.name(QColor::HexRgb) +
                  QStringLiteral(" ;"));

    GmModel* model = m_model;
    connect(model, &GmModel::tellImageChanged, this, &GmZoomWidget::imageChangedSlot);
    connect(model, &GmModel::rectDirty, this, &GmZoomWidget::rectDirtySlot);
    connect(model, &GmModel::resolutionChanged, this, &GmZoomWidget::resolutionChangedSlot);
    connect(model, &GmModel::toolChanged, this, &GmZoomWidget::toolChangedSlot);
    connect(model, &GmModel::cursorChanged, this, &GmZoomWidget::cursorChangedSlot);
    connect(model, &GmModel::patchPreviewAvailable, this, &GmZoomWidget::patchPreviewAvailableSlot);
    connect(model, &GmModel::hintOpacityChanged, this, &GmZoomWidget::hintOpacityChangedSlot);
    connect(model, &GmModel::showOriginal, this, &GmZoomWidget::showOriginalSlot);
    connect(model, &GmModel::changeBackgroundColour, this, &GmZoomWidget::changeBackgroundColourSlot);
}

// Every canvas writes the same key, so the one destroyed last decides the colour that the next
// canvas starts with.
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

// Takes the larger of zoomed photograph and parent in each direction. The widget therefore fills
// its parent when the photograph is small and outgrows it when the photograph is large.
QSize GmZoomWidget::sizeHint() const
{
    const QSize zoomed = zoomedSize();
    QSize area(0, 0);
    if (QWidget* p = parentWidget()) area = p->size();
    return QSize(qMax(zoomed.width(), area.width()), qMax(zoomed.height(), area.height()));
}

// Centres the zoomed photograph in the hinted size. A 400x300 photograph at zoom 0.5 in a 1000x800
// parent is 200x150 and starts at (400, 325). Without a photograph the rectangle stays null, which
// paintEvent tests with isValid().
void GmZoomWidget::updateImageRect()
{
    m_imageRect = QRect();
    if (!m_model || !m_model->photo()) return;
    const QSize zoomed = zoomedSize();
    const QSize hint = sizeHint();
    const int w = zoomed.width(), h = zoomed.height(), W = hint.width(), H = hint.height();
    const int x1 = W >= w ? (W - w) / 2 : 0;
    const int y1 = H >= h ? (H - h) / 2 : 0;
    // QRect built from two points includes both corners, hence the -1: a width of 200 starting at
    // 400 ends at 599.
    m_imageRect = QRect(QPoint(x1, y1), QPoint(x1 + qMin(w, W) - 1, y1 + qMin(h, H) - 1));
}

// Sets the zoom outright or multiplies the present one, with 4.0 as the ceiling. A result of zero
// or less leaves everything as it was.
void GmZoomWidget::setZoom(bool absolute, double value)
{
    double v = absolute ? value : m_zoom * value;
    v = qMin(v, 4.0);
    // A zoom of 0 or less would make the scale of handles infinite.
    if (!(v > 0.0)) return;
    m_zoom = v;
    // The pointer is stored relative to the photograph's corner, which is about to move. It is
    // turned into a screen position while the old m_imageRect still holds; pointerInImage converts
    // it back with the new one.
    if (m_pointerInside && !m_pointerIsGlobal) {
        m_pointer = mapToGlobal(m_pointer + m_imageRect.topLeft());
        m_pointerIsGlobal = true;
    }
    const QSize hint = sizeHint();
    // A resize to the present size sends no resizeEvent, so the image rectangle and the repaint
    // have to be handled here. In the other case resizeEvent updates the rectangle.
    if (size() == hint) {
        updateImageRect();
        repaintAll();
    }
    resize(hint);
}

// Finds the largest size with the photograph's proportions that fits the box and takes the zoom
// from its width. A 4000x3000 photograph in a box of 850x680 becomes 850x637.5, so the zoom is
// 0.2125. Tiny photographs stop at the limit in setZoom.
void GmZoomWidget::fitImageInto(double width, double height)
{
    QSizeF photo(1, 1);
    if (m_model && m_model->photo()) photo = QSizeF(m_model->photo()->width(), m_model->photo()->height());
    const QSizeF fitted = photo.scaled(QSizeF(width, height), Qt::KeepAspectRatio);
    setZoom(true, fitted.width() / photo.width());
}

// Leaves a margin by fitting into 85 percent of the parent: 1000x800 gives a box of 850x680.
// Without a parent the widget's own size is used.
void GmZoomWidget::fitNewImage()
{
    QWidget* area = parentWidget();
    const QSize box = area ? area->size() : size();
    const double factor = double(0.85f);
    fitImageInto(qRound(box.width() * factor), qRound(box.height() * factor));
}

// The fit depends on the parent's size, so a hidden canvas only notes that a fit is due and
// showEvent carries it out. Several changes while hidden lead to a single fit.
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

// Repaint requests from this class pass through here, so the observer sees each non-empty
// rectangle before Qt merges it with others. Empty rectangles are dropped without telling the
// observer.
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

// Converts a changed image rectangle to widget pixels and repaints it. The margins for outlines
// and handles are added after scaling, so they are screen pixels at any zoom. At zoom 0.5, x from
// 10 to 15 becomes 5 to 7.5, with the outline margin 3 to 9.5.
void GmZoomWidget::rectDirtySlot(ImageRectF r, DirtyHint hint, PatchPreviewWanted wanted)
{
    if (wanted == patchPreview::Drop) dropPatchPreview();
    const double z = m_zoom;
    QRectF w(r.x() * z, r.y() * z, (r.x() + r.width()) * z - r.x() * z, (r.y() + r.height()) * z - r.y() * z);
    if (hint == dirtyHint::Outlines) {
        w.adjust(-2.0, -2.0, 2.0, 2.0);
    } else if (hint == dirtyHint::Handles) {
        w.adjust(-4.5, -4.5, 4.5, 4.5);
    }
    // Rounding goes outward, so 3 to 9.5 is repainted as 3 to 10; rounding to nearest could leave
    // a stale strip at the edge.
    const int left = int(std::floor(w.left()));
    const int top = int(std::floor(w.top()));
    const int right = int(std::ceil(w.right()));
    const int bottom = int(std::ceil(w.bottom()));
    repaintRect(QRect(left, top, right - left, bottom - top).translated(m_imageRect.topLeft()));
}

void GmZoomWidget::resolutionChangedSlot(int, int) {}

// Steps the photograph's opacity behind the cutout through a cycle. From 0 it goes to about 0.33,
// then 0.67; the next sum, about 1, exceeds 0.7 and wraps to 0.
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
    // An invalid colour means that none was chosen, and the old background stays.
    if (chosen.isValid()) setBackgroundColour(chosen);
}

void GmZoomWidget::setBackgroundColour(const QColor& colour)
{
    if (colour == m_backgroundColour) return;
    m_backgroundColour = colour;
    setStyleSheet(QStringLiteral("background-color: ") + colour.name(QColor::HexRgb) + QStringLiteral(" ;"));
    repaintAll();
}

// Expects a position relative to the photograph's top-left corner, in widget pixels, as routeMouse
// stores it. Clearing the global flag matters, because pointerInImage would otherwise take the
// value for a screen position.
void GmZoomWidget::setPointer(QPoint pointer)
{
    m_pointer = pointer;
    m_pointerF = pointer;
    m_pointerIsGlobal = false;
    m_pointerInside = true;
}

// Gives the pointer relative to the photograph's corner, still in widget pixels; callers divide by
// a scale themselves. A screen position left by setZoom is mapped afresh on each call, so it
// follows the widget's new place and size.
QPointF GmZoomWidget::pointerInImage() const
{
    if (m_pointerIsGlobal) return QPointF(mapFromGlobal(m_pointer) - m_imageRect.topLeft());
    return QPointF(m_pointer);
}

void GmZoomWidget::contextMenuEvent(QContextMenuEvent* event)
{
    // Accepting the event keeps it from travelling on to the parent widgets.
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
    // No second look at the data is needed, since Qt sends move events only after dragEnterEvent
    // has accepted the drag.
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
    // The slot is named by text through SLOT, so the compiler does not check it: renaming the slot
    // in the window's class still builds.
    if (window) ImageReceiver::receive(event->mimeData(), window, SLOT(receivedImageSlot(NamedImage)), window);
}

QAction* GmZoomWidget::washAction()
{
    return g_wash.data();
}

// Tints the repainted area in a shade that shifts from paint to paint, so that successive repaints
// can be told apart. It must come last in paintEvent, since it drops the painter's transform and
// clipping to cover the whole exposed rectangle.
void GmZoomWidget::paintWash(QPainter& painter, const QRect& eventRect)
{
    if (!g_wash || !g_wash->isChecked()) return;
    painter.resetTransform();
    painter.setClipping(false);
    // The level swings between 255 and 0. The first wash reaches 270, is held at 255 and turns the
    // step to -15; the next ones use 240, 225 and so on, until the step turns again below 0.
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
    // The repaint wash (Shift+F6) is a diagnostic that tints every repainted
    // area; its one action is made on the first paint of any canvas.
    if (!g_wash) {
        // The action belongs to the canvas that made it. When that canvas is destroyed the
        // QPointer becomes null, and the next paint of another canvas makes a new action.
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
    // The margin is filled only if the photograph is set in from the corner and the exposed part
    // is not well inside it. Repaints in the middle of the photograph skip this fill.
    if (m_imageRect.topLeft() != QPoint(0, 0) && !m_imageRect.adjusted(1, 1, -1, -1).contains(eventRect))
        painter.fillRect(eventRect, m_backgroundColour);

    QTransform toWidget;
    toWidget.translate(m_imageRect.left(), m_imageRect.top());
    toWidget.scale(m_zoom, m_zoom);
    const QTransform toImage = toWidget.inverted();
    // exposedImage may reach beyond the photograph, which overlays with parts outside it need.
    // exposedPhoto is cut to the photograph and is empty when just the margin is exposed.
    const QRectF exposedImage = toImage.mapRect(QRectF(eventRect));
    const QRectF exposedPhoto = toImage.mapRect(QRectF(eventRect.intersected(m_imageRect)));
    SnSourceImage* cutout = m_model->cutoutImage();

    if (exposedPhoto.width() > 0 && exposedPhoto.height() > 0) {
        painter.save();
        // The clip is given in widget pixels and so has to be set before the transform. It also
        // cuts off the extra source pixels taken around the exposed part below.
        painter.setClipRect(eventRect.intersected(m_imageRect));
        painter.setTransform(toWidget);
        // Whole source pixels around the exposed part.
        const QRect source = exposedPhoto.toAlignedRect()
                                 .adjusted(-1, -1, 1, 1)
                                 .intersected(QRect(0, 0, photo->width(), photo->height()));
        // Mode 1 stacks background, faded photograph and cutout, mode 0 shows the photograph
        // alone, and mode 2 the cutout on the background.
        if (m_displayMode == 1) {
            painter.fillRect(exposedPhoto, m_backgroundColour);
            const double opacity = m_showingOriginal ? 1.0 : double(m_translucency);
            if (opacity > 0.0) {
                painter.setOpacity(opacity);
                // The painter works in image coordinates, so source and target corner are the same
                // point and each partial repaint lands on the same pixel grid.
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

// The order fixes what covers what: edges and patch preview lie beneath the outlines, strokes and
// brush cross, while the dragged rectangle covers them all. Its painter and paintPatchPreview
// exclude each other through m_patchPreviewRegionOf.
void GmZoomWidget::paintOverlays(QPainter& painter, const QTransform& toWidget, const QRectF& exposedImage,
                                 const QRectF& exposedPhoto)
{
    if (m_displayMode == 1) {
        paintEdges(painter, toWidget, exposedPhoto);
        paintPatchPreview(painter, toWidget, exposedPhoto);
    }
    paintTargetsAndStrokes(painter, toWidget, exposedImage, exposedPhoto);
    if (m_displayMode == 1) paintDragRectangle(painter, toWidget, exposedPhoto);
}

void GmZoomWidget::paintEdges(QPainter& painter, const QTransform& toWidget, const QRectF& exposedPhoto)
{
    const bool exposed = exposedPhoto.width() > 0 && exposedPhoto.height() > 0;
    if (exposed && viewOptions && viewOptions->showEdges()) {
        const SegmentationStuff* segmentation = m_model->segmentationStuff();
        if (segmentation && !segmentation->edgeOverlay.isEmpty()) {
            // The overlay is in image coordinates already.
            painter.save();
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setTransform(toWidget);
            // A pen of width 0 is cosmetic: it stays one screen pixel wide although the painter is
            // scaled by the zoom. The outlines further down rely on the same rule.
            painter.setPen(QPen(QColor(0, 0, 255), 0));
            for (const QPolygonF& line : segmentation->edgeOverlay) painter.drawPolyline(line);
            painter.restore();
        }
    }
}

// Maps the tab to a display mode; a tab without a canvas view gives -1, for which paintEvent draws
// nothing.
void GmZoomWidget::viewTabChangedSlot(ViewTabs::Tab tab)
{
    // Stored before the cursor is chosen, because toolCursorForTab tests this value as a bit
    // against the tool's tabs.
    m_viewTab = int(tab);
    int mode = -1;
    switch (int(tab)) {
    case ViewTabs::PhotographView: mode = 0; break;
    case ViewTabs::CutOutTab: mode = 1; break;
    case ViewTabs::CutoutView: mode = 2; break;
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
    // The flag has to be cleared first: updateBrushCursor then erases the painted cross and sets
    // the stand-by cursor, unless the brush slider is being dragged.
    m_pointerInside = false;
    updateBrushCursor();
}

void GmZoomWidget::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    repaintAll();
    // The widget moves under a pointer that stays put on the screen, so the local position shifts
    // the other way. Scrolling the widget from y 0 to y -30 adds 30 to the pointer's y. A global
    // position needs no such correction.
    if (m_pointerInside && !m_pointerIsGlobal) m_pointer += event->oldPos() - event->pos();
    if (m_pointerInside || !m_brushCursorRect.isEmpty()) updateBrushCursor();
}

void GmZoomWidget::mousePressEvent(QMouseEvent* event)
{
    routeMouse(event);
}
void GmZoomWidget::mouseMoveEvent(QMouseEvent* event)
{
    routeMouse(event);
}
void GmZoomWidget::mouseReleaseEvent(QMouseEvent* event)
{
    routeMouse(event);
}
void GmZoomWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    routeMouse(event);
}

// ---- the current tool ----

namespace {
// Lets the brush cross stay visible while the size is being dragged, when the pointer is over the
// slider and not over the canvas.
bool brushSliderHeld()
{
    QSlider* slider = BrushingTool::brushSizeSlider();
    return slider && slider->isSliderDown();
}
}  // namespace

// The tool's cursor applies only on tabs the tool supports; elsewhere, and with no tool or no tab,
// the arrow is used.
QCursor GmZoomWidget::toolCursorForTab() const
{
    GmTool* tool = GmTool::currentTool();
    if (tool && (tool->viewTabs() & m_viewTab) != 0 && m_viewTab > 0) return tool->cursor();
    return QCursor(Qt::ArrowCursor);
}

bool GmZoomWidget::toolUsesBrush() const
{
    GmTool* tool = GmTool::currentTool();
    return tool && tool->usesBrush();
}

// Common path of all mouse events: the pointer state is refreshed first, then the brush cross, and
// last the tool receives the event.
void GmZoomWidget::routeMouse(QMouseEvent* event)
{
    const QPointF position = event->position() - QPointF(m_imageRect.topLeft());
    m_pointerF = position;
    m_pointer = position.toPoint();
    m_pointerIsGlobal = false;
    m_pointerInside = true;
    updateBrushCursor();

    // The image position comes from the rounded pointer. At zoom 0.5 a pointer at (100, 60) gives
    // the image point (200, 120).
    const QPointF imagePos(m_pointer.x() * (1.0 / m_zoom), m_pointer.y() * (1.0 / m_zoom));
    switch (event->type()) {
    // A press also carries dropPatchPreview as a callback, so the preview goes when the routing
    // calls it and not on every press.
    case QEvent::MouseButtonPress: GmTool::routeMousePress(event, imagePos, [this] { dropPatchPreview(); }); break;
    case QEvent::MouseMove: GmTool::routeMouseMove(event, imagePos); break;
    case QEvent::MouseButtonRelease: GmTool::routeMouseRelease(event, imagePos); break;
    case QEvent::MouseButtonDblClick: GmTool::routeMouseDoubleClick(event, imagePos); break;
    default: break;
    }
}

void GmZoomWidget::tabletEvent(QTabletEvent* event)
{
    // Records the pen pressure and lets the mouse event Qt makes of it follow.
    BrushingTool::routeTabletEvent(event);
    event->ignore();
}

void GmZoomWidget::toolChangedSlot(const GmTool* tool)
{
    setCursor(tool ? tool->cursor() : QCursor(Qt::ArrowCursor));
    repaintAll();
}

void GmZoomWidget::cursorChangedSlot(const QCursor* cursor)
{
    if (cursor) setCursor(*cursor);
    updateBrushCursor();
}

// Widget pixels per brush unit. In mode 1 the brush is measured in working pixels: resolution 2 at
// zoom 0.5 gives a scale of 1.
double GmZoomWidget::brushScale() const
{
    return m_displayMode == 1 ? resolution() * m_zoom : m_zoom;
}

// Widget rectangle that the brush circle and its cross can touch, with room for line widths and
// rounding. It must enclose all that paintBrushCursor draws, or traces stay behind when the
// pointer moves.
QRect GmZoomWidget::brushCursorRectFor(const QPointF& pointer) const
{
    const double scale = brushScale();
    const double r = BrushingTool::brushSize() * 0.5;
    // The cross reaches at least 8 screen pixels from the centre. With a brush of 10 at scale 0.5,
    // 8 / 0.5 = 16 exceeds the radius of 5; at scale 2 the radius of 5 exceeds 4.
    const double big = qMax(r, 8.0 / scale);
    const QPointF c = pointer / scale;
    QRectF cross(c.x() - big, c.y() - big, 2 * big, 2 * big);
    cross.adjust(-0.5, -0.5, 0.5, 0.5);
    const QRect outward = shapegeometry::roundedOut(cross);
    QRectF widget(outward.x() * scale, outward.y() * scale, outward.width() * scale, outward.height() * scale);
    widget.adjust(-1.0, -1.0, 1.0, 1.0);
    return shapegeometry::roundedOut(widget).translated(m_imageRect.topLeft());
}

// Requests repaints of the old and the new cross, or erases the old one. paintBrushCursor records
// m_brushCursorRect when it paints, so until then the rectangle still marks the cross last drawn.
void GmZoomWidget::updateBrushCursor()
{
    GmTool* tool = GmTool::currentTool();
    const bool brush = tool && tool->usesBrush();
    if (brush && m_displayMode == 1 && (m_pointerInside || brushSliderHeld())) {
        setCursor(tool->cursor());
        const QRect now = brushCursorRectFor(pointerInImage());
        // Overlapping rectangles are joined into one request. Distant ones stay apart, so the
        // observer is not told of the untouched area between them.
        if (now.intersects(m_brushCursorRect)) {
            repaintRect(now.united(m_brushCursorRect));
        } else {
            repaintRect(now);
            repaintRect(m_brushCursorRect);
        }
    } else if (!m_brushCursorRect.isEmpty()) {
        repaintRect(m_brushCursorRect);
        m_brushCursorRect = QRect();
    }
    if (!m_pointerInside && brush) {
        // The cross the user sees on coming back, until the first move.
        QPixmap picture(32, 32);
        picture.fill(tool->brushCursorColour());
        QBitmap mask(32, 32);
        mask.fill(Qt::color0);
        QPainter painter(&mask);
        painter.setPen(Qt::color1);
        // Four arms from 4 to 8 pixels away from the hot spot at (8, 8), the same measures as in
        // paintBrushCursor. The mask leaves the rest of the pixmap transparent.
        painter.drawLine(8 + 4, 8, 8 + 8, 8);
        painter.drawLine(8 - 8, 8, 8 - 4, 8);
        painter.drawLine(8, 8 + 4, 8, 8 + 8);
        painter.drawLine(8, 8 - 8, 8, 8 - 4);
        // The painter must finish with the bitmap before it is used as a mask.
        painter.end();
        picture.setMask(mask);
        setCursor(QCursor(picture, 8, 8));
    }
}

// Draws the covered pixels, the cross and the brush circle at the pointer. If the cross misses the
// exposed part it returns early and leaves m_brushCursorRect alone, so the record of the last
// drawn cross survives.
void GmZoomWidget::paintBrushCursor(QPainter& painter, const QTransform& toWidget, const QRectF& exposedImage)
{
    GmTool* tool = GmTool::currentTool();
    if (!tool || !tool->usesBrush() || !(m_pointerInside || brushSliderHeld())) return;
    const double res = m_displayMode == 1 ? resolution() : 1.0;
    const double scale = brushScale();
    const double r = BrushingTool::brushSize() * 0.5;
    const QPointF c = pointerInImage() / scale;
    const QRectF circle(c.x() - r, c.y() - r, 2 * r, 2 * r);
    const double big = qMax(r, 8.0 / scale);
    const QRectF cross(c.x() - big, c.y() - big, 2 * big, 2 * big);
    const QRectF exposedWorking(exposedImage.x() / res, exposedImage.y() / res, exposedImage.width() / res,
                                exposedImage.height() / res);
    if (!shapegeometry::meets(cross, exposedWorking)) return;

    painter.save();
    QTransform toWorking = toWidget;
    toWorking.scale(res, res);
    painter.setTransform(toWorking);
    const QColor colour = tool->brushCursorColour();
    if (scale > 1.0) {
        // The working pixels the brush covers.
        const int side = int(2 * r + 2);
        QBitmap footprint(side, side);
        footprint.fill(Qt::color0);
        QPainter dots(&footprint);
        dots.setPen(QPen(Qt::color1, 2 * r, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // The footprint starts on a whole working pixel so that it shows the actual pixel grid.
        // With a brush of 5 the side is 7; a centre at x 20.3 gives the corner 16, and the dot is
        // painted at 4.3 inside the bitmap.
        const QPoint corner(qFloor(c.x() - side / 2.0), qFloor(c.y() - side / 2.0));
        Brushing::paintDot(dots, c - QPointF(corner));
        dots.end();
        painter.setPen(colour);
        painter.setBackgroundMode(Qt::TransparentMode);
        // A QBitmap is drawn in the pen colour, and transparent mode leaves its unset bits
        // unpainted.
        painter.drawPixmap(corner, footprint);
    }

    painter.setClipping(false);
    painter.setRenderHint(QPainter::Antialiasing, false);
    // The cross (or the corner marks inside the active patch) in screen pixels.
    const QPointF centre = toWorking.map(c);
    painter.resetTransform();
    // A black line on a wider white one stays visible on dark and on light parts of the picture.
    auto arm = [&painter](const QPointF& from, const QPointF& to) {
        painter.setPen(QPen(Qt::white, 3));
        painter.drawLine(from, to);
        painter.setPen(QPen(Qt::black, 1));
        painter.drawLine(from, to);
    };
    const double a = 4.0, b = 8.0;
    GmRegion* active = m_model ? m_model->activeRegion() : nullptr;
    // Shapes are tested in image coordinates, so the working position is multiplied back by the
    // resolution.
    const QPointF imagePoint = c * res;
    if (active && active->shape() && active->shape()->contains(imagePoint.x(), imagePoint.y())) {
        // Each corner lies 4.8 pixels from the centre in both directions, and its two arms run 2.4
        // pixels back inward.
        const double d = 0.4 * (a + b), arms = 0.6 * a;
        for (int sx = -1; sx <= 1; sx += 2) {
            for (int sy = -1; sy <= 1; sy += 2) {
                const QPointF corner = centre + QPointF(sx * d, sy * d);
                arm(corner, corner - QPointF(sx * arms, 0));
                arm(corner, corner - QPointF(0, sy * arms));
            }
        }
    } else {
        arm(centre + QPointF(a, 0), centre + QPointF(b, 0));
        arm(centre - QPointF(a, 0), centre - QPointF(b, 0));
        arm(centre + QPointF(0, a), centre + QPointF(0, b));
        arm(centre - QPointF(0, a), centre - QPointF(0, b));
    }

    painter.setTransform(toWorking);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    // A tenth of a screen pixel, expressed in working pixels: black runs just outside the circle,
    // white just inside, and the tool's colour on top of both.
    const double g = 0.1 / scale;
    painter.setPen(QPen(Qt::black, 0));
    painter.drawEllipse(circle.adjusted(-g, -g, g, g));
    painter.setPen(QPen(Qt::white, 0));
    painter.drawEllipse(circle.adjusted(g, g, -g, -g));
    painter.setPen(QPen(colour, 0));
    painter.drawEllipse(circle);
    painter.restore();

    // Records what is now on the screen, for updateBrushCursor to erase on the next move.
    m_brushCursorRect = brushCursorRectFor(pointerInImage());
}

void GmZoomWidget::paintTargetsAndStrokes(QPainter& painter, const QTransform& toWidget, const QRectF& exposedImage,
                                          const QRectF& exposedPhoto)
{
    if (!m_model) return;
    GmTool* tool = GmTool::currentTool();
    painter.save();
    painter.setTransform(toWidget);
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (ArrowTarget* target : m_model->arrowTargets()) {
        Shape* shape = target->shape();
        if (!shape) continue;
        // Without a tool style 3 is used. Outside mode 1 only targets with style 1 are painted.
        const int style = tool ? tool->regionDrawStyle(target->asRegion()) : 3;
        painter.setPen(QPen(target->outlineColour(), 0));
        // Dividing by the zoom turns 5 screen pixels into image units: at zoom 0.25 that is 20.
        if (m_displayMode == 1 || style == 1) shape->paint(painter, exposedImage, style, 5.0 / m_zoom);
    }
    painter.restore();
    if (m_displayMode != 1) return;

    const bool exposed = exposedPhoto.width() > 0 && exposedPhoto.height() > 0;
    const QList<GmBrushing*>& strokes = m_model->strokes();
    if (exposed && !strokes.isEmpty()) {
        QColor colour(0, 0, 0);
        if (SnAppPrefs* prefs = SnAppPrefs::instance())
            if (GmColor* entry = prefs->colour(SnAppPrefs::PatchOrForcedEdge)) colour = entry->colour();
        int alpha = 128;
        // The strokes take their opacity from the first entry of the status colour table, but
        // never less than 30, so they do not vanish; 128 serves when there is no table.
        if (GmStatusArray* status = m_model->statusArray())
            if (!status->colourTable().isEmpty()) alpha = qMax(30, qAlpha(status->colourTable().at(0)));
        colour.setAlpha(alpha);
        painter.save();
        painter.setTransform(toWidget);
        painter.setPen(QPen(colour, 0));
        for (GmBrushing* stroke : strokes) stroke->brushing().paint(painter, exposedPhoto, 2, 0);
        painter.restore();
    }
    paintBrushCursor(painter, toWidget, exposedImage);
}

// Turns the patch's raster into a clip region in image coordinates for paintPatchPreview. Without
// a shape or raster it returns before changing anything, so an earlier preview stays. It requests
// no repaint itself.
void GmZoomWidget::patchPreviewAvailableSlot(const GmRegion* constPatch)
{
    auto* patch = const_cast<GmRegion*>(constPatch);
    Shape* shape = patch ? patch->shape() : nullptr;
    if (!shape || !shape->pixelState().hasImage()) return;
    m_patchPreviewRegionOf = patch;
    // The patch's raster (indexed, non-zero inside) as set pixels: index 0
    // white and index 1 black for the conversion. The colours change on a
    // copy: the raster's own bytes are the engine's and must not detach.
    const QImage& raster = shape->pixelState().regionImage;
    QImage image = raster;
    image.setColor(0, qRgba(255, 255, 255, 255));
    image.setColor(1, qRgba(0, 0, 0, 255));
    QImage mono = image.convertToFormat(QImage::Format_MonoLSB, Qt::MonoOnly | Qt::ThresholdDither | Qt::AvoidDither);
    // The raster is in working pixels, so size and offset are both multiplied. At resolution 2, a
    // 50x40 raster at offset (10, 5) becomes a region of 100x80 at (20, 10). The fast
    // transformation repeats pixels without blending them.
    const int d = resolution();
    if (d != 1)
        mono = mono.scaled(qRound(mono.width() * double(d)), qRound(mono.height() * double(d)), Qt::IgnoreAspectRatio,
                           Qt::FastTransformation);
    const QPoint offset = raster.offset();
    m_patchPreviewRegion =
        QRegion(QBitmap::fromImage(mono)).translated(qRound(offset.x() * double(d)), qRound(offset.y() * double(d)));
}

// Ends the preview and the dragged rectangle with it. The patch's area is marked for repainting
// while the patch is still known; the region is tested separately, so it is also cleared when the
// patch no longer exists.
void GmZoomWidget::dropPatchPreview()
{
    if (auto* patch = qobject_cast<GmRegion*>(m_patchPreviewRegionOf.data())) {
        if (Shape* shape = patch->shape()) rectDirtySlot(shape->boundingRect(), 0, 0);
        m_patchPreviewRegionOf = nullptr;
        if (m_model) m_model->clearDragRectangle();
    }
    if (!m_patchPreviewRegion.isEmpty() && m_patchPreviewRegion.boundingRect().isValid()) {
        m_patchPreviewRegion = QRegion();
        if (m_model) m_model->clearDragRectangle();
    }
}

// Shows the patch area as cut out: background and cutout replace the faded photograph, limited to
// the part of the dragged rectangle inside the patch region.
void GmZoomWidget::paintPatchPreview(QPainter& painter, const QTransform& toWidget, const QRectF& exposedPhoto)
{
    Rectangle* dragged = m_model->dragRectangle();
    SnSourceImage* cutout = m_model->cutoutImage();
    if (!dragged || !cutout || m_patchPreviewRegion.isEmpty() || !m_patchPreviewRegionOf) return;
    const QRectF area = dragged->boundingRect() & exposedPhoto;
    if (area.isEmpty()) return;
    painter.save();
    painter.setTransform(toWidget);
    // The region is in image coordinates, so the transform has to be in place before the clip is
    // set.
    painter.setClipRegion(m_patchPreviewRegion, Qt::IntersectClip);
    painter.fillRect(area, m_backgroundColour);
    paintCutoutInto(painter, area);
    painter.restore();
}

void GmZoomWidget::paintDragRectangle(QPainter& painter, const QTransform& toWidget, const QRectF& exposedPhoto)
{
    Rectangle* dragged = m_model->dragRectangle();
    // While a preview patch is set, paintPatchPreview is responsible for this area and the plain
    // rectangle is not drawn.
    if (!dragged || m_patchPreviewRegionOf) return;
    const QRectF bounds = dragged->boundingRect();
    const QRectF area = bounds & exposedPhoto;
    if (area.isEmpty()) return;
    painter.save();
    painter.setTransform(toWidget);
    painter.fillRect(area, m_backgroundColour);
    paintCutoutInto(painter, area);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255), 0));
    // The frame follows the full bounds and not the exposed area; otherwise each partial repaint
    // would leave frame lines along its own edges.
    painter.drawRect(bounds);
    painter.restore();
}

// Expects a painter already in image coordinates and leaves its state unchanged. Intersecting the
// clip keeps the patch region that paintPatchPreview set in force.
void GmZoomWidget::paintCutoutInto(QPainter& painter, const QRectF& area)
{
    SnSourceImage* cutout = m_model->cutoutImage();
    if (!cutout) return;
    // Whole source pixels around the area; the clip keeps the drawing inside it.
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    const QRect source =
        area.toAlignedRect().adjusted(-1, -1, 1, 1).intersected(QRect(0, 0, cutout->width(), cutout->height()));
    painter.drawPixmap(source.topLeft(), cutout->pixmap(), source);
    painter.restore();
}
