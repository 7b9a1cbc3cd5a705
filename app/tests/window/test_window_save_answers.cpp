// "Save" answered to the cut-out question in the whole program on a real X
// server (run under xvfb-run), with the program's own message boxes answered
// by keys, real strokes of the mouse and a real drop from another program:
// - Ctrl+N with a marked photograph: "Cancel" leaves the photograph and its
//   marks as they were; "Save" puts the cut-out into the composition, and the
//   question about the composition that follows can still keep it.
// - A photograph dropped over a marked one, "Save": the new photograph's
//   strokes are undone and redone with the Undo button and Ctrl+Z / Ctrl+Y.

#include "WindowRun.h"

#include "ProgramRun.h"
#include "testing/Screen.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {

const QRgb kGround = qRgb(214, 206, 176);
const QRgb kObject = qRgb(45, 35, 150);
const QRgb kSecondGround = qRgb(60, 160, 70);

bool near(QRgb a, QRgb b, int tolerance = 30)
{
    return qAbs(qRed(a) - qRed(b)) < tolerance && qAbs(qGreen(a) - qGreen(b)) < tolerance &&
           qAbs(qBlue(a) - qBlue(b)) < tolerance;
}

// A blue object on a plain light ground.
QImage firstPhotograph()
{
    QImage image(400, 300, QImage::Format_RGB32);
    image.fill(kGround);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(kObject));
    painter.drawEllipse(QRect(120, 90, 160, 150));
    return image;
}

// A yellow block on a green ground, of another size.
QImage secondPhotograph()
{
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(kSecondGround);
    QPainter(&image).fillRect(QRect(100, 70, 120, 100), QColor(230, 200, 20));
    return image;
}

int pixelsNear(const QImage& screen, QRgb colour)
{
    int count = 0;
    for (int y = 0; y < screen.height(); y += 2)
        for (int x = 0; x < screen.width(); x += 2) count += near(screen.pixel(x, y), colour, 20) ? 1 : 0;
    return count;
}

}  // namespace

class WindowSaveAnswers : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
        useRealWindow(program);
        // The program's own message boxes: no answering prompt is installed.
        program.environment().insert("TESSALY_TEST_REPORT", "1");
        tessaly.setProcessEnvironment(program.environment());
    }

    void TearDown() override
    {
        if (tessaly.state() == QProcess::NotRunning) return;
        tessaly.kill();
        tessaly.waitForFinished();
    }

    // Starts the program on the photograph and waits until it is analysed on
    // the masking tab and the screen is still.
    ::testing::AssertionResult start(const QString& photo)
    {
        tessaly.start(QStringLiteral(TESSALY_EXECUTABLE), {photo});
        if (!waitForStarted(tessaly)) return ::testing::AssertionFailure() << "the program did not start";
        reader = std::make_unique<StderrReader>(tessaly);
        windowId = waitForMainWindow(tessaly);
        if (windowId.isEmpty()) return ::testing::AssertionFailure() << whyNoWindow(tessaly, reader->all());
        if (!reader->waitFor(kIdleOnPhoto).hasMatch())
            return ::testing::AssertionFailure() << reader->all().toStdString();
        // No window manager under xvfb: the keyboard focus is given directly.
        if (!xdotool({"windowfocus", "--sync", windowId})) return ::testing::AssertionFailure() << "no focus";
        return settle(QImage());
    }

    // Waits for the screen to change from before (unless null) and come to
    // rest; then takes where the photograph is from the last idle report.
    ::testing::AssertionResult settle(const QImage& before)
    {
        screen = settledScreen(importScreen, before);
        if (screen.isNull()) return ::testing::AssertionFailure() << "the screen never came to rest";
        const QRegularExpressionMatch idle = reader->last(kIdleOnPhoto);
        if (idle.hasMatch()) photo.emplace(idle);
        return ::testing::AssertionSuccess();
    }

    // A Flood Erase stroke across the ground along the top of the
    // photograph; true once the engine has done it. The pointer leaves the
    // window then, so that the canvas shows no brush.
    bool floodEraseAlongTheTop(double width)
    {
        xdotool({"key", "--clearmodifiers", "f"});
        dragOnPhoto(*photo, QPointF(4, 16), QPointF(width - 4, 16));
        xdotool({"mousemove", "--sync", "2", "2"});
        return reader->waitFor(QStringLiteral("idle tab=2 photo=1")).hasMatch();
    }

    // What the screen shows at a point of the photograph.
    QRgb shownAt(const QPointF& p) const { return screen.pixel(photo->at(p)); }

    // Presses keys in the main window; the window has the keyboard again
    // after a question went.
    void press(const QString& keys)
    {
        xdotool({"windowfocus", "--sync", windowId});
        xdotool({"key", "--clearmodifiers", keys});
    }

    // Closes with Ctrl+Q, answering "Discard" when asked about unsaved
    // changes; whether the program ended well.
    ::testing::AssertionResult quitDiscarding()
    {
        press(QStringLiteral("ctrl+q"));
        // The program ends at once when it has nothing unsaved to ask about.
        const QString question = waitForQuestion(tessaly, QStringLiteral("Unsaved changes"));
        // Save has the focus; Discard is the next button.
        if (!question.isEmpty() && !answerQuestion(tessaly, question, {"Tab", "space"}))
            return ::testing::AssertionFailure() << "the unsaved-changes question stayed";
        if (!waitForEnd(tessaly)) return ::testing::AssertionFailure() << "the program did not close";
        if (tessaly.exitCode() != 0) return ::testing::AssertionFailure() << reader->all().toStdString();
        return ::testing::AssertionSuccess();
    }

    ProgramRun program;
    QProcess tessaly;
    std::unique_ptr<StderrReader> reader;
    QString windowId;
    QImage screen;
    std::optional<PhotoOnScreen> photo;
};

TEST_F(WindowSaveAnswers, CtrlNAndSaveKeepTheMarkedCutoutAndCancelKeepsEverything)
{
    const WindowArtefacts files("window_save_new_composition");
    ASSERT_TRUE(firstPhotograph().save(files.photo));
    ASSERT_TRUE(start(files.photo));
    const QPointF ground(200, 40);
    ASSERT_TRUE(near(shownAt(ground), kGround)) << "the photograph is not on the screen";
    ASSERT_TRUE(floodEraseAlongTheTop(400)) << reader->all().toStdString();
    ASSERT_TRUE(settle(screen));
    ASSERT_FALSE(near(shownAt(ground), kGround)) << "the stroke marked nothing";
    const QImage marked = screen;
    const QRect photoOnScreen(photo->at(QPointF(0, 0)), photo->at(QPointF(400, 300)));

    // Ctrl+N, "Cancel": the photograph and its marks stay as they were.
    press(QStringLiteral("ctrl+n"));
    const QString cancelled = waitForQuestion(tessaly, QStringLiteral("Closing cut-out"));
    ASSERT_FALSE(cancelled.isEmpty()) << "Ctrl+N asked nothing; " << reader->all().toStdString();
    ASSERT_TRUE(answerQuestion(tessaly, cancelled, {"Escape"}));
    ASSERT_TRUE(settle(QImage()));
    EXPECT_TRUE(screen.copy(photoOnScreen) == marked.copy(photoOnScreen)) << "Cancel changed the marked photograph";

    // Ctrl+N, "Save" (the default): the cut-out goes into the composition,
    // and the question about that composition follows. Its "Cancel" (the
    // default) keeps the composition with the saved cut-out.
    press(QStringLiteral("ctrl+n"));
    const QString saved = waitForQuestion(tessaly, QStringLiteral("Closing cut-out"));
    ASSERT_FALSE(saved.isEmpty()) << reader->all().toStdString();
    ASSERT_TRUE(answerQuestion(tessaly, saved, {"Return"}));
    const QString discardComposition = waitForQuestion(tessaly, QStringLiteral("New composition"));
    ASSERT_FALSE(discardComposition.isEmpty())
        << "no question before the composition with the saved cut-out was discarded; " << reader->all().toStdString();
    ASSERT_TRUE(answerQuestion(tessaly, discardComposition, {"Return"}));
    ASSERT_TRUE(reader->waitFor(QStringLiteral("idle tab=8 photo=0")).hasMatch()) << reader->all().toStdString();
    ASSERT_TRUE(settle(marked));
    ASSERT_TRUE(screen.save(files.shot));
    EXPECT_GT(pixelsNear(screen, kObject), 1000) << "the saved cut-out is not on the composition";
    EXPECT_LT(pixelsNear(screen, kGround), 100) << "the erased ground is on the composition";

    // Ctrl+N once more, "New composition" this time: now it goes.
    const QImage composed = screen;
    press(QStringLiteral("ctrl+n"));
    const QString startAfresh = waitForQuestion(tessaly, QStringLiteral("New composition"));
    ASSERT_FALSE(startAfresh.isEmpty()) << reader->all().toStdString();
    // "Cancel" has the focus; "New composition" is the button before it.
    ASSERT_TRUE(answerQuestion(tessaly, startAfresh, {"shift+Tab", "space"}));
    ASSERT_TRUE(settle(composed));
    EXPECT_LT(pixelsNear(screen, kObject), 50) << "the new composition still shows the cut-out";
    EXPECT_TRUE(quitDiscarding());
}

TEST_F(WindowSaveAnswers, StrokesOnAPhotographDroppedWithSaveCanBeUndoneAndRedone)
{
    const WindowArtefacts files("window_save_drop");
    const QString second = QString(files.photo).replace(QStringLiteral("_photo."), QStringLiteral("_dropped."));
    ASSERT_TRUE(firstPhotograph().save(files.photo));
    ASSERT_TRUE(secondPhotograph().save(second));
    ASSERT_TRUE(start(files.photo));
    ASSERT_TRUE(floodEraseAlongTheTop(400)) << reader->all().toStdString();
    ASSERT_TRUE(settle(screen));

    // The second photograph dropped onto the first; "Save" (the default)
    // finishes the first into the composition and opens the second.
    XdndDrop drop(photo->at(QPointF(200, 150)), second);
    const QString question = waitForQuestion(tessaly, QStringLiteral("Closing cut-out"));
    ASSERT_FALSE(question.isEmpty()) << "the drop asked nothing; " << reader->all().toStdString();
    ASSERT_TRUE(answerQuestion(tessaly, question, {"Return"}));
    ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
    const QImage before = screen;
    ASSERT_TRUE(waitUntil([&] {
        const QRegularExpressionMatch idle = reader->last(kIdleOnPhoto);
        return idle.hasMatch() && PhotoOnScreen(idle).zoom != photo->zoom;
    })) << "the dropped photograph was not opened; "
        << reader->all().toStdString();
    ASSERT_TRUE(settle(before));
    const QPointF ground(160, 40);
    ASSERT_TRUE(near(shownAt(ground), kSecondGround)) << "the dropped photograph is not on the screen";
    const QImage unmarked = screen;

    // A stroke on it, then undone with the Undo button, redone with Ctrl+Y,
    // undone again with Ctrl+Z: each shows on the photograph.
    ASSERT_TRUE(floodEraseAlongTheTop(320)) << reader->all().toStdString();
    ASSERT_TRUE(settle(unmarked));
    ASSERT_FALSE(near(shownAt(ground), kSecondGround)) << "the stroke marked nothing";
    const QImage marked = screen;
    const QRegularExpressionMatch undo = reader->last(R"(tessaly: undo=(\w+),?(\d*) enabled=(\d))");
    ASSERT_TRUE(undo.hasMatch()) << reader->all().toStdString();
    ASSERT_NE(undo.captured(1), QStringLiteral("hidden")) << "the Undo button is not shown";
    ASSERT_EQ(undo.captured(3), QStringLiteral("1")) << "the Undo button cannot be pressed";
    xdotool({"mousemove", "--sync", undo.captured(1), undo.captured(2)});
    xdotool({"click", "1"});
    ASSERT_TRUE(reader->waitFor(QStringLiteral("idle tab=2 photo=1")).hasMatch()) << reader->all().toStdString();
    ASSERT_TRUE(settle(marked));
    EXPECT_TRUE(near(shownAt(ground), kSecondGround)) << "the Undo button did not undo the stroke";

    for (const char* key : {"ctrl+y", "ctrl+z"}) {
        SCOPED_TRACE(key);
        const QImage shown = screen;
        press(QString::fromLatin1(key));
        ASSERT_TRUE(reader->waitFor(QStringLiteral("idle tab=2 photo=1")).hasMatch()) << reader->all().toStdString();
        ASSERT_TRUE(settle(shown));
        EXPECT_EQ(near(shownAt(ground), kSecondGround), key == std::string("ctrl+z"));
    }
    ASSERT_TRUE(screen.save(files.shot));
    EXPECT_TRUE(quitDiscarding());
}
