#pragma once
// The row of view settings in the status bar: the switch that shows the edges
// edge finding found, and the opacity of the status colours. The canvas reads
// it through `viewOptions`, the masking model through the reader the row
// installs in it.

#include "widgets/PersistentWidget.h"

#include <QCheckBox>
#include <QPointer>
#include <QString>
#include <QWidget>

class QHBoxLayout;

class ViewOptions : public QWidget {
    Q_OBJECT
public:
    using ShowEdgesBox = PersistentWidget<QCheckBox, bool>;

    ViewOptions();
    ~ViewOptions() override;

    // The opacity of the status colours.
    static double maskOpacity() { return 0.5; }
    // Whether the edges are to be drawn (false without the switch).
    bool showEdges() const { return m_showEdgesBox && m_showEdgesBox->isChecked(); }
    ShowEdgesBox* showEdgesBox() const { return m_showEdgesBox; }
    QHBoxLayout* rowLayout() const { return m_layout; }

signals:
    void modified();
    void showVectorEdges(bool show);
    void opacityChanged(int opacity);

public slots:
    // Sets the switch without emitting modified() or showVectorEdges().
    void setShowVectorEdges(bool show);
    // Disabling hides the edges and remembers whether they were shown;
    // enabling brings that state back.
    void setShowVectorEdgesEnabled(bool enabled);

private slots:
    void showVectorEdgesSlot(bool show);

private:
    QHBoxLayout* m_layout = nullptr;
    QPointer<ShowEdgesBox> m_showEdgesBox;
};

// The view options of the running window, or null while there are none.
extern ViewOptions* viewOptions;
