/*
 * One slider and two buttons serve both the composition view and the edit view. The mode, 1 for
 * composition and 2 for the cut-out tab, decides which set of signals a user action emits. Each
 * view's zoom is remembered separately, the composition's as a proportion from 0 to 1 and the
 * editor's as a slider value, and is put back when the tab changes. Values that come from the
 * views are shown with the slider's signals blocked, so they do not return as user input.
 */
#include "scene/ZoomViewOptionsWidget.h"

#include "scene/BlingWidget.h"
#include "windows/Navigator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOption>
#include <QToolButton>

ZoomViewOptionsWidget::ZoomViewOptionsWidget(QWidget* parent)
    : QWidget(parent), m_slider(new QSlider(Qt::Horizontal, this))
{
    auto* actual = new QToolButton(this);
    actual->setText(tr("1:1"));
    actual->setIcon(QIcon(QStringLiteral(":/images/kiv/navigation16pix/actual_size.png")));
    actual->setToolTip(tr("Show image with no zoom"));
    actual->setWhatsThis(tr("<p><b>Actual Pixels</b></p><p>Shows your image in its original form, with no zoom.</p>"));
    connect(actual, &QToolButton::clicked, this, &ZoomViewOptionsWidget::actualPixelsSlot);
    auto* fit = new QToolButton(this);
    fit->setText(tr("Fit"));
    fit->setIcon(QIcon(QStringLiteral(":/images/kiv/navigation16pix/fit_to_screen.png")));
    fit->setToolTip(tr("Fit image on screen"));
    fit->setWhatsThis(tr("<p><b>Fit Screen</b></p><p>Adjusts the zoom level of your image, automatically, to fit "
                         "on your screen.</p>"));
    connect(fit, &QToolButton::clicked, this, &ZoomViewOptionsWidget::fitScreenSlot);
    m_slider->setMinimumWidth(130);
    m_slider->setToolTip(tr("Adjust zoom level"));
    m_slider->setWhatsThis(tr("<p><b>Zoom Level</b></p><p>Drag the slider to adjust the zooming; left to zoom out, "
                              "right to zoom in.</p>"));
    connect(m_slider, &QSlider::valueChanged, this, &ZoomViewOptionsWidget::zoomSliderChangedSlot);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new QLabel(tr("Zoom:"), this));
    layout->addWidget(actual);
    layout->addWidget(fit);
    layout->addWidget(m_slider);
    viewTabChanged(ImageView::BlingTab);
}

void ZoomViewOptionsWidget::connectViews(BlingWidget* compositionView, NavigatorWindow* navigatorWindow,
                                         ImageView* imageView)
{
    m_compositionView = compositionView;
    // Each of the three partners may be null; its connections are then left out.
    if (compositionView) {
        connect(this, &ZoomViewOptionsWidget::composition_actualPixelsSignal, compositionView,
                &BlingWidget::zoomTo100PercentSlot);
        connect(this, &ZoomViewOptionsWidget::composition_fitScreenSignal, compositionView,
                &BlingWidget::fitImageOnScreenSlot);
        connect(this, &ZoomViewOptionsWidget::composition_zoomProportion, compositionView,
                &BlingWidget::setZoomProportion);
        connect(compositionView, &BlingWidget::zoomProportion, this,
                &ZoomViewOptionsWidget::setCompositionZoomProportion);
    }
    if (imageView) {
        connect(this, &ZoomViewOptionsWidget::edit_actualPixelsSignal, imageView, &ImageView::zoomTo100PercentSlot);
        connect(this, &ZoomViewOptionsWidget::edit_fitScreenSignal, imageView, &ImageView::fitImageOnScreenSlot);
        connect(imageView, &ImageView::viewTabChanged, this, &ZoomViewOptionsWidget::viewTabChanged);
    }
    if (navigatorWindow) {
        connect(navigatorWindow, &NavigatorWindow::zoomSliderChange, this,
                &ZoomViewOptionsWidget::setEditZoomSliderValue);
        connect(this, &ZoomViewOptionsWidget::edit_zoomSliderChanged, navigatorWindow,
                &NavigatorWindow::syncBoxFromSliderSlot);
        connect(this, &ZoomViewOptionsWidget::edit_zoomIn, navigatorWindow, &NavigatorWindow::zoomInSlot);
        connect(this, &ZoomViewOptionsWidget::edit_zoomOut, navigatorWindow, &NavigatorWindow::zoomOutSlot);
    }
    // Must follow the connections above, or the composition view would miss this first request to
    // fit.
    emit composition_fitScreenSignal();
}

void ZoomViewOptionsWidget::showCompositionProportion()
{
    const QSignalBlocker blocker(m_slider);
    // Interpolates between the ends of the slider and cuts off the fraction. With -25 to 25, a
    // proportion of 0.75 gives -6.25 + 18.75 = 12.5 and so the value 12; m_compositionProportion
    // keeps the exact 0.75.
    m_slider->setValue(
        int((1 - m_compositionProportion) * m_slider->minimum() + m_compositionProportion * m_slider->maximum()));
}

void ZoomViewOptionsWidget::viewTabChanged(ImageView::ViewTab tab)
{
    if (tab == ImageView::CutOutTab) {
        // Already in this mode: the slider is left as it stands.
        if (m_mode == 2) return;
        // Setting the range or value can emit valueChanged, which zoomSliderChangedSlot would take
        // for a move by the user.
        const QSignalBlocker blocker(m_slider);
        m_slider->setRange(-25, 25);
        m_slider->setValue(int(m_editSliderValue));
        m_mode = 2;
    } else {
        // Every tab other than the cut-out tab uses the composition's zoom.
        if (m_mode == 1) return;
        // m_mode still has its old value here, so a signal from setRange could be stored and sent
        // on as an edit zoom. The mode therefore changes only after the slider is set.
        m_slider->blockSignals(true);
        m_slider->setRange(-25, 25);
        m_slider->blockSignals(false);
        showCompositionProportion();
        m_mode = 1;
    }
}

void ZoomViewOptionsWidget::setCompositionZoomProportion(qreal proportion)
{
    // Stored in either mode, so the slider is right when the user comes back to a composition tab.
    m_compositionProportion = proportion;
    if (m_mode == 1) showCompositionProportion();
}

void ZoomViewOptionsWidget::setEditZoomSliderValue(int value)
{
    // Kept even while the composition is shown; viewTabChanged puts it on the slider later.
    m_editSliderValue = value;
    if (m_mode == 2) {
        const QSignalBlocker blocker(m_slider);
        m_slider->setValue(value);
    }
}

void ZoomViewOptionsWidget::zoomSliderChangedSlot(int value)
{
    if (m_mode == 1) {
        // The reverse of showCompositionProportion: -25 gives 0, 0 gives 25 / 50 = 0.5 and 25
        // gives 1. The cast to double prevents a whole-number division.
        m_compositionProportion = double(m_slider->value() - m_slider->minimum()) /
                                  (m_slider->maximum() - m_slider->minimum());
        // Passing the middle of the visible part lets the view zoom about what the user is looking
        // at.
        const QPointF centre = m_compositionView ? m_compositionView->visibleSceneRect().center() : QPointF(0, 0);
        emit composition_zoomProportion(m_compositionProportion, centre);
    } else if (m_mode == 2) {
        // Stored before the signal goes out, so the value is already current if a receiver calls
        // back.
        m_editSliderValue = value;
        emit edit_zoomSliderChanged(value);
    }
}

// In composition mode only the slider moves, and its valueChanged signal then does the zooming
// through zoomSliderChangedSlot. The slider stops at its end: with a page step of 10, 20 goes to
// 25 and not to 30. At the end nothing changes, so no signal follows. In edit mode the navigator
// is asked to take the step.
void ZoomViewOptionsWidget::zoomIn()
{
    if (m_mode == 1)
        m_slider->setValue(m_slider->value() + m_slider->pageStep());
    else
        emit edit_zoomIn();
}

void ZoomViewOptionsWidget::zoomOut()
{
    if (m_mode == 1)
        m_slider->setValue(m_slider->value() - m_slider->pageStep());
    else
        emit edit_zoomOut();
}

void ZoomViewOptionsWidget::fitScreenSlot()
{
    // The button does not touch the slider; the active view is asked to fit and the slider follows
    // when a new zoom is reported back.
    if (m_mode == 1)
        emit composition_fitScreenSignal();
    else
        emit edit_fitScreenSignal();
}

void ZoomViewOptionsWidget::actualPixelsSlot()
{
    if (m_mode == 1)
        emit composition_actualPixelsSignal();
    else
        emit edit_actualPixelsSignal();
}

void ZoomViewOptionsWidget::paintEvent(QPaintEvent*)
{
    // A plain QWidget subclass does not draw a style sheet background by itself; this lets the
    // style paint it.
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}
