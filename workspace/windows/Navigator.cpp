/*
 * Draws the photograph scaled to fit, with a frame around the visible part, and turns mouse and
 * zoom input into signals. Painting sets the scale and offsets that the mouse handlers use to map
 * widget pixels back to the image, so they ignore input until a first paint with a photograph. The
 * handlers never move the frame themselves: they emit a request, and the frame moves when
 * setViewRect is called. The zoom box holds the current percentage; slider and box update each
 * other with signals blocked, so that one change does not echo between them.
 */
#include "windows/Navigator.h"

#include "model/GmModel.h"
#include "model/SnSourceImage.h"
#include "theme/Theme.h"

#include <QBitmap>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPainter>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The zoom scale: percentages from 10^(c - k) to 10^(c + k) on slider
// positions -25 to 25.
const double kCentre = std::log10(100.0);
// With 400 as the upper end, the range is symmetric in the logarithm: 25% at -25, 100% at 0 and
// 400% at 25, and one slider step multiplies the zoom by about 1.057.
const double kHalfRange = std::log10(400.0) - kCentre;

QCursor bitmapCursor(const char* data, const char* mask, int x, int y)
{
    // Comes before the two ":/" paths are read, since a bitmap loaded from a path that is not
    // registered is null. The last two arguments are the cursor's hot spot.
    theme::initResources();
    return QCursor(QBitmap(QString::fromLatin1(data)), QBitmap(QString::fromLatin1(mask)), x, y);
}
}  // namespace

// ---- Slider ----

Slider::Slider(QWidget* parent) : QWidget(parent)
{
    m_layout = new QHBoxLayout(this);
    m_layout->setObjectName(QStringLiteral("Slider::layout_"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_slider = new QSlider(m_orientation, this);
    m_layout->addWidget(m_slider, 1);
}

void Slider::setButtonIcons(const QPixmap& before, const QPixmap& after)
{
    // Both pointers are null on the first call, which delete accepts. On a later call, deleting
    // the old buttons also takes them out of the layout, so the slider is back at index 0 and the
    // inserts at 0 and 2 again put one button on each side.
    delete m_before;
    delete m_after;
    m_before = new QToolButton(this);
    m_before->setAutoRaise(true);
    m_before->setIcon(QIcon(before));
    m_after = new QToolButton(this);
    m_after->setAutoRaise(true);
    m_after->setIcon(QIcon(after));
    m_layout->insertWidget(0, m_before);
    m_layout->insertWidget(2, m_after);
    connect(m_before, &QToolButton::clicked, this, &Slider::nudgeDown);
    connect(m_after, &QToolButton::clicked, this, &Slider::nudgeUp);
}

// Call after setButtonIcons: without buttons their tips are dropped, and a later setButtonIcons
// makes new buttons without tips.
void Slider::setToolTips(const QString& sliderTip, const QString& beforeTip, const QString& afterTip)
{
    m_slider->setToolTip(sliderTip);
    if (m_before) m_before->setToolTip(beforeTip);
    if (m_after) m_after->setToolTip(afterTip);
}

void Slider::nudgeUp()
{
    // A connected receiver replaces the default step. NavigatorWindow connects both requests, so
    // there the buttons change the zoom by a factor instead of moving the slider one position.
    if (isSignalConnected(QMetaMethod::fromSignal(&Slider::requestNudgeUp)))
        emit requestNudgeUp();
    else
        m_slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
}

void Slider::nudgeDown()
{
    if (isSignalConnected(QMetaMethod::fromSignal(&Slider::requestNudgeDown)))
        emit requestNudgeDown();
    else
        m_slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
}

// ---- Navigator ----

Navigator::Navigator(QWidget* parent)
    : QWidget(parent),
      m_pointCursor(bitmapCursor(":/images/curs_data_handpoint.png", ":/images/curs_mask_handpoint.png", 5, 1)),
      m_openHandCursor(bitmapCursor(":/images/curs_data_handopen.png", ":/images/curs_mask_handopen.png", 7, 7)),
      m_grabCursor(bitmapCursor(":/images/curs_data_handgrab.png", ":/images/curs_mask_handgrab.png", 8, 9))
{
    // Without tracking, moves arrive only while a button is down, and the cursor could not change
    // on hovering over the frame.
    setMouseTracking(true);
    setMinimumSize(80, 80);
}

Navigator::~Navigator() = default;

bool Navigator::hasPhotograph() const
{
    GmModel* model = GmModel::current();
    return model && model->photo() && model->photo()->isValid();
}

QSize Navigator::photographSize() const
{
    if (!hasPhotograph()) return QSize();
    const SnSourceImage* photo = GmModel::current()->photo();
    return QSize(photo->width(), photo->height());
}

QSize Navigator::sizeHint() const
{
    const QSize photo = photographSize();
    if (photo.isEmpty()) return QSize(80, 80);
    // The height follows the current width: a 300 x 200 photograph in a widget 150 wide asks for
    // 100. The result never drops below 80.
    return QSize(80, qMax(80, int(double(photo.height()) * width() / photo.width())));
}

void Navigator::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The hint depends on the width alone, so a change of height needs no new layout.
    if (event->size().width() != event->oldSize().width()) updateGeometry();
}

void Navigator::updateImage()
{
    updateGeometry();
    setCursor(hasPhotograph() ? m_pointCursor : QCursor(Qt::ArrowCursor));
    update();
}

QRectF Navigator::frameRect() const
{
    // A view of zero width and height stands for the whole photograph, the same convention as
    // SnWorkspace::displayedImageRect.
    if (m_viewRect.width() == 0 && m_viewRect.height() == 0) {
        const QSize photo = photographSize();
        return QRectF(QPointF(0, 0), QPointF(photo.width() - 1, photo.height() - 1));
    }
    return m_viewRect;
}

// Rounds outwards so that the result covers every pixel touched: at scale 0.25, x 10 and width 15
// span 2.5 to 6.25, which gives 2 to 7. Uses the scale and offsets of the last paint.
QRect Navigator::widgetRect(const QRectF& r) const
{
    const double s = m_scale;
    const QRectF w(r.x() * s, r.y() * s, (r.x() + r.width()) * s - r.x() * s, (r.y() + r.height()) * s - r.y() * s);
    const int left = int(std::floor(w.left()));
    const int top = int(std::floor(w.top()));
    const int right = int(std::ceil(w.right()));
    const int bottom = int(std::ceil(w.bottom()));
    return QRect(left, top, right - left, bottom - top).translated(m_offsetX, m_offsetY);
}

void Navigator::setViewRect(const QRectF& rect)
{
    const QRectF old = m_viewRect;
    m_viewRect = rect;
    const bool wholeNew = rect.width() == 0 && rect.height() == 0;
    const bool wholeOld = old.width() == 0 && old.height() == 0;
    // Going to or from the whole view repaints everything. Otherwise only the old and new frames
    // are repainted, as one area when they overlap and as two when they are apart, which spares
    // the space between them.
    if (wholeNew || wholeOld) {
        update();
    } else if (rect.intersects(old)) {
        // Room for the antialiased pen on both sides.
        update(widgetRect(rect.united(old)).adjusted(-2, -2, 2, 2));
    } else {
        update(widgetRect(rect).adjusted(-2, -2, 2, 2));
        update(widgetRect(old).adjusted(-2, -2, 2, 2));
    }
}

void Navigator::paintEvent(QPaintEvent*)
{
    if (!hasPhotograph()) return;
    SnSourceImage* photo = GmModel::current()->photo();
    const int pw = photo->width(), ph = photo->height();
    // The thumbnail's scale is computed in single precision.
    const float scale = qMin(float(width()) / float(pw), float(height()) / float(ph));
    // Kept for widgetRect and the mouse handlers. A 400 x 300 photograph in a 100 x 100 widget
    // gets scale 0.25, offset 0 across and 13 down (12.5 rounded), so it is centred.
    m_scale = double(scale);
    m_offsetX = qRound((width() - pw * m_scale) * 0.5);
    m_offsetY = qRound((height() - ph * m_scale) * 0.5);

    QPainter painter(this);
    painter.translate(m_offsetX, m_offsetY);
    painter.scale(m_scale, m_scale);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(0, 0, photo->pixmap());
    painter.setRenderHint(QPainter::Antialiasing);
    // Width 0 makes the pen cosmetic: the frame stays one pixel wide although the painter is
    // scaled to image coordinates.
    painter.setPen(QPen(QColor(255, 0, 0), 0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(frameRect());
}

void Navigator::pointCursorFor(const QPoint& position)
{
    if (!hasPhotograph()) return;
    setCursor(widgetRect(frameRect()).contains(position) ? m_openHandCursor : m_pointCursor);
}

void Navigator::mousePressEvent(QMouseEvent* event)
{
    if (m_scale == 0.0 || event->button() != Qt::LeftButton) return;
    if (hasPhotograph()) setCursor(m_grabCursor);
    const QPoint p = event->position().toPoint();
    // A press outside the frame asks for the view to be centred on that image point; a press
    // inside only starts a drag.
    if (!widgetRect(frameRect()).contains(p))
        emit rectCenterChanged(QPoint(qRound((p.x() - m_offsetX) / m_scale), qRound((p.y() - m_offsetY) / m_scale)));
    m_pressPos = p;
    // Read after the signal: if a directly connected receiver has called setViewRect by now, the
    // drag starts from the moved frame.
    m_dragStartRect = m_viewRect;
}

void Navigator::mouseMoveEvent(QMouseEvent* event)
{
    if (m_scale == 0.0) return;
    const QPoint p = event->position().toPoint();
    if (event->buttons() & Qt::LeftButton) {
        // Measured from the press, not from the previous move, so rounding does not add up. At
        // scale 0.25, dragging 10 pixels right from x 100 asks for x 140. The size of -1 means
        // move without zooming, as SnWorkspace::moveImageViewportTo reads it.
        emit rectChanged(ImageRectF((p.x() - m_pressPos.x()) / m_scale + m_dragStartRect.x(),
                                    (p.y() - m_pressPos.y()) / m_scale + m_dragStartRect.y(), -1, -1));
    } else {
        pointCursorFor(p);
    }
}

void Navigator::mouseReleaseEvent(QMouseEvent* event)
{
    if (m_scale == 0.0) return;
    pointCursorFor(event->position().toPoint());
}

// ---- NavigatorWindow ----

int NavigatorWindow::sliderPosition(double percent)
{
    // The percentage must be above 0 for the logarithm. Positions are whole numbers, so the way
    // back is inexact: 125% gives 4, and percentAt(4) gives about 124.83%.
    return qRound((std::log10(percent) - kCentre) / kHalfRange * 25);
}

double NavigatorWindow::percentAt(int position)
{
    return std::pow(10.0, position * 0.04 * kHalfRange + kCentre);
}

NavigatorWindow::NavigatorWindow(QWidget* parent, QWidget* menuHost, const QString& shortcut)
    : GmSubWindow(tr("Navigator"), parent, menuHost, shortcut)
{
    theme::initResources();
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    m_navigator = new Navigator(content);
    layout->addWidget(m_navigator, 1);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);

    m_zoomBox = new QDoubleSpinBox(content);
    m_zoomBox->setRange(std::pow(10.0, kCentre - kHalfRange), std::pow(10.0, kCentre + kHalfRange));
    m_zoomBox->setDecimals(2);
    m_zoomBox->setSuffix(QStringLiteral("%"));
    m_zoomBox->setToolTip(tr("Zoom Percent"));
    row->addWidget(m_zoomBox);

    m_zoomSlider = new Slider(content);
    m_zoomSlider->setMinimumWidth(130);
    m_zoomSlider->slider()->setRange(-25, 25);
    m_zoomSlider->setButtonIcons(QPixmap(QStringLiteral(":images/nav_zoom_out.png")),
                                 QPixmap(QStringLiteral(":images/nav_zoom_in.png")));
    m_zoomSlider->slider()->setToolTip(tr("Zoom Slider"));
    row->addWidget(m_zoomSlider, 1);

    connect(m_zoomSlider->slider(), &QSlider::valueChanged, this, &NavigatorWindow::syncBoxFromSliderSlot);
    // Direct connections run in the order they are made, so the slider follows the box before the
    // enabled states are checked.
    connect(m_zoomBox, &QDoubleSpinBox::valueChanged, this, &NavigatorWindow::syncSliderFromBoxSlot);
    connect(m_zoomBox, &QDoubleSpinBox::valueChanged, this, &NavigatorWindow::zoomChangedSlot);
    connect(m_zoomSlider, &Slider::requestNudgeUp, this, &NavigatorWindow::zoomInSlot);
    connect(m_zoomSlider, &Slider::requestNudgeDown, this, &NavigatorWindow::zoomOutSlot);

    setResizable(true);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    // Set after the connections, so the slider is brought to 0 through the normal path. At 100%
    // both zoom directions are open, matching the initial true of the two state flags.
    m_zoomBox->setValue(100);
    setWidget(content);
}

void NavigatorWindow::setRectSlot(GRectF rect, qreal zoom)
{
    m_navigator->setViewRect(rect);
    // The box keeps two decimals, so a zoom of 1/3 shows as 33.33 and never compares equal; such a
    // zoom takes this branch on every call.
    if (zoom != m_zoomBox->value() * 0.01) {
        // Blocked so that showing a zoom that has already happened does not emit requestZoomTo and
        // ask for it again. The slots this silences are made up for below by emitting
        // zoomSliderChange and calling zoomChangedSlot directly.
        const bool boxBlocked = m_zoomBox->blockSignals(true);
        const bool sliderBlocked = m_zoomSlider->slider()->blockSignals(true);
        m_zoomBox->setValue(zoom * 100);
        m_zoomSlider->slider()->setValue(sliderPosition(zoom * 100));
        m_zoomBox->blockSignals(boxBlocked);
        m_zoomSlider->slider()->blockSignals(sliderBlocked);
        emit zoomSliderChange(m_zoomSlider->slider()->value());
    }
    zoomChangedSlot(m_zoomBox->value());
}

void NavigatorWindow::syncBoxFromSliderSlot(int position)
{
    // Unblocked, the box would call syncSliderFromBoxSlot and emit a second zoom request. The
    // request below uses the box's rounded value, so position 4 asks for 1.2483.
    const bool blocked = m_zoomBox->blockSignals(true);
    m_zoomBox->setValue(percentAt(position));
    m_zoomBox->blockSignals(blocked);
    emit requestZoomTo(m_zoomBox->value() * 0.01);
}

void NavigatorWindow::syncSliderFromBoxSlot(double percent)
{
    const int position = sliderPosition(percent);
    // Without the block, the slider would write its own coarser percentage back, turning a typed
    // 125 into 124.83.
    const bool blocked = m_zoomSlider->slider()->blockSignals(true);
    m_zoomSlider->slider()->setValue(position);
    m_zoomSlider->slider()->blockSignals(blocked);
    emit requestZoomTo(m_zoomBox->value() * 0.01);
    emit zoomSliderChange(position);
}

void NavigatorWindow::zoomInSlot()
{
    const double value = m_zoomBox->value();
    const double a = qMin(value * 1.25, m_zoomBox->maximum());
    // Compares hundredths of a percent, the box's precision: at the 400% limit the clamped value
    // equals the current one and nothing happens, while 350% goes to 400%, not 437.5%.
    if (int(value * 100) == int(a * 100)) return;
    m_zoomBox->setValue(a);
}

void NavigatorWindow::zoomOutSlot()
{
    const double value = m_zoomBox->value();
    // 0.8 is the inverse of the 1.25 in zoomInSlot, so 100% goes to 80% and back to 100%. From 30%
    // the step stops at 25%.
    const double a = qMax(value * 0.8, m_zoomBox->minimum());
    if (int(value * 100) == int(a * 100)) return;
    m_zoomBox->setValue(a);
}

void NavigatorWindow::zoomChangedSlot(double percent)
{
    // Emits only when a limit is reached or left, not on each change: arriving at 400% sends
    // zoomInEnabled(false) once, and the next lower value sends true.
    if ((percent < m_zoomBox->maximum()) != m_zoomInEnabledState) {
        m_zoomInEnabledState = !m_zoomInEnabledState;
        emit zoomInEnabled(m_zoomInEnabledState);
    }
    if ((percent > m_zoomBox->minimum()) != m_zoomOutEnabledState) {
        m_zoomOutEnabledState = !m_zoomOutEnabledState;
        emit zoomOutEnabled(m_zoomOutEnabledState);
    }
}
