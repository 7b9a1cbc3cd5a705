/*
 * Checks the theme from its text to its pixels: placeholders in a style sheet are expanded from
 * XML variables, the real sheet is compared with its variables, and widgets are then drawn with
 * it. A last test loads the pictures from the resources and checks their shape, size and content.
 * The widget test needs a running QApplication and changes two things the whole process shares,
 * the application's style sheet and Qt's message handler, so it puts both back at its end.
 * Warnings reach that test through a list shared with the handler.
 */
#include "theme/Theme.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {
// A file that cannot be opened and an empty one both give an empty array, so callers assert that
// the result is not empty before relying on it.
QByteArray readResource(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
// Whether anything was drawn: some pixel is not transparent.
bool drawn(const QImage& picture)
{
    // A format without alpha converts to fully opaque pixels, so such a picture counts as drawn
    // whatever its colours; a null picture has no rows and gives false.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0) return true;
    return false;
}
}  // namespace

TEST(StyleSheet, SubstitutionReplacesEveryOccurrenceInDocumentOrder)
{
    // The entries cover a nested element, a value holding another placeholder, an empty value, a
    // key the sheet lacks and a key differing only in case. B's value is C's placeholder and C
    // comes later in the document, so working in document order turns B into C and then into x.
    const QByteArray variables = R"(<?xml version="1.0"?>
<vars>
  <!-- a comment between entries -->
  <regexp key="/*REGEXP_A*/">color: red;</regexp>
  <group><regexp key="/*REGEXP_B*/">/*REGEXP_C*/</regexp></group>
  <regexp key="/*REGEXP_C*/">x</regexp>
  <regexp key="/*REGEXP_EMPTY*/"></regexp>
  <regexp key="/*REGEXP_MISSING*/">never</regexp>
  <regexp key="/*regexp_a*/">lower</regexp>
</vars>)";
    const QString css = "a { /*REGEXP_A*/ } b { /*REGEXP_A*/ /*REGEXP_B*/ } c {/*REGEXP_EMPTY*/} /*REGEXP_OTHER*/";
    // Both A's become "color: red;", not "lower", so keys are case-sensitive; EMPTY leaves "c {}",
    // and OTHER, which has no variable, stays as it was.
    EXPECT_EQ(theme::expandStyleSheet(css, variables), "a { color: red; } b { color: red; x } c {} /*REGEXP_OTHER*/");
    // Variables that are not XML leave the sheet unchanged instead of emptying it.
    EXPECT_EQ(theme::expandStyleSheet(css, "not xml"), css);
}

TEST(StyleSheet, TheProgramsSheetHasNoPlaceholderLeftThatHasAVariable)
{
    theme::initResources();
    const QByteArray variables = readResource(":/kivCssVars.xml");
    const QByteArray css = readResource(":/kiv.css");
    // Without these two checks an unreadable file could pass for a good one: an empty sheet has no
    // placeholder left to find.
    ASSERT_FALSE(variables.isEmpty());
    ASSERT_FALSE(css.isEmpty());
    EXPECT_TRUE(QFile::exists(":/kiv.css"));
    const QString expanded = theme::styleSheet();
    EXPECT_FALSE(expanded.isEmpty());
    EXPECT_FALSE(expanded.contains("/*REGEXP_")) << "every placeholder in the sheet has a variable";

    // Every variable is used, and the empty tab margin removed its placeholder.
    const QRegularExpression key(R"(key="([^"]+)\")");
    int count = 0;
    // Group 1 is the key without its quotes. It is looked for in the raw sheet, since expansion
    // removes it, so a key used only inside another variable's value fails here.
    for (auto it = key.globalMatch(QString::fromUtf8(variables)); it.hasNext(); ++count) {
        const QString placeholder = it.next().captured(1);
        EXPECT_TRUE(css.contains(placeholder.toUtf8())) << placeholder.toStdString();
    }
    // Also guards the loop above, which would pass without checking anything if the pattern
    // matched nothing. Adding or removing a variable means changing this number.
    EXPECT_EQ(count, 29);
    // Exact text, spaces included, so reformatting a value in the variables breaks this check. The
    // same colour is looked for as a pixel in the widget test below.
    EXPECT_TRUE(expanded.contains("background-color: rgb( 87, 77, 72 );"));
    EXPECT_TRUE(
        expanded.contains("background: qlineargradient(x1: 0, y1: 0, x2: 0, y2: 1, stop: 0 rgb(253, 185, 103)"));
}

namespace {
// Kept outside the test because Qt's message handler is a plain function and cannot capture a
// local list.
QStringList parseWarnings;
// Keeps only messages that mention parsing, in any case. Other messages are dropped while this
// handler is installed, as nothing is passed on to the previous one.
void collectWarnings(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains("parse", Qt::CaseInsensitive)) parseWarnings << text;
}
}  // namespace

TEST(StyleSheet, ParsesAndStylesTheProgramsWidgets)
{
    parseWarnings.clear();
    // Installed before the sheet is set, so that a complaint about the sheet is caught whether it
    // comes then or when the widgets are styled.
    const QtMessageHandler previous = qInstallMessageHandler(collectWarnings);
    qApp->setStyleSheet(theme::styleSheet());
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* tabs = new QTabWidget;
        tabs->addTab(new QWidget, "1. Delete Background");
        tabs->addTab(new QWidget, "2. Compose Picture");
        auto* progress = new QProgressBar;
        progress->setValue(40);
        auto* combo = new QComboBox;
        combo->addItems({"Narrow", "Wide"});
        // The widgets are made without a parent; adding them to the layout makes them children of
        // the window, which deletes them at the end of the block.
        for (QWidget* w :
             std::initializer_list<QWidget*>{tabs, new QPushButton("OK"), new QSpinBox, combo,
                                             new QSlider(Qt::Horizontal), new QScrollBar(Qt::Vertical), progress})
            layout->addWidget(w);
        window.resize(300, 400);
        // grab draws the window without showing it. The pixel compared below lies two from the
        // left and in the last row but one, near the corner and clear of the widgets.
        const QImage shot = window.grab().toImage();
        ASSERT_FALSE(shot.isNull());
        // The theme's warm grey fills the window's background.
        EXPECT_EQ(shot.pixelColor(2, shot.height() - 2), QColor(87, 77, 72));
    }
    // The window is already gone here. The sheet is cleared while the handler still listens, and
    // the handler is put back before the result is reported.
    qApp->setStyleSheet(QString());
    qInstallMessageHandler(previous);
    EXPECT_TRUE(parseWarnings.isEmpty()) << parseWarnings.join("\n").toStdString();
}

// Every picture the program names, at the size its folder (or name) gives.
TEST(Resources, EveryNamedPictureExistsAtItsSize)
{
    theme::initResources();
    // clang-format off
    const QStringList cursors = {
        "arrow_up", "arrow_down", "arrow_left", "arrow_right", "arrow_up_black", "arrow_down_black",
        "arrow_left_black", "arrow_right_black", "arrow_up_white", "arrow_down_white", "arrow_left_white",
        "arrow_right_white", "arrow_down_right", "rotate", "rotate_dormant", "scale", "scale_dormant", "translate",
        "translate_dormant", "pan_mouseup", "pan_dragging", "setwidth", "zoom", "zoom_in", "zoom_out", "not_allowed",
        "generic_interaction_cursor"};
    const QStringList icons = {
        "print", "delete_pixels", "smoothing_off", "smoothing_on", "push_backward", "bring_forward",
        "new_backdrop", "delete_backdrop", "original_image", "speech_bubble", "speech_bubble_opacity",
        "speech_bubble_colour", "text_tool", "text_font_type", "text_font_size", "text_font_colour", "undo", "redo",
        "clone", "restore", "cutout", "apply", "cancel", "share", "save", "preview_image", "canvas_size",
        "toggle_display", "blend", "delete_region", "delete", "display_colour", "new_image"};
    const QStringList navigation = {"image_aspect_square", "image_aspect_portrait", "image_aspect_landscape",
                                    "colourwells", "zoom", "actual_size", "fit_to_screen"};
    // clang-format on

    QList<QPair<QString, int>> pictures;  // path, size (0: any square size)
    // The folder sets the size, so one name can stand for two pictures: "zoom" is expected at 32
    // pixels among the cursors and at 16 in the navigation folder.
    for (const QString& name : cursors) pictures.append({":/images/kiv/cursors32pix/" + name + ".png", 32});
    for (const QString& name : icons) pictures.append({":/images/kiv/icons48pix/" + name + ".png", 48});
    for (const QString& name : navigation) pictures.append({":/images/kiv/navigation16pix/" + name + ".png", 16});
    // Paths written out in full, some without the slash after the colon. print.png and zoom_in.png
    // are already in the lists above with the slash, so both spellings of them must load.
    pictures += {
        {":/images/kiv/application512pix/application.png", 512},
        {":/images/kiv/application512pix/installer.png", 512},
        {":/kiv/icon_scissors_orange_48.png", 48},
        {":kiv/icon_floppydisc_orange_48.png", 48},
        {":images/kiv/icons48pix/print.png", 48},
        {":images/kiv/cursors32pix/zoom_in.png", 32},
        {":images/2arrow-show-icon-16x16.png", 16},
        {":images/2arrow-hide-icon-16x16.png", 16},
        {":/kiv/handle_drag.png", 0},
        {":/kiv/handle_scale.png", 0},
        {":/kiv/handle_bubble_arrow.png", 0},
        {":/kiv/handle_rotate.png", 0},
        {":/images/kiv/missing_icon.png", 0},
        {":/images/slider_handle_horizontal.png", 0},
        {":/images/curs_mask_handgrab.png", 0},
        {":/images/curs_mask_handopen.png", 0},
        {":/images/curs_mask_handpoint.png", 0},
        {":/images/curs_data_handgrab.png", 0},
        {":/images/curs_data_handopen.png", 0},
        {":/images/curs_data_handpoint.png", 0},
        {":/images/rotate_clockwise.png", 0},
        {":/images/rotate_anti_clockwise.png", 0},
        {":/images/temp_pipeline_arrow.png", 0},
        {":/images/launcherwidget.png", 0},
        {":/images/launcherwidget_sketch.png", 0},
        {":images/nav_zoom_in.png", 0},
        {":images/nav_zoom_out.png", 0},
        {":images/tool_mark_preview.png", 0},
        {":bling/tool_edge_finding.png", 0},
        {":bling/tool_edge_blending.png", 0},
    };
    for (const auto& [path, size] : pictures) {
        QImageReader reader(path);
        const QImage image = reader.read();
        // Stops at the first picture that does not load: a null image is 0 by 0 and would pass the
        // square check below.
        ASSERT_FALSE(image.isNull()) << path.toStdString() << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height()) << path.toStdString();
        // Size 0 skips only this comparison; the picture must still be square and have something
        // drawn in it.
        if (size) {
            EXPECT_EQ(image.width(), size) << path.toStdString();
        }
        EXPECT_TRUE(drawn(image)) << path.toStdString();
    }
}
