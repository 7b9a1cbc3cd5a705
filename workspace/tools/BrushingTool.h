#pragma once
// The base of the tools that paint a freehand stroke with a round brush. It
// turns the canvas's mouse events into a stroke, tells its subclass when a
// stroke begins and ends, and owns the brush-size panel all brushing tools
// share: a slider on a square-root scale over a hidden, remembered spin box
// of 1 to 400 pixels. The size follows a tablet pen's pressure when allowed.

#include "tools/GmTool.h"

#include "widgets/PersistentWidget.h"

#include <QPointer>
#include <QSpinBox>

class Brushing;
class GmBrushing;
class QSlider;
class QTabletEvent;

class BrushingTool : public GmTool {
    Q_OBJECT
public:
    using SizeSpinBox = PersistentWidget<QSpinBox, int>;

    BrushingTool(const QString& name, const QString& text, const QIcon& icon, const QString& shortcut,
                 const QString& description, QWidget* firstHost = nullptr, QWidget* secondHost = nullptr,
                 ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    ~BrushingTool() override;

    QCursor cursor() const override;
    void mousePressEvent(QMouseEvent* event, QPointF imagePos) override;
    void mouseMoveEvent(QMouseEvent* event, QPointF imagePos) override;
    void mouseReleaseEvent(QMouseEvent* event, QPointF imagePos) override;
    void mouseDoubleClickEvent(QMouseEvent* event, QPointF imagePos) override;
    void cancelAction() override;
    bool usesBrush() const override { return true; }
    bool isAvailable() const override { return true; }
    void activate(GmTool* previous) override;
    void deactivate(GmTool* next) override;
    QColor strokeColour() const override = 0;

    // The tool's own page of options.
    virtual QWidget* createToolPage() = 0;
    // The left button went down: the shape the stroke is painted into.
    virtual Brushing* strokeBegun(QPointF imagePos) = 0;
    // The stroke is finished, or was cancelled (then it is empty).
    virtual void strokeEnded() = 0;

    GmBrushing* stroke() const { return m_stroke; }

    // The shared panel, built on the first call (connected to that tool).
    static QWidget* brushPanel(BrushingTool* tool);
    // Sets the spin box (clamped to 1..400) and asks the views to rebuild
    // the brush cursor.
    static void setBrushSize(int size);
    // The brush diameter in working pixels: 10 before the panel exists;
    // scaled by the pen pressure during a pressure stroke.
    static int brushSize();
    // The canvas's part of a tablet event: stores the pen's pressure while
    // the current tool brushes and pressure is allowed. The event is left
    // ignored, so Qt delivers the matching mouse events.
    static void routeTabletEvent(QTabletEvent* event);

    static QSlider* brushSizeSlider();
    static SizeSpinBox* brushSizeSpinBox();
    static double penPressure();
    static bool penPressureActive();
    // The slider position for a size, and the size for a slider position.
    static int sliderForSize(int size);
    static int sizeForSlider(int slider);

signals:
    void brushSizeSliderMoved();

public slots:
    void increaseBrushSizeSlot();
    void decreaseBrushSizeSlot();

private slots:
    void syncBrushSizeToSlider(int size);
    void syncBrushSizeFromSlider(int slider);
    void strengthChangedSlot(int strength);

protected:
    GmBrushing* m_stroke = nullptr;
    QString m_sizeLabelText;
};
