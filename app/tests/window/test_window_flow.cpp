// The whole program in a real window (run under xvfb-run): started on a
// photograph the test draws, "Erase" chosen with its key, a real drag across
// the ground, "Finish", a text added, and the composition saved as PNG
// through the program's prompt. The saved picture holds the cut-out and the
// text; a screenshot of the screen, kept in the build folder, shows the
// title, the dark theme, the tool palette and the cut-out on the canvas.

#include "WindowPhotograph.h"

#include "ProgramRun.h"
#include "testing/Screen.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(WindowFlow, EraseFinishTextAndSaveInARealWindow)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    ProgramRun program;
    useRealWindow(program);
    const WindowArtefacts files("window_flow");
    const QString& photoPath = files.photo;
    const QString& savedPath = files.saved;
    const QString& shotPath = files.shot;
    ASSERT_TRUE(photograph().save(photoPath));
    program.environment().insert("TESSALY_TEST_REPORT", "1");
    program.environment().insert("TESSALY_TEST_SAVE_AS", savedPath);

    QProcess tessaly;
    tessaly.setProcessEnvironment(program.environment());
    tessaly.start(QStringLiteral(TESSALY_EXECUTABLE), {photoPath});
    ASSERT_TRUE(waitForStarted(tessaly));
    StderrReader reader(tessaly);

    const QString windowId = waitForMainWindow(tessaly);
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly, reader.all());

    // The photograph is analysed on the masking tab.
    QRegularExpressionMatch idle = reader.waitFor(idleOnPhotograph);
    ASSERT_TRUE(idle.hasMatch()) << reader.all().toStdString();
    xdotool({"windowactivate", "--sync", windowId});
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    // The layout may still have moved the canvas: the last report, once the
    // screen is still. Then drags across the ground: rows above and below the
    // object, then columns beside it.
    idle = chooseEraseWhenStill(reader, windowId);
    ASSERT_TRUE(idle.hasMatch()) << "the screen never came to rest, or the E key changed nothing";
    auto drag = [&](QPointF from, QPointF to) { return dragOnPhoto(reader, idle, from, to); };
    for (int y : {12, 40, 68, 250, 280})
        ASSERT_TRUE(drag(QPointF(2, y), QPointF(398, y))) << reader.all().toStdString();
    for (int x : {12, 40, 68, 96, 304, 332, 360, 388})
        ASSERT_TRUE(drag(QPointF(x, 80), QPointF(x, 245))) << reader.all().toStdString();

    // "Finish": the cut-out goes onto the composition.
    xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(reader.waitFor(R"(idle tab=8 photo=0)").hasMatch()) << reader.all().toStdString();
    const QImage composed = settledScreen(importScreen);
    ASSERT_FALSE(composed.isNull()) << "the composition never came to rest";
    EXPECT_EQ(xdotool({"getwindowname", windowId}).output, QString::fromUtf8("Tessaly\u2122"));

    // A text, typed over the new item's words; a click on the surround ends
    // the editing (while it lasts, keys belong to the text). Then the screenshot.
    xdotool({"key", "--clearmodifiers", "ctrl+shift+t"});
    const QImage withText = settledScreen(importScreen, composed);
    ASSERT_FALSE(withText.isNull()) << "no text appeared";
    xdotool({"type", "--delay", "60", "Hello"});
    const QImage typed = settledScreen(importScreen, withText);
    ASSERT_FALSE(typed.isNull()) << "the typing changed nothing";
    xdotool({"mousemove", "--window", windowId, "300", "110"});
    xdotool({"click", "1"});
    const QImage screen = settledScreen(importScreen, typed);
    ASSERT_FALSE(screen.isNull()) << "the click changed nothing";
    ASSERT_TRUE(screen.save(shotPath)) << "no screenshot";

    // Save: the prompt answers with the test's file name.
    xdotool({"key", "--clearmodifiers", "ctrl+s"});
    ASSERT_TRUE(reader.waitFor(": " + QRegularExpression::escape(savedPath) + "\n").hasMatch())
        << reader.all().toStdString();
    // The picture is written under another name and renamed when whole.
    waitForSavedPicture(tessaly, reader, savedPath);
    const QImage saved(savedPath);
    ASSERT_FALSE(saved.isNull()) << "nothing saved; " << reader.all().toStdString();
    EXPECT_EQ(saved.size(), QSize(400, 300));
    int objectPixels = 0;
    int darkPixels = 0;
    for (int y = 0; y < saved.height(); ++y)
        for (int x = 0; x < saved.width(); ++x) {
            const QRgb c = saved.pixel(x, y);
            if (isObjectColour(c)) ++objectPixels;
            if (qGray(c) < 40 && !isObjectColour(c)) ++darkPixels;
        }
    EXPECT_GT(objectPixels, 2000) << "the cut-out is not in the saved picture";
    EXPECT_GT(darkPixels, 20) << "the text is not in the saved picture";

    // The screenshot: the dark theme around the canvas, and the object's colour on it.
    int objectOnScreen = 0;
    int darkOnScreen = 0;
    for (int y = 0; y < screen.height(); y += 4)
        for (int x = 0; x < screen.width(); x += 4) {
            const QRgb c = screen.pixel(x, y);
            if (isObjectColour(c)) ++objectOnScreen;
            if (qGray(c) < 80) ++darkOnScreen;
        }
    EXPECT_GT(objectOnScreen, 100) << "the cut-out is not on the canvas";
    EXPECT_GT(darkOnScreen, screen.width() * screen.height() / 16 / 4) << "the theme is not dark";

    // The quit key reaches the window once the save's wait is over (a
    // progress dialog that showed and went leaves the keyboard nowhere
    // without a window manager).
    ASSERT_TRUE(reader.waitFor(saveWaitOver).hasMatch()) << reader.all().toStdString();
    ASSERT_TRUE(focusWindow(windowId));
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    const bool finished = waitForEnd(tessaly);
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(finished) << "the program did not close";
    EXPECT_EQ(tessaly.exitCode(), 0) << reader.all().toStdString();
}
