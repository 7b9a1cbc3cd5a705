/*
 * Turns left-button mouse events into a stroke: a press asks the subclass for a shape, moves
 * extend it, and release or cancel hands it back through strokeEnded. The size panel and the pen
 * pressure are file-level state shared by the brushing tools. The spin box holds the real size and
 * the slider is a coarser view of it, so the two are synchronised with signals blocked.
 */
#include "tools/BrushingTool.h"

#include "model/GmModel.h"
#include "prefs/SnAppPrefs.h"
#include "shapes/GmBrushing.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QSlider>
#include <QTabletEvent>
#include <cmath>

namespace {
int brushToolCount = 0;
QPointer<QWidget> thePanel;
QWidget* brushSizeWidget = nullptr;
QPointer<QSlider> sizeSlider;
QPointer<BrushingTool::SizeSpinBox> sizeSpinBox;
double thePenPressure = 0.0;
bool thePenPressureActive = false;

// Without a preferences object the stored setting is read directly, and an absent setting counts
// as allowed.
bool useTabletPressure()
{
    if (SnAppPrefs* prefs = SnAppPrefs::instance()) return prefs->useTabletPressure();
    return QSettings().value(SnAppPrefs::tabletPressureKey(), true).toBool();
}
}  // namespace

BrushingTool::BrushingTool(const QString& name, const QString& text, const QIcon& icon, const QString& shortcut,
                           const QString& description, QWidget* firstHost, QWidget* secondHost, ToolOptions* options,
                           QObject* actionParent)
    : GmTool(name, text, icon, shortcut, description, firstHost, secondHost, options, actionParent),
      m_sizeLabelText(tr("Brush Size"))
{
    // The shared size control owns the brush size; strokes read it through the model.
    if (brushToolCount++ == 0) GmModel::setBrushSizeReader(&BrushingTool::brushSize);
}

BrushingTool::~BrushingTool()
{
    delete m_stroke;
    m_stroke = nullptr;
    // The panel is shared: it goes with the last brushing tool, not the first.
    setOptionsPanel(nullptr);
    // Deleting the panel takes the slider and spin box with it, and their QPointers turn null by
    // themselves. brushSizeWidget is a plain pointer and must be cleared by hand.
    if (--brushToolCount == 0) {
        delete thePanel.data();
        brushSizeWidget = nullptr;
        GmModel::setBrushSizeReader({});
    }
}

QCursor BrushingTool::cursor() const
{
    return QCursor(Qt::BlankCursor);
}

void BrushingTool::mousePressEvent(QMouseEvent* event, QPointF imagePos)
{
    if (event->button() != Qt::LeftButton) return;
    // A null shape means no stroke starts. Later moves and the release do nothing unless m_stroke
    // has been set by then.
    if (Brushing* shape = strokeBegun(imagePos)) shape->startStroke(imagePos.x(), imagePos.y());
}

void BrushingTool::mouseMoveEvent(QMouseEvent* event, QPointF imagePos)
{
    if (!(event->buttons() & Qt::LeftButton) || !m_stroke) return;
    // Shift is read afresh at each move, so pressing or letting go of it in mid-stroke switches
    // between a line preview and freehand painting.
    if (event->modifiers() & Qt::ShiftModifier)
        m_stroke->brushing().previewLineTo(imagePos.x(), imagePos.y());
    else
        m_stroke->brushing().strokeTo(imagePos.x(), imagePos.y());
}

void BrushingTool::mouseReleaseEvent(QMouseEvent* event, QPointF imagePos)
{
    // Here button() is the one that changed, so releasing another button leaves the stroke
    // running.
    if (!m_stroke || event->button() != Qt::LeftButton) return;
    m_stroke->brushing().strokeTo(imagePos.x(), imagePos.y());
    strokeEnded();
    // Cleared only after the last segment and strokeEnded, so both still see the pressure-scaled
    // size.
    thePenPressureActive = false;
}

void BrushingTool::mouseDoubleClickEvent(QMouseEvent* event, QPointF imagePos)
{
    // Qt sends a double click in place of the second press; without this, the second of two quick
    // strokes would be lost.
    mousePressEvent(event, imagePos);
}

void BrushingTool::cancelAction()
{
    if (!m_stroke) {
        GmTool::cancelAction();
        return;
    }
    // Emptied first, so that strokeEnded finds nothing to apply.
    m_stroke->brushing().clear();
    strokeEnded();
    resetButtonStates();
}

void BrushingTool::activate(GmTool*)
{
    resetButtonStates();
}

void BrushingTool::deactivate(GmTool*)
{
    // An unfinished stroke is dropped here without a call to strokeEnded.
    delete m_stroke;
    m_stroke = nullptr;
    resetButtonStates();
}

QWidget* BrushingTool::brushPanel(BrushingTool* tool)
{
    // The tool matters only on the call that builds the panel: it supplies the label text and
    // receives the size connections.
    if (thePanel) return thePanel;
    thePanel = new QWidget();
    auto* panelLayout = new QHBoxLayout(thePanel);
    panelLayout->setContentsMargins(0, 0, 0, 0);

    brushSizeWidget = new QWidget();
    brushSizeWidget->setObjectName(QStringLiteral("BrushSizeWidget"));
    brushSizeWidget->setToolTip(tr("Brush size for painting masks ( [ ] )"));
    brushSizeWidget->setWhatsThis(
        tr("<p><b>Brush Size</b> ( [ ] )</p><p>To change a brush size drag the <b>Size</b> slider or enter a value. "
           "Alternatively use the short-cut &lsquo;[&rsquo; and &lsquo;]&rsquo; keys for quick adjustments.</p>"
           "<p>The brush cursor is displayed at the center of your image while you adjust the size slider so that "
           "you can see exactly how large your brush will be.</p><p><b><i>Note:</i></b> When using a <b>Wacom</b> "
           "tablet, pen pressure determines brush size.</p>"));
    auto* sizeLayout = new QHBoxLayout(brushSizeWidget);
    sizeLayout->setObjectName(QStringLiteral("BrushSizeLayout"));
    sizeLayout->setContentsMargins(0, 0, 0, 0);

    auto* label = new QLabel(tool ? tool->m_sizeLabelText : tr("Brush Size"));
    label->setObjectName(QStringLiteral("BrushSizeLabel"));
    sizeLayout->addWidget(label);

    sizeSlider = new QSlider(Qt::Horizontal);
    sizeSlider->setObjectName(QStringLiteral("BrushSizeSlider"));
    sizeSlider->setRange(int(std::sqrt(0.0) * 100), int(std::sqrt(1.0) * 100));
    sizeLayout->addWidget(sizeSlider);
    if (GmModel* model = GmModel::current()) {
        connect(sizeSlider, &QSlider::sliderPressed, model, &GmModel::brushSizeSliderMoved);
        connect(sizeSlider, &QSlider::sliderReleased, model, qOverload<>(&GmModel::signalDirtyImageSlot));
        if (tool) connect(tool, &BrushingTool::brushSizeSliderMoved, model, &GmModel::brushSizeSliderMoved);
        connect(model, &GmModel::defaultBrushSizeChanged, thePanel, [](int size) { setBrushSize(size); });
    }

    sizeSpinBox = new SizeSpinBox(QStringLiteral("ToolOptions/Common"), QStringLiteral("Size"), 0, true);
    sizeSpinBox->setSuffix(tr("px"));
    sizeLayout->addWidget(sizeSpinBox);
    sizeSpinBox->hide();
    sizeSpinBox->setRange(1, 400);

    // Placed before the connections below, because the slider is coarser than the spin box: a
    // remembered 400 gives position 99, which would come back as 392.
    sizeSlider->setValue(sliderForSize(sizeSpinBox->value()));
    if (tool) {
        connect(sizeSpinBox.data(), &QSpinBox::valueChanged, tool, &BrushingTool::syncBrushSizeToSlider);
        connect(sizeSlider.data(), &QSlider::valueChanged, tool, &BrushingTool::syncBrushSizeFromSlider);
    }
    panelLayout->addWidget(brushSizeWidget);
    panelLayout->addStretch(1);
    return thePanel;
}

// The square root gives small sizes more of the slider's travel: size 101 already sits at the
// middle, sqrt(100/399) * 100 = 50.06, cut to 50.
int BrushingTool::sliderForSize(int size)
{
    // 1/399 is held in single precision but the step is taken in double:
    // size 400 then lands on 99, not 100.
    return int(std::sqrt((size - 1) * double(1.0f / 399)) * 100);
}

// Squares the position to undo the root, but cutting to whole numbers loses a little: 50 gives 1 +
// int(99.75) = 100, not the 101 it may have come from.
int BrushingTool::sizeForSlider(int slider)
{
    // 0.01 in single precision, the square in double: slider 100 gives 399.
    return 1 + int(399 * std::pow(slider * double(0.01f), 2));
}

void BrushingTool::setBrushSize(int size)
{
    if (sizeSpinBox) sizeSpinBox->setValue(size);
    if (GmModel* model = GmModel::current()) model->announceCursorChanged(nullptr);
}

int BrushingTool::brushSize()
{
    if (!sizeSpinBox) return 10;
    const int value = sizeSpinBox->value();
    // Rounded up and kept at 1 or more: size 40 at pressure 0.26 gives 10.4, so 11, and pressure 0
    // gives 1.
    if (thePenPressureActive) return qMax(1, int(std::ceil(value * thePenPressure)));
    return value;
}

void BrushingTool::routeTabletEvent(QTabletEvent* event)
{
    event->ignore();
    GmTool* tool = currentTool();
    if (!tool || !tool->usesBrush() || !useTabletPressure()) return;
    if (event->pointerType() != QPointingDevice::PointerType::Pen) return;
    const double pressure = event->pressure();
    if (pressure == thePenPressure) return;
    thePenPressure = pressure;
    // A pressure of 0 is stored but doesn't end the pressure stroke; the mouse release does that.
    if (pressure != 0.0) thePenPressureActive = true;
}

QSlider* BrushingTool::brushSizeSlider()
{
    return sizeSlider;
}

BrushingTool::SizeSpinBox* BrushingTool::brushSizeSpinBox()
{
    return sizeSpinBox;
}

double BrushingTool::penPressure()
{
    return thePenPressure;
}

bool BrushingTool::penPressureActive()
{
    return thePenPressureActive;
}

void BrushingTool::increaseBrushSizeSlot()
{
    // Adding 1 before the 3 % makes even the smallest sizes grow: 1 becomes 2, and 100 becomes
    // 104.
    setBrushSize(int((brushSize() + 1) * 1.03 + 0.5));
}

void BrushingTool::decreaseBrushSizeSlot()
{
    // The factor is 1/1.03, undoing the increase: 104 goes back to 100. From 1 the result is 0,
    // which the spin box raises to 1 again.
    setBrushSize(int(brushSize() * 0.970873786407767 + 0.5 - 1.0));
}

void BrushingTool::syncBrushSizeToSlider(int size)
{
    if (!sizeSlider) return;
    // Otherwise the slider's rounded position would overwrite the size just entered, turning 101
    // into 100.
    const bool blocked = sizeSlider->blockSignals(true);
    sizeSlider->setValue(sliderForSize(size));
    sizeSlider->blockSignals(blocked);
}

void BrushingTool::syncBrushSizeFromSlider(int slider)
{
    if (sizeSpinBox) {
        // Otherwise the new size would move the slider under the user's hand: position 50 gives
        // size 100, which maps back to 49.
        const bool blocked = sizeSpinBox->blockSignals(true);
        sizeSpinBox->setValue(sizeForSlider(slider));
        sizeSpinBox->blockSignals(blocked);
    }
    // With the spin box silenced, this signal is what tells the model that the size moved.
    emit brushSizeSliderMoved();
}

void BrushingTool::strengthChangedSlot(int) {}
