/*
 * Lets the user choose the canvas size, background colour and backdrop picture, with a preview.
 * The two spin boxes hold the size: typed numbers, a loaded picture, a rotation and the caller's
 * size go through takeSize(), which derives the shape from them and rewrites the texts. The slider
 * works the other way, computing both sides from the stored shape and a pixel count. Signals of
 * the boxes and the slider are blocked while code sets them, so that neither answers the other.
 * The choices go out as signals in accept(), while the print unit is stored as soon as it is
 * picked.
 */
#include "panels/CanvasSettings.h"

#include "document/CompositionHost.h"
#include "fileio/RegularFile.h"
#include "import/BoundedImageReading.h"
#include "items/Backdrop.h"
#include "jobs/BackgroundJob.h"
#include "log/Log.h"
#include "prompt/Prompt.h"

#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QShortcut>
#include <QSlider>
#include <QSpinBox>
#include <QTextEdit>
#include <QTransform>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {
// The group is spelled as the settings files written so far have it.
const QString kUnitsKey = QStringLiteral("CanvavsSettings/units");

constexpr int kMinimumSide = 1;
// With both sides held to this, width times height is at most 100,000,000 and fits an int.
constexpr int kMaximumSide = 10000;

// A count of pixels in megapixels, in two significant digits. From 100 on
// (the largest canvas is 100 megapixels) two digits would need an exponent:
// the number is written whole.
QString megapixelsText(qint64 pixels)
{
    const double megapixels = double(pixels) * 1e-6;
    // From 99.5 on, two digits would round to 100 and print as 1e+02. Below it 786,432 pixels give
    // 0.79.
    if (megapixels >= 99.5) return QString::number(qRound64(megapixels));
    return QString::number(megapixels, 'g', 2);
}
}  // namespace

// --- preview -----------------------------------------------------------------

PreviewWidget::PreviewWidget(QWidget* parent) : QWidget(parent) {}

void PreviewWidget::setCanvasWidth(int width)
{
    m_canvasWidth = width;
    update();
}

void PreviewWidget::setCanvasHeight(int height)
{
    m_canvasHeight = height;
    update();
}

void PreviewWidget::setBackdrop(const QPixmap& picture)
{
    m_backdrop = picture;
    // paintEvent() compares only sizes, so a new picture at the same target size would otherwise
    // show the old one.
    m_scaledBackdrop = QPixmap();
    update();
}

void PreviewWidget::setBackgroundColour(const QColor& colour)
{
    m_backgroundColour = colour;
    update();
}

// Fits the canvas into the widget, centred and in its own shape. A canvas of 1000 x 500 in a
// widget of 120 x 120 has 118 pixels each way, so the scale is 0.118 and the result is 118 x 59 at
// (1, 30).
QRect PreviewWidget::canvasRect(const QSize& widgetSize, int canvasWidth, int canvasHeight)
{
    const int availableWidth = widgetSize.width() - 2;
    const int availableHeight = widgetSize.height() - 2;
    // A side of zero would divide by zero below.
    const int cw = std::max(canvasWidth, 1);
    const int ch = std::max(canvasHeight, 1);
    const double s = std::min(double(availableHeight) / ch, double(availableWidth) / cw);
    const int w = int(cw * s + 0.5);
    const int h = int(ch * s + 0.5);
    return QRect((widgetSize.width() - w) / 2, (widgetSize.height() - h) / 2, w, h);
}

namespace {
// The reduced copy of the last backdrop chosen, by the key of its pixmap.
qint64 reducedFor = 0;
// Shared by all previews and holding one picture at a time. Copies of a pixmap keep its key, so
// the match survives handing the picture on; a rotated pixmap has a new key and no longer matches.
QImage reduced;
}  // namespace

// Works on images alone, so that the decoding thread can call it. A null result says that the
// picture is small enough to be scaled directly.
QImage PreviewWidget::reducedCopy(const QImage& picture)
{
    if (picture.width() <= kReducedSide && picture.height() <= kReducedSide) return QImage();
    return picture.scaled(QSize(kReducedSide, kReducedSide), Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

void PreviewWidget::rememberReducedCopy(const QPixmap& picture, const QImage& copy)
{
    // A null copy also forgets the previous picture's, so the large image is not kept for nothing.
    reducedFor = copy.isNull() ? 0 : picture.cacheKey();
    reduced = copy;
}

void PreviewWidget::paintEvent(QPaintEvent*)
{
    const QRect r = canvasRect(size(), m_canvasWidth, m_canvasHeight);
    QPainter painter(this);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(m_backgroundColour);
    painter.drawRect(r);
    // Below two pixels there is no room inside the outline.
    if (m_backdrop.isNull() || r.width() < 2 || r.height() < 2) return;
    // A one-pixel outline covers the first pixel and the one just past the width, which leaves one
    // less than the width inside: 117 for a rectangle 118 wide.
    const QSize target(r.width() - 1, r.height() - 1);
    // Slider steps keep the shape, so the scaled picture is usually the last
    // one. A large backdrop is scaled from its reduced copy, where there is one.
    if (m_scaledBackdrop.size() != target) {
        // The copy serves only while it is at least as large as the target in both directions, so
        // it is never enlarged. The target has the canvas's shape, and the picture is stretched to
        // it.
        if (reducedFor == m_backdrop.cacheKey() && reduced.width() >= target.width() &&
            reduced.height() >= target.height())
            m_scaledBackdrop = QPixmap::fromImage(
                reduced.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        else
            m_scaledBackdrop = m_backdrop.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter.drawPixmap(r.x() + 1, r.y() + 1, m_scaledBackdrop);
}

// --- dialog ------------------------------------------------------------------

const QString CanvasSettings::inchUnit = QStringLiteral("\"");
const QString CanvasSettings::centimetreUnit = QStringLiteral("cm");

// Zero marks an unknown unit, and set_units() and get_units() use it as their test. 118 per
// centimetre is 300 per inch, divided by 2.54 and rounded.
int CanvasSettings::pixelsPerUnit(const QString& units)
{
    if (units == inchUnit) return 300;
    if (units == centimetreUnit) return 118;
    return 0;
}

// Divides both sides by common factors as i climbs, each i at most once, until i reaches the
// shorter side. 800 x 600 passes through 400 x 300, 100 x 75 and 20 x 15, and gives 300. The
// result sets the step of quantisedPixelCount().
int CanvasSettings::reducedArea(int width, int height)
{
    int w = width;
    int h = height;
    for (int i = 2; i < w && i < h; ++i) {
        if (w % i == 0 && h % i == 0) {
            w /= i;
            h /= i;
        }
    }
    return w * h;
}

CanvasSettings::CanvasSettings(QWidget* parent) : QDialog(parent)
{
    buildForm();
    // Needed before the first updateTexts(), which leaves the print size alone while the unit is
    // unknown.
    m_units = get_units();
    m_form.megapixelsSlider->blockSignals(true);
    m_form.megapixelsSlider->setValue(sliderValueFor(quantisedPixelCount(1000000)));
    m_form.megapixelsSlider->blockSignals(false);
    // Called by hand because setValue() is silent when the value does not change, and the boxes
    // and texts must be filled in either case.
    on_megapixelsSlider_valueChanged(m_form.megapixelsSlider->value());
}

CanvasSettings::~CanvasSettings() = default;

void CanvasSettings::buildForm()
{
    setObjectName(QStringLiteral("CanvasSettingsDialog"));
    setWindowTitle(tr("Canvas Settings"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    // The object names are not decoration: connectSlotsByName() below finds the on_..._clicked and
    // on_..._valueChanged slots by them, so a renamed widget loses its slot.
    auto named = [](auto* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    };
    Form& f = m_form;

    f.previewWidget = named(new PreviewWidget, "previewWidget");
    f.previewWidget->setMinimumSize(120, 120);
    f.rotateLeftButton = named(new QPushButton, "rotateLeftButton");
    f.rotateLeftButton->setIcon(QIcon(QStringLiteral(":/images/rotate_anti_clockwise.png")));
    f.rotateLeftButton->setToolTip(tr("Rotate Left"));
    f.rotateRightButton = named(new QPushButton, "rotateRightButton");
    f.rotateRightButton->setIcon(QIcon(QStringLiteral(":/images/rotate_clockwise.png")));
    f.rotateRightButton->setToolTip(tr("Rotate Right"));

    f.groupBox_3 = named(new QGroupBox, "groupBox_3");
    f.label_2 = named(new QLabel(tr("Web/email: ")), "label_2");
    f.webEmailDesc = named(new QTextEdit, "webEmailDesc");
    f.webEmailDesc->setReadOnly(true);
    f.webEmailDesc->setMaximumHeight(50);
    f.label_3 = named(new QLabel(tr("Photo quality print: ")), "label_3");
    f.photoQualityLabel = named(new QLabel, "photoQualityLabel");
    f.photoQualityLabel->setToolTip(tr("To change units, right-click the mouse"));
    auto* describe = new QGridLayout(f.groupBox_3);
    describe->addWidget(f.label_2, 0, 0);
    describe->addWidget(f.webEmailDesc, 0, 1);
    describe->addWidget(f.label_3, 1, 0);
    describe->addWidget(f.photoQualityLabel, 1, 1);

    f.groupBox = named(new QGroupBox(tr("Set Background")), "groupBox");
    f.label_7 = named(new QLabel(tr("Use Image:")), "label_7");
    f.setImagePushButton = named(new QPushButton(tr("Set...")), "setImagePushButton");
    f.setImagePushButton->setToolTip(tr("Set Background Image"));
    f.clearImagePushButton = named(new QPushButton(tr("Clear")), "clearImagePushButton");
    f.clearImagePushButton->setToolTip(tr("Clear Background Image"));
    f.label_8 = named(new QLabel(tr("Set Color:")), "label_8");
    f.setColourPushButton = named(new QPushButton(tr("Set...")), "setColourPushButton");
    f.setColourPushButton->setToolTip(tr("Set Background Colour"));
    auto* background = new QGridLayout(f.groupBox);
    background->addWidget(f.label_7, 0, 0);
    background->addWidget(f.setImagePushButton, 0, 1);
    background->addWidget(f.clearImagePushButton, 0, 2);
    background->addWidget(f.label_8, 1, 0);
    background->addWidget(f.setColourPushButton, 1, 1);

    f.groupBox_2 = named(new QGroupBox(tr("Set Size")), "groupBox_2");
    f.megapixelsSlider = named(new QSlider(Qt::Horizontal), "megapixelsSlider");
    f.megapixelsSlider->setMinimumWidth(200);
    f.megapixelsSlider->setRange(0, 100);
    f.megapixelsLabel = named(new QLabel, "megapixelsLabel");
    f.width_label = named(new QLabel(tr("Width:")), "width_label");
    f.widthSpinBox = named(new QSpinBox, "widthSpinBox");
    f.label_12 = named(new QLabel(tr("Height:")), "label_12");
    f.heightSpinBox = named(new QSpinBox, "heightSpinBox");
    for (QSpinBox* spin : {f.widthSpinBox, f.heightSpinBox}) {
        spin->setSuffix(tr(" px"));
        // Raises the box's initial 0 to 1. The value slots are not connected yet, so this does not
        // run takeSize() on a half-built form.
        spin->setRange(kMinimumSide, kMaximumSide);
        const QFontMetrics metrics(spin->font());
        spin->setMinimumWidth(metrics.horizontalAdvance(QStringLiteral("99999") + spin->suffix()) + 40);
    }
    auto* size = new QGridLayout(f.groupBox_2);
    size->addWidget(f.megapixelsSlider, 0, 0, 1, 2);
    size->addWidget(f.megapixelsLabel, 0, 2, 1, 2);
    size->addWidget(f.width_label, 1, 0);
    size->addWidget(f.widthSpinBox, 1, 1);
    size->addWidget(f.label_12, 1, 2);
    size->addWidget(f.heightSpinBox, 1, 3);

    f.buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel), "buttonBox");
    connect(f.buttonBox, &QDialogButtonBox::accepted, this, &CanvasSettings::accept);
    connect(f.buttonBox, &QDialogButtonBox::rejected, this, &CanvasSettings::reject);

    auto* rotation = new QVBoxLayout;
    rotation->addWidget(f.rotateLeftButton);
    rotation->addWidget(f.rotateRightButton);
    rotation->addStretch();
    auto* top = new QHBoxLayout;
    top->addWidget(f.previewWidget, 1);
    top->addLayout(rotation);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top, 1);
    layout->addWidget(f.groupBox_3);
    layout->addWidget(f.groupBox);
    layout->addWidget(f.groupBox_2);
    layout->addWidget(f.buttonBox);

    m_unitsMenu = new QMenu(this);
    connect(m_unitsMenu->addAction(tr("Change units to inches")), &QAction::triggered, this,
            &CanvasSettings::set_units_in);
    connect(m_unitsMenu->addAction(tr("Change units to centimetres")), &QAction::triggered, this,
            &CanvasSettings::set_units_cm);
    connect(new QShortcut(QKeySequence::Close, this), &QShortcut::activated, this, &QWidget::close);

    // Searches the dialog's children, so it has to come after the layouts have given the widgets
    // their parents.
    QMetaObject::connectSlotsByName(this);
    resize(381, 533);
    // Caps the dialog; the resize after it then shrinks the window to the smallest size the layout
    // suggests.
    setMaximumSize(381, 533);
    resize(minimumSizeHint());
}

// Rounds a pixel count up to k x k x u, which makes both sides come out as even multiples of the
// shape. For 4:3 the unit area is 12 and u is 1200: 1,000,000 pixels need k = 29, giving
// 1,009,200, which is 1160 x 870. The sides then move in steps of 40 and 30. Areas from 160 on
// would make the steps too coarse and count as 25.
int CanvasSettings::quantisedPixelCount(int n) const
{
    const int u = (m_unitArea >= 160 ? 25 : m_unitArea) * 100;
    const float k = std::ceil(std::sqrt(float(n) / float(u)));
    return int(k) * int(k) * u;
}

int CanvasSettings::widthForSlider(int value) const
{
    // The count grows with the square of the slider, from 1000 pixels at 0 to 8,000,000 at 100, so
    // the low end has finer steps. At 4:3 that runs from 40 x 30 to 3280 x 2460.
    const int n = quantisedPixelCount(int(double(value) * value * 0.0001 * 7999000 + 1000));
    return int(std::sqrt(n * m_aspectRatio) + 0.5);
}

int CanvasSettings::heightForSlider(int value) const
{
    // Must use the same count as widthForSlider(): one multiplies by the ratio and the other
    // divides, so the two sides together give that count again, apart from rounding.
    const int n = quantisedPixelCount(int(double(value) * value * 0.0001 * 7999000 + 1000));
    return int(std::sqrt(n / m_aspectRatio) + 0.5);
}

int CanvasSettings::sliderValueFor(qint64 pixels)
{
    // Also keeps the square root below from a negative number. At the other end the result may
    // pass 100, as 122 for 12,000,000 pixels, and the slider's range cuts it off.
    if (pixels <= 1000) return 0;
    // 100 x sqrt((n - 1000) / 7999000), truncated.
    return int(std::sqrt(double(pixels - 1000) * 0.0012501562695336917));
}

// Unblocked, the box would call its slot, which would take the new width with the old height as
// the shape. The preview gets the value read back, since the box limits it: 12000 becomes 10000.
void CanvasSettings::showWidth(int width)
{
    m_form.widthSpinBox->blockSignals(true);
    m_form.widthSpinBox->setValue(width);
    m_form.widthSpinBox->blockSignals(false);
    m_form.previewWidget->setCanvasWidth(m_form.widthSpinBox->value());
}

void CanvasSettings::showHeight(int height)
{
    m_form.heightSpinBox->blockSignals(true);
    m_form.heightSpinBox->setValue(height);
    m_form.heightSpinBox->blockSignals(false);
    m_form.previewWidget->setCanvasHeight(m_form.heightSpinBox->value());
}

// Both boxes are set before either is read, so the ratio and the unit area come from one
// consistent, limited pair. The slider is left alone; callers that change the area call
// synchroniseSlider() afterwards.
void CanvasSettings::takeSize(int width, int height)
{
    showWidth(width);
    showHeight(height);
    // The shape of what the spin boxes hold, which are never below one.
    const int w = m_form.widthSpinBox->value();
    const int h = m_form.heightSpinBox->value();
    m_aspectRatio = double(w) / h;
    m_unitArea = reducedArea(w, h);
    updateTexts();
}

// Blocked because the slider's slot would replace the exact size with a quantised one. A size of
// 1160 x 870 puts the slider at 35, and 35 gives 1160 x 870 again.
void CanvasSettings::synchroniseSlider()
{
    const qint64 pixels = qint64(m_form.widthSpinBox->value()) * m_form.heightSpinBox->value();
    m_form.megapixelsSlider->blockSignals(true);
    m_form.megapixelsSlider->setValue(sliderValueFor(pixels));
    m_form.megapixelsSlider->blockSignals(false);
}

void CanvasSettings::updateTexts()
{
    const int w = m_form.widthSpinBox->value();
    const int h = m_form.heightSpinBox->value();

    m_form.megapixelsLabel->setText(tr("%1 megapixels").arg(megapixelsText(qint64(w) * h), 4));

    const int perUnit = pixelsPerUnit(m_units);
    // Whole units, rounded down: 1160 x 870 pixels read as 9cm x 7cm, or as 3 x 2 in inches.
    if (perUnit > 0)
        m_form.photoQualityLabel->setText(
            tr("%1%3 x %2%3").arg(QString::number(w / perUnit), QString::number(h / perUnit), m_units));

    // At least 1 whichever side is longer, so portrait and landscape are judged alike.
    const double r = std::max(m_aspectRatio, 1.0 / m_aspectRatio);
    QString words;
    if (r <= 2) {
        // Area times ratio is the square of the longer side: 1160 for 1160 x 870, which is called
        // a very large image.
        const int longSide = int(std::sqrt(double(w) * h * r) + 0.5);
        if (longSide < 100)
            words = tr("thumbnail");
        else if (longSide < 300)
            words = tr("small image");
        else if (longSide < 600)
            words = tr("medium image");
        else if (longSide < 1000)
            words = tr("large image");
        else if (longSide < 1500)
            words = tr("very large image");
        else
            words = tr("huge image");
    } else {
        // Beyond 2:1 one word cannot describe both sides, so each gets its own: 1200 x 300 is
        // "very wide, medium-height image".
        if (w < 100)
            words = tr("very narrow");
        else if (w < 300)
            words = tr("narrow");
        else if (w < 600)
            words = tr("medium-width");
        else if (w < 1000)
            words = tr("wide");
        else if (w < 1500)
            words = tr("very wide");
        else
            words = tr("extremely wide");
        if (h < 100)
            words += tr(", very short");
        else if (h < 300)
            words += tr(", short");
        else if (h < 600)
            words += tr(", medium-height");
        else if (h < 1000)
            words += tr(", tall");
        else if (h < 1500)
            words += tr(", very tall");
        else
            words += tr(", extremely tall");
        words += tr(" image");
    }
    m_form.webEmailDesc->setPlainText(words);
}

void CanvasSettings::setBackgroundColour(QColor colour)
{
    m_backgroundColour = colour;
    m_form.previewWidget->setBackgroundColour(colour);
}

// The slider follows the size here and does not round it; the exact numbers stay in the boxes.
void CanvasSettings::setCanvasSize(QSize size)
{
    takeSize(size.width(), size.height());
    synchroniseSlider();
}

// Leaves the canvas size as it is; callers that want the picture's size set it themselves.
void CanvasSettings::setBackdropPixmap(QPixmap pixmap)
{
    m_backdrop = pixmap;
    m_form.previewWidget->setBackdrop(pixmap);
}

void CanvasSettings::accept()
{
    // Read once before the signals, so all of them carry the same size whatever a receiver does.
    // The batch below lasts until the function returns and so spans them all.
    const QSize size(m_form.widthSpinBox->value(), m_form.heightSpinBox->value());
    // The backdrop is composed once, for the new size, colour and picture together.
    const BackdropController::Batch once;
    emit backgroundColourChanged(m_backgroundColour);
    emit canvasSizeChanged(size);
    emit backdropPixmapChanged(m_backdrop, size);
    emit canvasSizeChanged(size);
    QDialog::accept();
}

void CanvasSettings::reject()
{
    QDialog::reject();
}

void CanvasSettings::on_setImagePushButton_clicked(bool)
{
    // The dialog may be destroyed while the file question or the decode is waiting. Self is tested
    // after each wait, before any member is used.
    const QPointer<CanvasSettings> self(this);
    const QString fileName = compositionHost::askImageFilename(this);
    if (!self || fileName.isEmpty()) return;
    // Only a regular file: a pipe named here would keep the read waiting.
    // Read on a thread of its own, with progress and Cancel.
    // The picture comes ready to be shown (as a pixmap holds it) with its
    // reduced copy for the preview: for a large one either takes a while.
    auto reducedCopy = std::make_shared<QImage>();
    // The job captures the name and the shared image by value and never the dialog, so it does not
    // depend on the dialog's life.
    BackgroundJob decode([fileName, reducedCopy](const JobControl& control, QString& why) {
        QFile file;
        QImage picture = openRegularFile(file, fileName, &why) ? readImageBounded(&file, QByteArray(), &why, 0, control)
                                                               : QImage();
        if (picture.isNull() || control.stopped()) return QImage();
        // One of these two formats, chosen by transparency, lets the pixmap below be made without
        // another conversion on the interface's thread.
        picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        *reducedCopy = PreviewWidget::reducedCopy(picture);
        return picture;
    });
    // Over the main window: its quit key and close button give the decode up
    // and quit, as they do for every other decode.
    CompositionMainWindow* mainWindow = compositionHost::mainWindow();
    QWidget* over = mainWindow && mainWindow->window() ? mainWindow->window() : this;
    const bool done = decode.wait(over, tr("Opening %1").arg(QFileInfo(fileName).fileName()));
    // A decode that was given up ends here without a message. One that finished without a picture
    // goes on to the warning below.
    if (!self || !done) return;
    const QString why = decode.why();
    const QPixmap picture = QPixmap::fromImage(decode.takeImage(), Qt::NoFormatConversion);
    if (picture.isNull()) {
        logStream() << "Canvas settings: the picture " << fileName << " could not be read: " << why;
        logEndLine();
        Prompt::ask(this, QMessageBox::Warning, windowTitle(),
                    tr("The picture %1 could not be opened:\n%2").arg(QDir::toNativeSeparators(fileName), why));
        return;
    }
    // Setting the pixmap shares its data and keeps its key, so the preview finds this copy when it
    // paints.
    PreviewWidget::rememberReducedCopy(picture, *reducedCopy);
    setBackdropPixmap(picture);
    // The canvas takes the picture's size and shape, within the limits of the boxes.
    takeSize(picture.width(), picture.height());
    synchroniseSlider();
}

void CanvasSettings::on_clearImagePushButton_clicked(bool)
{
    setBackdropPixmap(QPixmap());
    // Back to 4:3 and its unit area, 4 x 3 = 12. Both must be set before the slider's slot
    // computes a size from them; the slider is then matched to the quantised result.
    m_aspectRatio = 4.0 / 3.0;
    m_unitArea = 12;
    on_megapixelsSlider_valueChanged(m_form.megapixelsSlider->value());
    synchroniseSlider();
}

void CanvasSettings::on_setColourPushButton_clicked(bool)
{
    // The picture and its shape are dropped first, whatever the colour question then returns.
    on_clearImagePushButton_clicked(false);
    const QPointer<CanvasSettings> self(this);
    const QColor colour = Prompt::instance().colour(m_backgroundColour, nullptr, QString());
    if (!self || !colour.isValid() || colour == m_backgroundColour) return;
    setBackgroundColour(colour);
}

// Reads the slider instead of its argument, so other methods can call it directly. It avoids
// takeSize() on purpose: a ratio derived from rounded sides would drift with each step.
void CanvasSettings::on_megapixelsSlider_valueChanged(int)
{
    const int value = m_form.megapixelsSlider->value();
    showWidth(widthForSlider(value));
    showHeight(heightForSlider(value));
    updateTexts();
}

void CanvasSettings::rotate(int degrees)
{
    // Quarter turns only move pixels, so the fast transformation loses nothing.
    if (!m_backdrop.isNull())
        setBackdropPixmap(m_backdrop.transformed(QTransform().rotate(degrees), Qt::FastTransformation));
    // The area stays, so the slider does too.
    takeSize(m_form.heightSpinBox->value(), m_form.widthSpinBox->value());
}

void CanvasSettings::on_rotateLeftButton_clicked(bool)
{
    rotate(-90);
}

void CanvasSettings::on_rotateRightButton_clicked(bool)
{
    rotate(90);
}

// Typing a side keeps the other and sets a new shape, which the slider keeps from then on: 1200
// typed beside 600 makes it 2:1.
void CanvasSettings::on_widthSpinBox_valueChanged(int width)
{
    takeSize(width, m_form.heightSpinBox->value());
    synchroniseSlider();
}

void CanvasSettings::on_heightSpinBox_valueChanged(int height)
{
    takeSize(m_form.widthSpinBox->value(), height);
    synchroniseSlider();
}

void CanvasSettings::set_units_in()
{
    set_units(inchUnit);
}

void CanvasSettings::set_units_cm()
{
    set_units(centimetreUnit);
}

void CanvasSettings::set_units(QString units)
{
    // Only the two units of the print size are taken.
    if (pixelsPerUnit(units) == 0) return;
    m_units = units;
    // Stored at once, so a change of unit outlives Cancel.
    QSettings().setValue(kUnitsKey, units);
    updateTexts();
}

QString CanvasSettings::get_units()
{
    const QString stored = QSettings().value(kUnitsKey).toString();
    // A value the dialog does not know (an edited settings file) is passed over.
    if (pixelsPerUnit(stored) > 0) return stored;
    // Inches only for the United States system; every other one, British imperial included, gets
    // centimetres.
    return locale().measurementSystem() == QLocale::ImperialUSSystem ? inchUnit : centimetreUnit;
}

void CanvasSettings::contextMenuEvent(QContextMenuEvent* event)
{
    // Returns at once; the choice arrives later through set_units_in() or set_units_cm().
    m_unitsMenu->popup(event->globalPos());
    event->accept();
}

void CanvasSettings::showEvent(QShowEvent* event)
{
    // Puts the dialog back where hideEvent() last saw it. Without a valid rectangle the placing is
    // left to the dialog's own handling.
    if (m_savedGeometry.isValid()) setGeometry(m_savedGeometry);
    QDialog::showEvent(event);
}

void CanvasSettings::hideEvent(QHideEvent* event)
{
    m_savedGeometry = geometry();
    QDialog::hideEvent(event);
}
