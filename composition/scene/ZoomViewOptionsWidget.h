#pragma once
// The zoom controls ("1:1", "Fit" and a zoom slider) that serve both work
// tabs: each request goes to the view of the current tab, and each tab's
// slider position is kept while the other tab is served.

#include "windows/ImageView.h"

#include <QPointF>
#include <QWidget>

class BlingWidget;
class NavigatorWindow;
class QSlider;

class ZoomViewOptionsWidget : public QWidget {
    Q_OBJECT
public:
    explicit ZoomViewOptionsWidget(QWidget* parent = nullptr);

    void connectViews(BlingWidget* compositionView, NavigatorWindow* navigatorWindow, ImageView* imageView);

    int mode() const { return m_mode; }
    QSlider* slider() const { return m_slider; }
    double compositionProportion() const { return m_compositionProportion; }

signals:
    void composition_zoomProportion(qreal proportion, const QPointF& centre);
    void composition_actualPixelsSignal();
    void composition_fitScreenSignal();
    void edit_zoomSliderChanged(int value);
    void edit_actualPixelsSignal();
    void edit_fitScreenSignal();
    void edit_zoomIn();
    void edit_zoomOut();

public slots:
    void setCompositionZoomProportion(qreal proportion);
    void setEditZoomSliderValue(int value);
    void zoomIn();
    void zoomOut();
    void viewTabChanged(ImageView::ViewTab tab);
    void fitScreenSlot();
    void actualPixelsSlot();

protected:
    void paintEvent(QPaintEvent* event) override;

private slots:
    void zoomSliderChangedSlot(int value);

private:
    void showCompositionProportion();

    int m_mode = 0;
    QSlider* m_slider;
    double m_compositionProportion = 0.0;
    double m_editSliderValue = 0.0;
    BlingWidget* m_compositionView = nullptr;
};
