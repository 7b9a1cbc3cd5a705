// A quit while the photograph of the command line is still being decoded, by
// the quit key in "Opening ..." or by the main window's close button: the
// program ends within three seconds (beyond what a quit takes when nothing is
// decoded), whether the decoder hears the stop (a progressive JPEG of 150
// megapixels) or not (a GIF of 100 megapixels, whose decoder clears its
// picture first; an icon holding a PNG of 144, which Qt's icon reader
// decodes from memory to its end, so that the program ends without waiting
// for it). The close button was dropped while the dialog showed.

#include "WindowRun.h"

#include "ProgramRun.h"
#include "testing/LargePictures.h"
#include "testing/OversizedPictures.h"
#include "testing/WaitUntil.h"
#include "testing/Xdotool.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

enum class Quit { Key, CloseButton };

// Starts the program on the picture and quits it once "Opening ..." shows;
// the milliseconds from the quit to the program's end, -1 when it did not
// end within the time given (it is then killed).
double quitWhileDecoding(ProgramRun& program, const QString& picture, Quit quit, int allowedMs)
{
    QProcess tessaly;
    tessaly.setProcessEnvironment(program.environment());
    tessaly.start(QStringLiteral(TESSALY_EXECUTABLE), picture.isEmpty() ? QStringList() : QStringList{picture});
    if (!waitForStarted(tessaly)) return -1;
    QString main = waitForMainWindow(tessaly);
    EXPECT_FALSE(main.isEmpty()) << whyNoWindow(tessaly, QString::fromUtf8(tessaly.readAllStandardError()));
    // The progress dialog: the one other window the program shows meanwhile.
    // The main window is the one with the product's name as its title (the
    // dialog's is the program's name, which the first search may have found).
    QString progress = picture.isEmpty() ? main : QString();
    const QStringList search{"search", "--all", "--onlyvisible", "--pid", QString::number(tessaly.processId())};
    if (progress.isEmpty() && !main.isEmpty())
        waitUntil(
            [&] {
                if (tessaly.state() == QProcess::NotRunning) return true;
                const QStringList shown = xdotool(search).output.split('\n', Qt::SkipEmptyParts);
                if (shown.size() < 2) return false;
                for (const QString& id : shown) {
                    if (xdotool({"getwindowname", id}).output == QString::fromUtf8("Tessaly\u2122"))
                        main = id;
                    else
                        progress = id;
                }
                return !progress.isEmpty() && progress != main;
            },
            "the decode's progress dialog to show");
    QElapsedTimer sinceQuit;
    if (!main.isEmpty() && !progress.isEmpty()) {
        if (quit == Quit::Key) {
            xdotool({"windowfocus", "--sync", progress});
            sinceQuit.start();
            xdotool({"key", "--clearmodifiers", "ctrl+q"});
        } else {
            sinceQuit.start();
            const ToolRun sent = runTool("/usr/bin/python3", {QStringLiteral(TESSALY_WM_CLOSE), main});
            EXPECT_TRUE(sent) << "the close request was not sent: " << sent.errors.toStdString();
        }
    }
    const bool ended = sinceQuit.isValid() &&
                       (tessaly.state() == QProcess::NotRunning || waitGuarded([&](int timeoutMs) {
                            return tessaly.waitForFinished(std::min(timeoutMs, allowedMs - int(sinceQuit.elapsed())));
                        }));
    const double took = ended ? double(sinceQuit.elapsed()) : -1;
    if (!ended && tessaly.state() != QProcess::NotRunning) {
        // What the program was doing instead of ending.
        QString shown;
        for (const QString& id : xdotool(search).output.split('\n', Qt::SkipEmptyParts))
            shown += id + " \"" + xdotool({"getwindowname", id}).output + "\" ";
        ADD_FAILURE() << "main " << main.toStdString() << ", progress " << progress.toStdString() << ", shown "
                      << shown.toStdString() << "\n"
                      << whyNoWindow(tessaly, QString::fromUtf8(tessaly.readAllStandardError()));
        tessaly.kill();
        tessaly.waitForFinished();
    }
    EXPECT_EQ(tessaly.exitStatus(), QProcess::NormalExit);
    if (ended) {
        EXPECT_EQ(tessaly.exitCode(), 0) << tessaly.readAllStandardError().toStdString();
    }
    return took;
}

}  // namespace

TEST(WindowDecodeQuit, AQuitDuringADecodeEndsTheProgramWithinThreeSeconds)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    ProgramRun program;
    useRealWindow(program);
    // A decode that is through holds its picture until it is given up: the
    // quit always finds the decode running (or its decoder still at work),
    // never a photograph that has just opened.
    program.environment().insert("TESSALY_TEST_HOLD_DECODED", "1");
    // What a quit takes here when nothing is decoded: the machine's and the
    // build's part of it.
    const double idle = quitWhileDecoding(program, QString(), Quit::Key, 60000);
    ASSERT_GE(idle, 0) << "the program did not end at the quit key";
    QStringList files;
    for (const largepictures::Kind kind : {largepictures::Kind::ProgressiveJpeg, largepictures::Kind::Gif}) {
        for (const largepictures::Picture& p : largepictures::all())
            if (p.kind == kind) files << largepictures::file(p);
    }
    QTemporaryDir folder;
    files << folder.filePath(QStringLiteral("held.ico"));
    QFile icon(files.last());
    ASSERT_TRUE(icon.open(QIODevice::WriteOnly));
    icon.write(largepictures::icon(oversized::zeroPng(12000, 12000)));
    icon.close();
    for (const QString& file : std::as_const(files)) {
        ASSERT_FALSE(file.isEmpty()) << "could not make a picture";
        const std::string name = QFileInfo(file).fileName().toStdString();
        for (const Quit quit : {Quit::Key, Quit::CloseButton}) {
            SCOPED_TRACE(name + (quit == Quit::Key ? ", quit key" : ", close button"));
            const int allowed = 3000 + int(idle);
            const QStringList logs = program.files(program.logFolder(), "*.txt");
            const double took = quitWhileDecoding(program, file, quit, allowed);
            // Whether the program ended without waiting for a decode it could not stop.
            bool leftBehind = false;
            for (const QString& log : program.files(program.logFolder(), "*.txt"))
                leftBehind |= !logs.contains(log) && ProgramRun::readAll(program.logFolder() + "/" + log)
                                                         .contains(QStringLiteral("Ending without waiting for"));
            std::printf("%s, %s: the program ended %.0f ms after the quit%s (a quit with nothing decoded: %.0f ms)\n",
                        name.c_str(), quit == Quit::Key ? "quit key" : "close button", took,
                        leftBehind ? ", without waiting for a decode" : "", idle);
            EXPECT_GE(took, 0) << "the program did not end within " << allowed << " ms";
        }
    }
}
