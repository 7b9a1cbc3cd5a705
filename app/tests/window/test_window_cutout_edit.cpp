// A finished cut-out edited again in a real window (run under xvfb-run): the
// photograph's ground erased with real drags except for a speck near its left
// edge, "Finish", then "Edit Cutout" by its key, the speck erased with a real
// drag and "Finish" by its key. The speck was the cut-out's left edge, so the
// trimmed picture now starts far to its right in the photograph; the object
// must stay where it was on the composition.

#include "WindowPhotograph.h"

#include "testing/Screen.h"
#include "testing/XServer.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// The object in the middle of the ground, and a red speck near the left edge.
QImage photographWithSpeck()
{
    QImage image = photograph(QRect(150, 90, 150, 140));
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(210, 30, 30));
    painter.drawRect(QRect(24, 150, 26, 26));
    return image;
}

bool isGroundColour(QRgb c)
{
    return qAbs(qRed(c) - 221) < 14 && qAbs(qGreen(c) - 213) < 14 && qAbs(qBlue(c) - 183) < 14;
}

bool isSpeckColour(QRgb c)
{
    return qRed(c) > 170 && qGreen(c) < 80 && qBlue(c) < 80;
}

// Where a colour is on the screen: the box around it and how many pixels.
struct Found {
    QRect box;
    int pixels = 0;
};

Found find(const QImage& screen, bool (*is)(QRgb), QRect within = QRect())
{
    Found found;
    within = within.isNull() ? screen.rect() : within.intersected(screen.rect());
    for (int y = within.top(); y <= within.bottom(); ++y)
        for (int x = within.left(); x <= within.right(); ++x)
            if (is(screen.pixel(x, y))) {
                found.box |= QRect(x, y, 1, 1);
                ++found.pixels;
            }
    return found;
}

// The composition's canvas on the screen: the white area, told from the
// white in the program's icons by its long rows.
QRect canvasArea(const QImage& screen)
{
    QRect area;
    for (int y = 0; y < screen.height(); ++y) {
        int run = 0;
        for (int x = 0; x < screen.width(); ++x) {
            run = screen.pixel(x, y) == qRgb(255, 255, 255) ? run + 1 : 0;
            if (run == 200) area |= QRect(x - run + 1, y, run, 1);
            if (run > 200) area |= QRect(x, y, 1, 1);
        }
    }
    return area;
}

}  // namespace

TEST(WindowCutoutEdit, ErasingTheCutoutsEdgeLeavesTheObjectInPlace)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    ProgramRun program;
    useRealWindow(program);
    const WindowArtefacts files("window_cutout_edit");
    ASSERT_TRUE(photographWithSpeck().save(files.photo));
    program.environment().insert("TESSALY_TEST_REPORT", "1");
    // Questions are answered on stderr (nothing is saved).
    program.environment().insert("TESSALY_TEST_SAVE_AS", files.saved);

    QProcess tessaly;
    StderrReader reader(tessaly);
    const QString windowId = startInWindow(tessaly, program.environment(), {files.photo});
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly, reader.all());
    ASSERT_TRUE(reader.waitFor(idleOnPhotograph).hasMatch()) << reader.all().toStdString();
    // No window manager under xvfb: the keyboard focus is given directly.
    ASSERT_TRUE(focusWindow(windowId));

    QRegularExpressionMatch idle;
    auto drag = [&](QPointF from, QPointF to) { return dragOnPhoto(reader, idle, from, to); };

    // The ground is erased above, below and right of the object and
    // between it and the speck, but not around the speck.
    idle = chooseEraseWhenStill(reader, windowId);
    ASSERT_TRUE(idle.hasMatch()) << "the screen never came to rest, or the E key changed nothing";
    for (int y : {6, 26, 46, 66, 240, 260, 280, 296})
        ASSERT_TRUE(drag(QPointF(2, y), QPointF(398, y))) << reader.all().toStdString();
    for (int x : {86, 106, 126, 146, 306, 326, 346, 366, 386, 398})
        ASSERT_TRUE(drag(QPointF(x, 60), QPointF(x, 250))) << reader.all().toStdString();

    // "Finish": the cut-out goes onto the composition, selected.
    xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(reader.waitFor(R"(idle tab=8 photo=0)").hasMatch()) << reader.all().toStdString();
    const QImage first = settledScreen(importScreen);
    ASSERT_FALSE(first.isNull()) << "the composition never came to rest";
    first.save(files.shot.chopped(4) + "_first.png");
    // On the canvas: the program's own icons hold blue and red too.
    const QRect canvas = canvasArea(first);
    ASSERT_GT(canvas.width(), 300) << "no canvas on the screen";
    const Found object = find(first, isObjectColour, canvas);
    const Found speck = find(first, isSpeckColour, canvas);
    const Found ground = find(first, isGroundColour, canvas);
    ASSERT_GT(object.pixels, 500) << "the object is not on the composition";
    ASSERT_GT(speck.pixels, 20) << "the speck is not in the cut-out";
    ASSERT_LT(speck.box.right(), object.box.left()) << "the speck is not left of the object";

    // "Edit Cutout" by its key: the masking tab again, the marks restored.
    // The finish's progress may have shown and taken the keyboard focus.
    ASSERT_TRUE(focusWindow(windowId));
    xdotool({"key", "--clearmodifiers", "ctrl+e"});
    ASSERT_TRUE(reader.waitFor(idleOnPhotograph).hasMatch()) << reader.all().toStdString();
    idle = chooseEraseWhenStill(reader, windowId);
    ASSERT_TRUE(idle.hasMatch()) << "the screen never came to rest, or the E key changed nothing";
    for (int x : {2, 16, 30, 44, 58, 72})
        ASSERT_TRUE(drag(QPointF(x, 60), QPointF(x, 250))) << reader.all().toStdString();

    // "Finish" by its key: the same item gets the edited picture.
    xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(reader.waitFor(R"(idle tab=8 photo=0)").hasMatch()) << reader.all().toStdString();
    const QImage edited = settledScreen(importScreen, first);
    ASSERT_FALSE(edited.isNull()) << "the edit changed nothing on the composition";
    ASSERT_TRUE(edited.save(files.shot)) << "no screenshot";
    EXPECT_EQ(canvasArea(edited), canvas);
    EXPECT_EQ(find(edited, isSpeckColour, canvas).pixels, 0) << "the speck is still in the cut-out";
    // What is left of the cut-out starts far nearer the object than it did.
    const Found after = find(edited, isObjectColour, canvas);
    const Found groundLeft = find(edited, isGroundColour, canvas);
    ASSERT_GT(groundLeft.pixels, 0) << "no ground left around the object";
    EXPECT_GT(groundLeft.box.left() - after.box.left(), ground.box.left() - object.box.left() + 40)
        << "the cut-out's left edge did not change";
    EXPECT_NEAR(after.pixels, object.pixels, object.pixels / 20);
    // Where the picture now ends at the object's edge, its smoothed border
    // may reach one screen pixel further.
    EXPECT_NEAR(after.box.left(), object.box.left(), 1) << "the object moved on the composition";
    EXPECT_NEAR(after.box.right(), object.box.right(), 1) << "the object moved on the composition";
    EXPECT_NEAR(after.box.top(), object.box.top(), 1) << "the object moved on the composition";
    EXPECT_NEAR(after.box.bottom(), object.box.bottom(), 1) << "the object moved on the composition";

    ASSERT_TRUE(focusWindow(windowId));
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    const bool finished = waitForEnd(tessaly);
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(finished) << "the program did not close";
    EXPECT_EQ(tessaly.exitCode(), 0) << reader.all().toStdString();
}
