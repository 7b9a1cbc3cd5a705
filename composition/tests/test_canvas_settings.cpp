// The canvas settings dialog: the size texts, the slider, rotation, the
// backdrop picture and colour, the units, and what OK hands to the canvas.

#include "ItemsTestSupport.h"
#include "document/CompositionHost.h"
#include "panels/CanvasSettings.h"
#include "testing/ClaimingJpeg.h"
#include "testing/FifoFeeder.h"
#include "testing/ScriptedPrompt.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextEdit>

#include <memory>

namespace {

// Drives the canvas settings dialog through the widgets of its form and through its setters, then
// reads back the texts, the size, the slider and the emitted signals. Each test gets a new dialog,
// and the units the dialog remembers lie in QSettings, outside it, so the fixture removes them
// before and after a test. Tests that open a picture or colour chooser queue the answers in a
// ScriptedPrompt first, because the click that asks returns only when it has been answered. The
// last tests leave this fixture: one draws the preview widget alone, the others reach the dialog
// through the item controller and the document.
class CanvasSettingsTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Removing the group takes every key below it. This has to come before the dialog is made,
        // since a new dialog starts with the remembered units. The group's spelling must match the
        // keys the dialog writes, which the tests below read as "CanvavsSettings/units".
        QSettings().remove(QStringLiteral("CanvavsSettings"));
        dialog = std::make_unique<CanvasSettings>();
    }
    // A test may leave centimetres or an unknown unit behind; the next test, or the next program
    // using the same settings, must not start with it.
    void TearDown() override { QSettings().remove(QStringLiteral("CanvavsSettings")); }

    const CanvasSettings::Form& form() const { return dialog->form(); }
    // Read from the spin boxes, so a size outside their range shows up here already clamped.
    QSize shownSize() const { return QSize(form().widthSpinBox->value(), form().heightSpinBox->value()); }
    QString megapixels() const { return form().megapixelsLabel->text(); }
    QString printSize() const { return form().photoQualityLabel->text(); }
    QString words() const { return form().webEmailDesc->toPlainText(); }
    int slider() const { return form().megapixelsSlider->value(); }

    std::unique_ptr<CanvasSettings> dialog;
};

TEST_F(CanvasSettingsTest, StartsAtAboutOneMegapixelInFourToThree)
{
    EXPECT_EQ(dialog->objectName(), QStringLiteral("CanvasSettingsDialog"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Canvas Settings"));
    // Position 35 in the shape 4:3 is 1160 x 870 = 1,009,200 pixels, hence "about one megapixel".
    // The unit area 12 below is that shape as 4 x 3.
    EXPECT_EQ(slider(), 35);
    EXPECT_EQ(shownSize(), QSize(1160, 870));
    EXPECT_EQ(dialog->unitArea(), 12);
    EXPECT_EQ(dialog->backgroundColour(), QColor(255, 255, 255, 255));
    EXPECT_TRUE(dialog->backdrop().isNull());
    EXPECT_EQ(form().previewWidget->canvasWidth(), 1160);
    EXPECT_EQ(form().previewWidget->canvasHeight(), 870);
    // Upper bounds, not exact sizes: fonts and styles may make the dialog smaller, but its
    // contents must not push it beyond this.
    EXPECT_LE(dialog->width(), 381);
    EXPECT_LE(dialog->height(), 533);
}

TEST_F(CanvasSettingsTest, SizesAreDescribed)
{
    // The number is padded on the left to four characters and longer ones are not cut, which is
    // why " 0.2" has a space and "1e-06" has none. Print sizes drop the fraction instead of
    // rounding: at about 300 pixels to the inch, 2000 pixels are 6.7 inches and shown as 6, and
    // 200 pixels are shown as 0.
    const struct {
        QSize size;
        const char* megapixels;
        const char* inches;
        const char* centimetres;
        const char* words;
        int slider;
    } cases[] = {
        {{400, 300}, "0.12 megapixels", "1\" x 1\"", "3cm x 2cm", "medium image", 12},
        {{1000, 200}, " 0.2 megapixels", "3\" x 0\"", "8cm x 1cm", "very wide, short image", 15},
        {{1, 1}, "1e-06 megapixels", "0\" x 0\"", "0cm x 0cm", "thumbnail", 0},
        {{3000, 2000}, "   6 megapixels", "10\" x 6\"", "25cm x 16cm", "huge image", 86},
        {{90, 600}, "0.054 megapixels", "0\" x 2\"", "0cm x 5cm", "very narrow, tall image", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        // Each pass ends in centimetres, so inches must be chosen again before the inch text is
        // compared.
        dialog->set_units_in();
        dialog->setCanvasSize(c.size);
        EXPECT_EQ(shownSize(), c.size);
        EXPECT_EQ(megapixels(), QString::fromLatin1(c.megapixels));
        EXPECT_EQ(printSize(), QString::fromLatin1(c.inches));
        EXPECT_EQ(words(), QString::fromLatin1(c.words));
        EXPECT_EQ(slider(), c.slider);
        // Changing the unit must rewrite the print size at once, without the canvas size being set
        // again.
        dialog->set_units_cm();
        EXPECT_EQ(printSize(), QString::fromLatin1(c.centimetres));
    }
}

// Two significant digits; a hundred megapixels and more are written whole,
// never with an exponent.
TEST_F(CanvasSettingsTest, MegapixelsAreShownInTwoSignificantDigits)
{
    // The values on both sides of a rounding step matter here: 99.9 rounds up to three digits,
    // 99.4 stays at 99, and 1.26 and 1.24 part into 1.3 and 1.2.
    const struct {
        QSize size;
        const char* megapixels;
    } cases[] = {
        {{10000, 10000}, " 100 megapixels"}, {{9990, 10000}, " 100 megapixels"},  // 99.9
        {{10000, 9940}, "  99 megapixels"},                                       // 99.4
        {{10000, 1234}, "  12 megapixels"},                                       // 12.34
        {{1260, 1000}, " 1.3 megapixels"},   {{1240, 1000}, " 1.2 megapixels"},  {{1000, 1000}, "   1 megapixels"},
        {{1000, 500}, " 0.5 megapixels"},    {{333, 100}, "0.033 megapixels"},  // 0.0333
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.megapixels);
        dialog->setCanvasSize(c.size);
        // Stops the test if the spin boxes clamp a size, for instance if 10000 were out of their
        // range; the text would then describe another area than the row says.
        ASSERT_EQ(shownSize(), c.size);
        EXPECT_EQ(megapixels().toStdString(), c.megapixels);
    }
}

TEST_F(CanvasSettingsTest, TheSliderKeepsTheShapeAndQuantisesTheArea)
{
    // The slider moves in whole blocks of the canvas's own shape. For 4:3 a block is 40 x 30, so
    // 1160 x 870 is 29 blocks along each side and 3280 x 2460 is 82. For the square it is 50 x 50,
    // and 1450 is 29 of those. Position 0 still gives one block, never an empty canvas.
    const struct {
        QSize shape;
        int value;
        QSize size;
    } cases[] = {
        {{400, 300}, 100, {3280, 2460}},
        {{400, 300}, 35, {1160, 870}},
        {{400, 300}, 0, {40, 30}},
        {{1000, 1000}, 50, {1450, 1450}},  // 625 is 160 or more: squares of 2500
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The size comes first because it fixes the shape that the slider then scales; in the
        // other order the slider's result would be overwritten.
        dialog->setCanvasSize(c.shape);
        form().megapixelsSlider->setValue(c.value);
        EXPECT_EQ(shownSize(), c.size);
        EXPECT_EQ(form().previewWidget->canvasWidth(), c.size.width());
        // The shape stays what the size gave it.
        EXPECT_EQ(dialog->unitArea(), CanvasSettings::reducedArea(c.shape.width(), c.shape.height()));
    }
}

TEST_F(CanvasSettingsTest, ReducedAreaDividesEachFactorOnce)
{
    const struct {
        // A factor is taken out once even where it divides again: 8 x 4 is halved to 4 x 2, which
        // gives 8, and not reduced to 2 x 1. 400 x 300 comes down to 4 x 3 = 12 and 1920 x 1080 to
        // 16 x 9 = 144, while 7 x 5 has no common factor and stays 35.
        int w, h, area;
    } cases[] = {{400, 300, 12}, {8, 4, 8}, {1, 1, 1}, {1920, 1080, 144}, {7, 5, 35}};
    for (const auto& c : cases) EXPECT_EQ(CanvasSettings::reducedArea(c.w, c.h), c.area) << c.w << "x" << c.h;
}

TEST_F(CanvasSettingsTest, SpinBoxesSetTheShapeAndMoveTheSlider)
{
    // The two boxes change one after the other, so the canvas is briefly 400 wide at its old
    // height. The shape and slider checked below must follow from the second change.
    form().widthSpinBox->setValue(400);
    form().heightSpinBox->setValue(300);
    EXPECT_DOUBLE_EQ(dialog->aspectRatio(), 4.0 / 3.0);
    EXPECT_EQ(slider(), 12);
    EXPECT_EQ(words(), QStringLiteral("medium image"));
    form().heightSpinBox->setValue(0);  // below the range: one pixel
    // The lower limit of one pixel also keeps the aspect ratio defined, because the height it
    // divides by cannot become zero: 400 / 1 = 400.
    EXPECT_EQ(shownSize(), QSize(400, 1));
    EXPECT_DOUBLE_EQ(dialog->aspectRatio(), 400.0);
}

TEST_F(CanvasSettingsTest, RotationSwapsTheSidesAndLeavesTheSlider)
{
    // The picture is oblong so that a quarter turn can be told from its size.
    QPixmap picture(40, 20);
    picture.fill(Qt::red);
    dialog->setCanvasSize(QSize(400, 300));
    dialog->setBackdropPixmap(picture);
    // With its signals blocked, the slider moves to 20 without resizing the canvas. It now
    // disagrees with 400 x 300, whose own position is 12, so a rotation that recomputed the slider
    // from the area would be caught.
    form().megapixelsSlider->blockSignals(true);
    form().megapixelsSlider->setValue(20);
    form().megapixelsSlider->blockSignals(false);
    form().rotateRightButton->click();
    // The sides are still those set before the picture: setBackdropPixmap leaves the canvas size
    // alone, unlike choosing a picture with the button.
    EXPECT_EQ(shownSize(), QSize(300, 400));
    EXPECT_DOUBLE_EQ(dialog->aspectRatio(), 0.75);
    EXPECT_EQ(dialog->backdrop().size(), QSize(20, 40));
    EXPECT_EQ(slider(), 20);
    // A left turn undoes the right turn for both the canvas and the picture.
    form().rotateLeftButton->click();
    EXPECT_EQ(shownSize(), QSize(400, 300));
    EXPECT_EQ(dialog->backdrop().size(), QSize(40, 20));
}

TEST_F(CanvasSettingsTest, OkHandsColourSizeAndPictureOverInOrder)
{
    QList<QString> emitted;
    // The connections end with this object. It is declared after the list and so destroyed before
    // it, while the dialog outlives both; without it a later signal could write into a list that
    // is gone.
    QObject listening;
    QObject::connect(dialog.get(), &CanvasSettings::backgroundColourChanged, &listening,
                     [&](QColor c) { emitted.append(QStringLiteral("colour ") + c.name()); });
    QObject::connect(dialog.get(), &CanvasSettings::canvasSizeChanged, &listening,
                     [&](QSize s) { emitted.append(QStringLiteral("size %1x%2").arg(s.width()).arg(s.height())); });
    QObject::connect(dialog.get(), &CanvasSettings::backdropPixmapChanged, &listening, [&](QPixmap p, QSize s) {
        emitted.append(QStringLiteral("picture %1 %2x%3").arg(p.width()).arg(s.width()).arg(s.height()));
    });
    QPixmap picture(8, 6);
    picture.fill(Qt::blue);
    dialog->setBackgroundColour(QColor(0, 128, 255));
    dialog->setCanvasSize(QSize(640, 480));
    dialog->setBackdropPixmap(picture);
    dialog->show();
    form().buttonBox->button(QDialogButtonBox::Ok)->click();
    // The size is sent before the picture and once more after it, and the picture brings the
    // canvas size with it, not its own 8 x 6. The lists are compared whole, so a missing, extra or
    // reordered signal fails.
    EXPECT_EQ(emitted, (QList<QString>{"colour #0080ff", "size 640x480", "picture 8 640x480", "size 640x480"}));
    EXPECT_EQ(dialog->result(), int(QDialog::Accepted));
    EXPECT_FALSE(dialog->isVisible());
    // Emptied so that what Cancel emits is seen alone. The dialog is reused after OK, which must
    // have left it able to open again.
    emitted.clear();
    dialog->show();
    form().buttonBox->button(QDialogButtonBox::Cancel)->click();
    EXPECT_TRUE(emitted.isEmpty());
    EXPECT_EQ(dialog->result(), int(QDialog::Rejected));
}

TEST_F(CanvasSettingsTest, ReopensWhereItWasClosed)
{
    // Before the first hide there is nothing to restore, which an invalid rectangle expresses.
    EXPECT_FALSE(dialog->savedGeometry().isValid());
    dialog->show();
    dialog->setGeometry(QRect(70, 80, 300, 420));
    // Read back instead of reusing the requested rectangle, since the dialog's minimum size or the
    // platform may adjust it.
    const QRect placed = dialog->geometry();
    dialog->hide();
    EXPECT_EQ(dialog->savedGeometry(), placed);
    // Moved while hidden, so the last check passes only if showing restores the saved place.
    dialog->move(0, 0);
    dialog->show();
    EXPECT_EQ(dialog->geometry(), placed);
}

TEST_F(CanvasSettingsTest, UnitsAreRememberedAndDefaultToTheLocale)
{
    const struct {
        QLocale locale;
        const char* units;
    } locales[] = {{QLocale(QLocale::English, QLocale::UnitedStates), "\""},
                   {QLocale(QLocale::German, QLocale::Germany), "cm"}};
    // Nothing is stored yet, so the answer has to come from the locale each time. Asking must not
    // store it either, or the German row would still get inches.
    for (const auto& l : locales) {
        dialog->setLocale(l.locale);
        EXPECT_EQ(dialog->get_units(), QString::fromLatin1(l.units));
    }
    // Back to a locale that defaults to inches: the centimetres expected below can then come only
    // from the remembered choice.
    dialog->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    dialog->unitsMenu()->actions().at(1)->trigger();  // "Change units to centimetres"
    EXPECT_EQ(dialog->units(), QStringLiteral("cm"));
    EXPECT_EQ(QSettings().value(QStringLiteral("CanvavsSettings/units")).toString(), QStringLiteral("cm"));
    EXPECT_EQ(dialog->get_units(), QStringLiteral("cm"));
    // A new dialog starts with the remembered units.
    CanvasSettings second;
    EXPECT_EQ(second.units(), QStringLiteral("cm"));
    EXPECT_EQ(dialog->unitsMenu()->actions().at(0)->text(), QStringLiteral("Change units to inches"));
    // The choice works in both directions and the later one replaces the stored value.
    dialog->unitsMenu()->actions().at(0)->trigger();
    EXPECT_EQ(QSettings().value(QStringLiteral("CanvavsSettings/units")).toString(), QStringLiteral("\""));
}

// The print size divides by the unit's pixel count: a unit the dialog does
// not know (from an edited settings file) must not be taken.
TEST_F(CanvasSettingsTest, UnknownUnitsAreNotTaken)
{
    // Stored before the dialog is made, because the stored unit is read when a dialog starts. This
    // is why the test does not use the fixture's dialog.
    QSettings().setValue(QStringLiteral("CanvavsSettings/units"), QStringLiteral("mm"));
    CanvasSettings fresh;
    fresh.setLocale(QLocale(QLocale::German, QLocale::Germany));
    // An unknown stored unit counts as none, and the locale decides.
    EXPECT_EQ(fresh.get_units(), QStringLiteral("cm"));
    fresh.set_units(QStringLiteral("cm"));
    // Refused without a trace: the current unit and the stored one both stay at the centimetres
    // set just before.
    fresh.set_units(QStringLiteral("furlong"));
    EXPECT_EQ(fresh.units(), QStringLiteral("cm"));
    fresh.setCanvasSize(QSize(400, 300));
    EXPECT_EQ(fresh.form().photoQualityLabel->text(), QStringLiteral("3cm x 2cm"));
    EXPECT_EQ(QSettings().value(QStringLiteral("CanvavsSettings/units")).toString(), QStringLiteral("cm"));
}

TEST_F(CanvasSettingsTest, ABackdropPictureGivesTheCanvasItsSize)
{
    QTemporaryDir folder;
    // Its shape, 2:1, differs from the 400 x 300 set below, so a canvas that took the picture's
    // size is easy to tell from one that did not.
    const QString good = folder.filePath(QStringLiteral("backdrop.png"));
    QImage image(500, 250, QImage::Format_RGB32);
    image.fill(Qt::green);
    ASSERT_TRUE(image.save(good));
    const QString bad = folder.filePath(QStringLiteral("broken.png"));
    {
        // The inner block closes the file, which writes its buffered text out before the dialog
        // tries to read it.
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture");
    }
    // A pipe whose reader would get a picture: it is never opened.
    const QString pipe = folder.filePath(QStringLiteral("pipe.png"));
    FifoFeeder feeder(pipe, pngBytes(QImage(300, 100, QImage::Format_RGB32)));
    // Without the pipe its row would test a file that does not exist, and that is refused for
    // another reason.
    ASSERT_TRUE(feeder.made());
    ScriptedPrompt prompt;
    dialog->setCanvasSize(QSize(400, 300));
    // The dialog is shared by the rows, so their order counts: the three that must leave it
    // without a picture come before the one that sets it.
    const struct {
        QString answer;
        QSize size;
        bool hasPicture;
    } cases[] = {
        {QString(), {400, 300}, false},  // cancelled
        {bad, {400, 300}, false},        // unreadable: nothing changes but the user is told
        {pipe, {400, 300}, false},       // not a regular file: the same
        {good, {500, 250}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        // The prompt's record grows over all rows; this count marks where the row's own entries
        // begin.
        const qsizetype asked = prompt.asked().size();
        prompt.answerFile(c.answer);
        // A cancelled chooser asks once and stays silent. A file that was chosen but not taken is
        // followed by a warning, so it needs a second answer and adds two entries.
        const bool refused = !c.answer.isEmpty() && !c.hasPicture;
        if (refused) prompt.answerButton(QMessageBox::Ok);
        form().setImagePushButton->click();
        EXPECT_EQ(shownSize(), c.size);
        EXPECT_EQ(!dialog->backdrop().isNull(), c.hasPicture);
        // An assertion, because the lines below index into the record and would read past its end
        // if nothing had been asked.
        ASSERT_EQ(prompt.asked().size(), asked + (refused ? 2 : 1));
        EXPECT_EQ(prompt.asked()[asked].kind, ScriptedPrompt::Asked::OpenFile);
        EXPECT_EQ(prompt.asked()[asked].parent, dialog.get());
        if (refused) {
            EXPECT_EQ(prompt.asked().constLast().icon, QMessageBox::Warning);
            EXPECT_EQ(prompt.asked().constLast().parent, dialog.get());
            EXPECT_TRUE(prompt.asked().constLast().text.startsWith(
                QStringLiteral("The picture %1 could not be opened:\n").arg(c.answer)))
                << prompt.asked().constLast().text.toStdString();
        }
    }
    // The slider follows the picture's 125,000 pixels although nobody moved it.
    EXPECT_EQ(slider(), CanvasSettings::sliderValueFor(500 * 250));
    EXPECT_EQ(words(), QStringLiteral("medium image"));
    EXPECT_FALSE(feeder.opened());
    EXPECT_EQ(prompt.unexpected(), 0);

    // Clearing goes back to four to three at the slider's size.
    form().clearImagePushButton->click();
    EXPECT_TRUE(dialog->backdrop().isNull());
    EXPECT_EQ(dialog->unitArea(), 12);
    // The slider keeps the position the picture gave it, and only the shape changes from 2:1 back
    // to 4:3. The canvas therefore does not return to the 400 x 300 it had before the picture.
    EXPECT_EQ(shownSize(), QSize(dialog->widthForSlider(slider()), dialog->heightForSlider(slider())));
}

// A camera's photograph of 6000 x 6000 pixels becomes the backdrop whole; one
// whose header claims just over the program's 160 megapixels is refused
// before it is decoded, and the user is told why.
TEST_F(CanvasSettingsTest, APhotographUpToTheSizeLimitBecomesTheBackdrop)
{
    QTemporaryDir folder;
    const QString camera = folder.filePath(QStringLiteral("camera.jpg"));
    {
        // Decoded, this is 36 megapixels or 144,000,000 bytes at four bytes a pixel. The block
        // frees the image before the dialog loads its own copy.
        QImage image(6000, 6000, QImage::Format_RGB32);
        image.fill(QColor(90, 140, 60));
        ASSERT_TRUE(image.save(camera, "JPEG"));
    }
    const QString huge = folder.filePath(QStringLiteral("huge.jpg"));
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jpegClaiming(16000, 10001));  // 160,016,000 pixels
    }
    ScriptedPrompt prompt;
    dialog->setCanvasSize(QSize(400, 300));
    prompt.answerFile(camera);
    form().setImagePushButton->click();
    EXPECT_EQ(dialog->backdrop().size(), QSize(6000, 6000));
    EXPECT_EQ(shownSize(), QSize(6000, 6000));
    // One entry, the file chooser: a picture that is accepted brings no message.
    EXPECT_EQ(prompt.asked().size(), 1);

    prompt.answerFile(huge);
    prompt.answerButton(QMessageBox::Ok);
    form().setImagePushButton->click();
    // A refused picture leaves the previous backdrop and size in place; it does not clear them.
    EXPECT_EQ(dialog->backdrop().size(), QSize(6000, 6000));
    EXPECT_EQ(shownSize(), QSize(6000, 6000));
    // One entry from the first picture, then the chooser and the warning for the second, which
    // makes the warning number 2 counting from zero.
    ASSERT_EQ(prompt.asked().size(), 3);
    EXPECT_EQ(prompt.asked()[2].icon, QMessageBox::Warning);
    EXPECT_EQ(prompt.asked()[2].title, QStringLiteral("Canvas Settings"));
    EXPECT_EQ(prompt.asked()[2].text,
              QStringLiteral("The picture %1 could not be opened:\nthe picture has 16000 x 10001 pixels, more than "
                             "the 160 megapixels a picture may have")
                  .arg(huge));
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(CanvasSettingsTest, ChoosingAColourClearsThePictureFirst)
{
    ScriptedPrompt prompt;
    QPixmap picture(8, 6);
    picture.fill(Qt::blue);
    const struct {
        QColor answer;
        QColor colour;
    } cases[] = {
        {QColor(), QColor(255, 255, 255)},  // cancelled
        {QColor(255, 255, 255), QColor(255, 255, 255)},
        {QColor(10, 20, 30), QColor(10, 20, 30)},
    };
    for (const auto& c : cases) {
        // Set again in each pass, since the pass before has cleared it.
        dialog->setBackdropPixmap(picture);
        prompt.answerColour(c.answer);
        form().setColourPushButton->click();
        EXPECT_TRUE(dialog->backdrop().isNull());
        EXPECT_EQ(dialog->backgroundColour(), c.colour);
        // The preview holds its own copy of the colour, which has to follow the dialog's.
        EXPECT_EQ(form().previewWidget->backgroundColour(), c.colour);
    }
    // One question for each row, so choosing the colour already in use still asks.
    ASSERT_EQ(prompt.asked().size(), 3);
    EXPECT_EQ(prompt.asked()[0].kind, ScriptedPrompt::Asked::Colour);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST(PreviewWidget, CanvasIsCentredAtTheLargestScaleThatFits)
{
    const struct {
        QSize widget;
        QSize canvas;
        // One pixel stays free on every side. A 122 pixel widget leaves 120, so 400 x 300 is drawn
        // as 120 x 90 at y = (122 - 90) / 2 = 16. The last row shows that a small canvas is
        // enlarged: 1 x 1 fills 98 x 98, centred at x = (200 - 98) / 2 = 51.
        QRect drawn;
    } cases[] = {
        {{122, 122}, {400, 300}, {1, 16, 120, 90}},
        {{122, 122}, {300, 400}, {16, 1, 90, 120}},
        {{200, 100}, {1, 1}, {51, 1, 98, 98}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PreviewWidget::canvasRect(c.widget, c.canvas.width(), c.canvas.height()), c.drawn);

    PreviewWidget preview;
    // The same measures as the first row above, so the canvas lies at (1, 16): the pixel (60, 60)
    // is inside it and (1, 16) is its corner.
    preview.resize(122, 122);
    preview.setCanvasWidth(400);
    preview.setCanvasHeight(300);
    preview.setBackgroundColour(QColor(0, 255, 0));
    QPixmap picture(4, 4);
    picture.fill(Qt::red);
    const QImage plain = preview.grab().toImage();
    EXPECT_EQ(plain.pixelColor(60, 60), QColor(0, 255, 0));
    // The corner is black, not green: the canvas has an outline. It must still be there when the
    // picture covers the colour.
    EXPECT_EQ(plain.pixelColor(1, 16), QColor(0, 0, 0));
    preview.setBackdrop(picture);
    const QImage shown = preview.grab().toImage();
    EXPECT_EQ(shown.pixelColor(60, 60), QColor(255, 0, 0));
    EXPECT_EQ(shown.pixelColor(1, 16), QColor(0, 0, 0));
}

// Takes the view, the controller and a 400 x 300 canvas from the shared fixture, which destroys
// the controller after each test, so each one starts with a dialog that has never been shown.
class CanvasDialogControllerTest : public CompositionViewFixture {};

TEST_F(CanvasDialogControllerTest, TheControllerFillsTheDialogAndAppliesOk)
{
    CanvasSettings* dialog = controller->canvasSettings();
    ASSERT_NE(dialog, nullptr);
    // Changed through the controller and not the dialog: the values found in the form below must
    // have been fetched when it was shown.
    controller->setCanvasSize(QSize(640, 480));
    controller->backdropController()->setBackgroundColor(QColor(1, 2, 3));
    controller->showCanvasSettings();
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->form().widthSpinBox->value(), 640);
    EXPECT_EQ(dialog->form().heightSpinBox->value(), 480);
    EXPECT_EQ(dialog->backgroundColour(), QColor(1, 2, 3));
    dialog->form().widthSpinBox->setValue(1);
    dialog->form().heightSpinBox->setValue(1);
    dialog->setBackgroundColour(QColor(9, 9, 9));
    dialog->accept();
    // A QRect built from two points includes both corners, so this is the canvas of 1 x 1 pixel at
    // the origin, the smallest the spin boxes allow, and not an empty one.
    EXPECT_EQ(BlingObject::instance()->canvasRect(), QRect(QPoint(0, 0), QPoint(0, 0)));
    EXPECT_EQ(controller->backdropController()->backgroundColour(), QColor(9, 9, 9));
}

// The controller is made while the main window is being built, possibly
// before that window registers itself: the dialog finds its parent when shown.
TEST_F(CanvasDialogControllerTest, TheDialogIsParentedToTheMainWindowWhenShown)
{
    // The host interface is no widget itself; it only names one through window(), and that widget
    // is what the dialog must get as parent.
    class Window : public CompositionMainWindow {
    public:
        QWidget widget;
        QWidget* window() override { return &widget; }
        void createCutoutItem() override {}
        void updateActionEnablednessSlot() override {}
        void createCutoutItemCancelled() override {}
    } mainWindow;
    // Fetched while no main window is registered, which is the case the test is about.
    CanvasSettings* dialog = controller->canvasSettings();
    ASSERT_EQ(dialog->parentWidget(), nullptr);
    compositionHost::setMainWindow(&mainWindow);
    controller->showCanvasSettings();
    EXPECT_EQ(dialog->parentWidget(), &mainWindow.widget);
    // Giving a widget a new parent can turn it into an embedded child and hides it. The dialog
    // must still be a window of its own, and shown after the change of parent.
    EXPECT_TRUE(dialog->isWindow());
    EXPECT_TRUE(dialog->isVisible());
    // Withdrawn before the local window goes out of scope, so that the host keeps no dangling
    // pointer.
    compositionHost::setMainWindow(nullptr);
    // The window takes the dialog with it; the controller is left without one.
    delete dialog;
    EXPECT_EQ(controller->canvasSettings(), nullptr);
    // Nothing is checked afterwards: the call only has to return without touching the deleted
    // dialog.
    controller->showCanvasSettings();
}

}  // namespace
