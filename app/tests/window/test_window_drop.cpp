// Pictures dropped on the whole program in a real window (run under
// xvfb-run), through the X server's drag-and-drop protocol as a file
// manager's drag delivers them: a list of hundreds of links to one camera's
// photograph of 6000 x 6000 pixels opens that photograph whole, and a file
// claiming just over the program's 160 megapixels is refused with the box.
// A quit while a dropped address is still being fetched ends the program. A
// dropped text that names no picture is answered at once; the box saying so
// comes after.

#include "WindowRun.h"

#include "LocalHttpServer.h"
#include "ProgramRun.h"
#include "WindowPhotograph.h"
#include "testing/ClaimingJpeg.h"
#include "testing/Screen.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

// The program started in a real window, as a user starts it, with its
// screen at rest.
struct ProgramInWindow {
    ProgramRun program;
    QProcess tessaly;
    StderrReader reader{tessaly};
    QString windowId;
    QImage screen;  // once at rest

    ProgramInWindow() { useRealWindow(program); }
    ::testing::AssertionResult start()
    {
        windowId = startInWindow(tessaly, program.environment(), {});
        if (windowId.isEmpty()) return ::testing::AssertionFailure() << whyNoWindow(tessaly, reader.all());
        screen = settledScreen(importScreen);
        if (screen.isNull()) return ::testing::AssertionFailure() << "the screen never came to rest";
        return ::testing::AssertionSuccess();
    }
};

}  // namespace

TEST(WindowDrop, ACameraPhotographDroppedAsHundredsOfLinksOpensWhole)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    ProgramRun program;
    useRealWindow(program);
    const WindowArtefacts files("window_drop");
    QTemporaryDir folder;
    // A photograph of a camera's size: a dark blue ground with a large orange block.
    const QString camera = folder.filePath("camera.jpg");
    {
        QImage image(6000, 6000, QImage::Format_RGB32);
        image.fill(QColor(30, 40, 110));
        QPainter(&image).fillRect(1500, 1500, 3000, 3000, QColor(240, 140, 20));
        ASSERT_TRUE(image.save(camera, "JPEG"));
    }
    const QString huge = folder.filePath("huge.jpg");
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jpegClaiming(16000, 10001));  // 160,016,000 pixels
    }
    // Boxes are written to standard error and answered (nothing is saved here).
    reportOnStderr(program, folder.filePath("never-saved.png"));

    QProcess tessaly;
    StderrReader reader(tessaly);
    const QString windowId = startInWindow(tessaly, program.environment(), {});
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly, reader.all());
    const QImage empty = settledScreen(importScreen);
    ASSERT_FALSE(empty.isNull()) << "the screen never came to rest";

    QList<QUrl> links;
    for (int i = 0; i < 300; ++i) {
        QUrl url = QUrl::fromLocalFile(camera);
        url.setFragment(QString::number(i));
        links << url;
    }
    const QPoint middle = middleOf(windowId);
    XdndDrop drop(middle, links);
    ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
    // Opened and analysed on the masking tab.
    ASSERT_TRUE(reader.waitFor(R"(idle tab=2 photo=1)", 300000).hasMatch()) << reader.all().toStdString();
    const QImage shown = settledScreen(importScreen, empty);
    ASSERT_FALSE(shown.isNull()) << "the photograph never came to rest on the screen";
    ASSERT_TRUE(shown.save(files.shot));
    int orange = 0;
    for (int y = 0; y < shown.height(); y += 4)
        for (int x = 0; x < shown.width(); x += 4) {
            const QRgb c = shown.pixel(x, y);
            orange += qRed(c) > 200 && qAbs(qGreen(c) - 140) < 40 && qBlue(c) < 80;
        }
    EXPECT_GT(orange, 1000) << "the photograph is not on the canvas";

    XdndDrop hugeDrop(middle, huge);
    ASSERT_TRUE(hugeDrop.accepted()) << hugeDrop.said().toStdString();
    EXPECT_TRUE(reader.waitFor("Image dropped: Image could not be opened").hasMatch()) << reader.all().toStdString();

    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    const bool finished = waitForEnd(tessaly);
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(finished) << "the program did not close";
    EXPECT_EQ(tessaly.exitCode(), 0) << reader.all().toStdString();

    // The log names the photograph's full size and why the other was refused.
    QString log;
    for (const QString& name : program.files(program.logFolder(), "*.txt"))
        log += ProgramRun::readAll(program.logFolder() + "/" + name);
    EXPECT_TRUE(log.contains("(width, height) = (6000, 6000)")) << log.toStdString();
    EXPECT_TRUE(log.contains("has 16000 x 10001 pixels, more than the 160 megapixels")) << log.toStdString();
}

// A picture whose server sends one byte a second is being fetched when the
// user quits: the fetch is given up, no box comes after the quit, and the
// program ends. (Left alone, the fetch would take two minutes and end with
// the box "Image could not be opened", which nobody answers here.)
TEST(WindowDrop, AQuitDuringADownloadEndsTheProgram)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    server.route("/drip.png", LocalHttpServer::Reply::trickle("image/png", QByteArray(100000, 'x'), 1000));
    ProgramInWindow run;
    ASSERT_TRUE(run.start());
    ProgramRun& program = run.program;
    QProcess& tessaly = run.tessaly;
    StderrReader& reader = run.reader;
    const QString windowId = run.windowId;

    XdndDrop drop(middleOf(windowId), QList<QUrl>{server.url("/drip.png")});
    ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
    // The server has the request, and the program shows its progress beside
    // the main window.
    ASSERT_TRUE(waitUntil([&] { return server.requests().contains("/drip.png"); }));
    const QStringList visible{"search", "--onlyvisible", "--pid", QString::number(tessaly.processId())};
    ASSERT_TRUE(waitUntil([&] { return xdotool(visible).output.split('\n').size() >= 2; })) << "no progress shown";

    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    // A quit ends in a second or two; the fetch alone would hold the program
    // for two minutes, and its box for ever.
    const bool ended = waitUntil([&] { return tessaly.state() == QProcess::NotRunning; }, 60000);
    QString windowsLeft;
    if (!ended)
        for (const QString& id : xdotool(visible).output.split('\n'))
            windowsLeft += "\"" + xdotool({"getwindowname", id}).output + "\" ";
    if (!ended) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(ended) << "the program still ran a minute after the quit, with the windows "
                       << windowsLeft.toStdString() << "\n"
                       << reader.all().toStdString();
    EXPECT_EQ(tessaly.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessaly.exitCode(), 0) << reader.all().toStdString();
    QString log;
    for (const QString& name : program.files(program.logFolder(), "*.txt"))
        log += ProgramRun::readAll(program.logFolder() + "/" + name);
    EXPECT_TRUE(log.contains("Exiting")) << log.toStdString();
    EXPECT_FALSE(log.contains("NetworkImageGetter")) << log.toStdString();
}

// A text is dragged from another program (as a browser's selection is) and
// names no picture. The program answers the drop at once, so that the
// dragging program goes on, and says "Image could not be opened" after it; the
// box is on the screen until the user closes it. (Opened inside the drop's
// handler, the box would hold the dragging program until it was closed.)
TEST(WindowDrop, TheBoxOfADropThatBroughtNothingComesAfterTheDropIsAnswered)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    const WindowArtefacts files("window_drop_text");
    ProgramInWindow run;
    ASSERT_TRUE(run.start());
    const QString windowId = run.windowId;

    XdndDrop drop(middleOf(windowId), XdndDrop::Text{"no picture here\r\n"});
    ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
    const QStringList box{"search", "--onlyvisible", "--name", "^Image dropped$"};
    QString boxId;
    ASSERT_TRUE(waitUntil([&] {
        boxId = xdotool(box).output.section('\n', 0, 0);
        return !boxId.isEmpty();
    })) << "no box after the drop";
    // The box is drawn on the screen, over the window.
    const QImage shown = settledScreen(importScreen, run.screen);
    ASSERT_FALSE(shown.isNull()) << "the screen never came to rest with the box";
    ASSERT_TRUE(shown.save(files.shot));
    // Its OK button closes it, and the program quits as usual.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", boxId}));
    xdotool({"key", "--clearmodifiers", "Return"});
    ASSERT_TRUE(waitUntil([&] { return xdotool(box).output.isEmpty(); })) << "the box stayed open";
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    const bool ended = waitForEnd(run.tessaly);
    if (!ended) run.tessaly.kill(), run.tessaly.waitForFinished();
    ASSERT_TRUE(ended) << run.reader.all().toStdString();
    EXPECT_EQ(run.tessaly.exitCode(), 0) << run.reader.all().toStdString();
}
