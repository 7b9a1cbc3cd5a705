#pragma once
// The navigator: the whole photograph in miniature with a red frame around
// the part the masking canvas shows, and the zoom controls of the masking
// tab (a percentage box and a logarithmic slider with zoom buttons).

#include "canvas/CanvasTypes.h"
#include "windows/GmSubWindow.h"

#include <QCursor>
#include <QPixmap>
#include <QRectF>
#include <QWidget>

class QDoubleSpinBox;
class QHBoxLayout;
class QSlider;
class QToolButton;

// A horizontal slider with a button before it and one after it.
class Slider : public QWidget {
    Q_OBJECT
public:
    explicit Slider(QWidget* parent = nullptr);

    void setButtonIcons(const QPixmap& before, const QPixmap& after);
    void setToolTips(const QString& sliderTip, const QString& beforeTip, const QString& afterTip);
    QSlider* slider() const { return m_slider; }
    QToolButton* beforeButton() const { return m_before; }
    QToolButton* afterButton() const { return m_after; }

signals:
    void requestNudgeUp();
    void requestNudgeDown();

private slots:
    void nudgeUp();
    void nudgeDown();

private:
    Qt::Orientation m_orientation = Qt::Horizontal;
    QSlider* m_slider = nullptr;
    QHBoxLayout* m_layout = nullptr;
    QToolButton* m_before = nullptr;
    QToolButton* m_after = nullptr;
};

class Navigator : public QWidget {
    Q_OBJECT
public:
    explicit Navigator(QWidget* parent = nullptr);
    ~Navigator() override;

    void setViewRect(const QRectF& rect);
    QRectF viewRect() const { return m_viewRect; }
    QSize sizeHint() const override;
    double scale() const { return m_scale; }
    QPoint offset() const { return QPoint(m_offsetX, m_offsetY); }
    // An image rectangle in widget pixels, as painted.
    QRect widgetRect(const QRectF& imageRect) const;

signals:
    void rectChanged(ImageRectF rect);
    void rectCenterChanged(QPoint point);

public slots:
    void updateImage();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    bool hasPhotograph() const;
    QSize photographSize() const;
    // The frame's rectangle: the view, or the whole photograph when it is all visible.
    QRectF frameRect() const;
    void pointCursorFor(const QPoint& position);

    QRectF m_viewRect{0, 0, 0, 0};
    QRectF m_dragStartRect;
    QPoint m_pressPos;
    QCursor m_pointCursor;
    QCursor m_openHandCursor;
    QCursor m_grabCursor;
    double m_scale = 0.0;
    int m_offsetX = 0;
    int m_offsetY = 0;
};

class NavigatorWindow : public GmSubWindow {
    Q_OBJECT
public:
    NavigatorWindow(QWidget* parent, QWidget* menuHost = nullptr, const QString& shortcut = QString());

    Navigator* navigator() const { return m_navigator; }
    QDoubleSpinBox* zoomBox() const { return m_zoomBox; }
    Slider* zoomSlider() const { return m_zoomSlider; }

    // The slider position of a percentage, and the percentage of a position.
    static int sliderPosition(double percent);
    static double percentAt(int position);

signals:
    void requestZoomTo(qreal zoom);
    void zoomInEnabled(bool enabled);
    void zoomOutEnabled(bool enabled);
    void zoomSliderChange(int position);

public slots:
    void setRectSlot(GRectF rect, qreal zoom);
    void zoomInSlot();
    void zoomOutSlot();
    void syncBoxFromSliderSlot(int position);

private slots:
    void syncSliderFromBoxSlot(double percent);
    void zoomChangedSlot(double percent);

private:
    Navigator* m_navigator = nullptr;
    QDoubleSpinBox* m_zoomBox = nullptr;
    Slider* m_zoomSlider = nullptr;
    bool m_zoomInEnabledState = true;
    bool m_zoomOutEnabledState = true;
};
