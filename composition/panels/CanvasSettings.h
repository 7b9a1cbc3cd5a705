#pragma once
// The canvas settings dialog: the composition's canvas size (by a megapixel
// slider that keeps the aspect ratio, or by width and height), its background
// colour and an optional backdrop picture that turns in quarter turns. A small
// preview shows the canvas; three texts describe the size: megapixels, the
// print size at photo quality, and words such as "medium image".
//
// The item controller makes the dialog once, fills it before each showing and
// applies what it emits on OK.

#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>
#include <QWidget>

class QDialogButtonBox;
class QGroupBox;
class QLabel;
class QMenu;
class QPushButton;
class QSlider;
class QSpinBox;
class QTextEdit;

// The canvas shape, filled with the background colour, with the backdrop
// picture stretched over it.
class PreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWidget(QWidget* parent = nullptr);

    int canvasWidth() const { return m_canvasWidth; }
    int canvasHeight() const { return m_canvasHeight; }
    QPixmap backdrop() const { return m_backdrop; }
    QColor backgroundColour() const { return m_backgroundColour; }
    void setCanvasWidth(int width);
    void setCanvasHeight(int height);
    void setBackdrop(const QPixmap& picture);
    void setBackgroundColour(const QColor& colour);

    // Where the canvas is drawn in a widget of the given size.
    static QRect canvasRect(const QSize& widgetSize, int canvasWidth, int canvasHeight);

    // The longest side of the reduced copy a large backdrop is drawn from.
    static constexpr int kReducedSide = 1024;
    // A picture smoothly reduced to fit kReducedSide (any thread), to draw
    // the preview from: scaling a large backdrop for each size shown would
    // hold the window.
    static QImage reducedCopy(const QImage& picture);
    // Remembers the reduced copy of a picture made into this pixmap, for
    // every preview that shows the pixmap (the one taken into the composition too).
    static void rememberReducedCopy(const QPixmap& picture, const QImage& reduced);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_canvasWidth = 1;
    int m_canvasHeight = 1;
    QPixmap m_backdrop;
    QColor m_backgroundColour = QColor(255, 255, 255);
    // The backdrop at the size it was last drawn.
    QPixmap m_scaledBackdrop;
};

class CanvasSettings : public QDialog {
    Q_OBJECT
public:
    // The two print-size units: the inch mark and centimetres.
    static const QString inchUnit;
    static const QString centimetreUnit;
    // Pixels per unit at photo-print quality; 0 for an unknown unit.
    static int pixelsPerUnit(const QString& units);
    // Width x height with common factors divided out, each at most once.
    static int reducedArea(int width, int height);

    explicit CanvasSettings(QWidget* parent = nullptr);
    ~CanvasSettings() override;

    // The form's widgets, by their object names.
    struct Form {
        PreviewWidget* previewWidget = nullptr;
        QPushButton* rotateLeftButton = nullptr;
        QPushButton* rotateRightButton = nullptr;
        QGroupBox* groupBox_3 = nullptr;
        QLabel* label_2 = nullptr;
        QTextEdit* webEmailDesc = nullptr;
        QLabel* label_3 = nullptr;
        QLabel* photoQualityLabel = nullptr;
        QGroupBox* groupBox = nullptr;
        QLabel* label_7 = nullptr;
        QPushButton* setImagePushButton = nullptr;
        QPushButton* clearImagePushButton = nullptr;
        QLabel* label_8 = nullptr;
        QPushButton* setColourPushButton = nullptr;
        QGroupBox* groupBox_2 = nullptr;
        QSlider* megapixelsSlider = nullptr;
        QLabel* megapixelsLabel = nullptr;
        QLabel* width_label = nullptr;
        QSpinBox* widthSpinBox = nullptr;
        QLabel* label_12 = nullptr;
        QSpinBox* heightSpinBox = nullptr;
        QDialogButtonBox* buttonBox = nullptr;
    };
    const Form& form() const { return m_form; }
    // The popup of the right mouse button.
    QMenu* unitsMenu() const { return m_unitsMenu; }

    QString units() const { return m_units; }
    double aspectRatio() const { return m_aspectRatio; }
    int unitArea() const { return m_unitArea; }
    QPixmap backdrop() const { return m_backdrop; }
    QColor backgroundColour() const { return m_backgroundColour; }
    QRect savedGeometry() const { return m_savedGeometry; }

    // The canvas area for about n pixels: a whole number of squares of
    // unitArea x 100 pixels.
    int quantisedPixelCount(int n) const;
    int widthForSlider(int value) const;
    int heightForSlider(int value) const;
    // The slider position for a canvas of n pixels.
    static int sliderValueFor(qint64 pixels);

signals:
    void backgroundColourChanged(QColor colour);
    void canvasSizeChanged(QSize size);
    void backdropPixmapChanged(QPixmap pixmap, QSize size);

public slots:
    void setBackgroundColour(QColor colour);
    void setCanvasSize(QSize size);
    void setBackdropPixmap(QPixmap pixmap);
    void accept() override;
    void reject() override;
    void on_setImagePushButton_clicked(bool checked);
    void on_clearImagePushButton_clicked(bool checked);
    void on_setColourPushButton_clicked(bool checked);
    void on_megapixelsSlider_valueChanged(int value);
    void on_rotateLeftButton_clicked(bool checked);
    void on_rotateRightButton_clicked(bool checked);
    void on_widthSpinBox_valueChanged(int width);
    void on_heightSpinBox_valueChanged(int height);
    void set_units_in();
    void set_units_cm();
    void set_units(QString units);
    QString get_units();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildForm();
    void showWidth(int width);
    void showHeight(int height);
    // Shows the size and takes its shape: aspect ratio, unit area, texts.
    void takeSize(int width, int height);
    void synchroniseSlider();
    void updateTexts();
    void rotate(int degrees);

    Form m_form;
    QMenu* m_unitsMenu = nullptr;
    QString m_units;
    double m_aspectRatio = 4.0 / 3.0;
    int m_unitArea = 12;
    QPixmap m_backdrop;
    QColor m_backgroundColour = QColor(255, 255, 255, 255);
    QRect m_savedGeometry;
};
