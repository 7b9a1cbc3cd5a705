// Windows raised over a save's wait in a real window (under xvfb-run): a
// dropped web address whose fetch fails while the composition is saved puts
// its box over the save's progress, and one whose large picture arrives then
// puts the progress of its set-up there. The box takes its key and the set-up
// its Escape. (That the save's progress goes as soon as the save is through,
// under a box not answered yet, is shown offscreen:
// test_wait_raised_windows.cpp.) The save's wait took every
// key and click meant for another window than its own progress: the box was
// deaf, the set-up could not be cancelled, and the save's wait, whose loop
// theirs ran inside, stayed on the screen until the program was killed.

#include "ReportingProgram.h"

#include "LocalHttpServer.h"
#include "ProgramRun.h"
#include "testing/LargePictures.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class WaitsWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
        ASSERT_TRUE(m_server.listening());
        reportingInRealWindow(m_run, saved(), QString(), false);
        m_run.environment().insert("TESSALY_TEST_REAL_BOXES", "1");
        m_run.environment().insert("TESSALY_TEST_STDIN", "1");
    }

    QString saved() const { return m_folder.filePath(QStringLiteral("picture.png")); }

    // Drops the address on the main window; its fetch is held by the server.
    void dropAddress(ReportingProgram& program, const QByteArray& path)
    {
        m_server.route(path, LocalHttpServer::Reply::heldBack());
        XdndDrop drop(middleOf(program.window()), QList<QUrl>{m_server.url(QString::fromLatin1(path))});
        ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
        ASSERT_TRUE(waitUntil([&] { return m_server.requests().contains(path); }, "the program to ask for the address"))
            << program.all().toStdString();
    }

    // Ctrl+S in the main window: the save's progress shows, its work held;
    // the progress's window.
    QString startSave(ReportingProgram& program)
    {
        program.key(QStringLiteral("ctrl+s"));
        const QRegularExpressionMatch shown = program.waitFor(
            QStringLiteral(R"(progress shown at \d+ window=(\d+) label=Saving picture\.png)"));
        EXPECT_TRUE(shown.hasMatch()) << program.all().toStdString();
        return shown.captured(1);
    }

    // The key pressed in the window, and whether the program wrote the line
    // that says it was heard rather than that the save's wait held it back.
    bool keyHeard(ReportingProgram& program, const QString& key, const QString& window, const QString& heard)
    {
        program.key(key, window);
        const QRegularExpressionMatch match = program.waitFor(heard + QStringLiteral("|input held back key window=") +
                                                              window);
        EXPECT_TRUE(match.hasMatch()) << program.all().toStdString();
        const bool heldBack = match.captured(0).startsWith(QStringLiteral("input held back"));
        EXPECT_FALSE(heldBack) << key.toStdString() << " in the raised window was held back by the save's wait:\n"
                               << program.all().toStdString();
        return match.hasMatch() && !heldBack;
    }

    // Ctrl+Q: the process ends normally.
    void quits(ReportingProgram& program)
    {
        program.key(QStringLiteral("ctrl+q"));
        ASSERT_TRUE(waitUntil([&] { return program.process().state() == QProcess::NotRunning; },
                              "the program to end after the quit"))
            << program.all().toStdString();
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0) << program.all().toStdString();
    }

    ProgramRun m_run;
    QTemporaryDir m_folder;
    LocalHttpServer m_server;
};

}  // namespace

// A fetch that fails during a save: its box comes over the save's progress
// and takes Return; the save then goes through, its file whole.
TEST_F(WaitsWindow, ABoxRaisedOverASaveTakesItsKey)
{
    m_run.environment().insert("TESSALY_TEST_HOLD_SAVE", "1");
    ReportingProgram program(m_run);
    ASSERT_TRUE(program.start({})) << whyNoWindow(program.process(), program.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";
    ASSERT_NO_FATAL_FAILURE(dropAddress(program, "/missing.png"));
    ASSERT_FALSE(startSave(program).isEmpty());

    m_server.release("/missing.png", LocalHttpServer::Reply::withStatus(404, "Not Found", "text/html", "gone"));
    const QRegularExpressionMatch box = program.waitFor(
        QStringLiteral(R"(dialog shown class=QMessageBox title=Image dropped window=(\d+))"));
    ASSERT_TRUE(box.hasMatch()) << program.all().toStdString();
    ASSERT_TRUE(keyHeard(program, QStringLiteral("Return"), box.captured(1),
                         QStringLiteral("dialog hidden class=QMessageBox title=Image dropped")));

    program.process().write("release save\n");
    ASSERT_TRUE(program.waitFor(QStringLiteral(R"(wait over at \d+)")).hasMatch()) << program.all().toStdString();
    QImageReader file(saved());
    EXPECT_TRUE(file.canRead() && !file.read().isNull()) << "no whole picture was saved";
    ASSERT_NO_FATAL_FAILURE(quits(program));
}

// A large picture fetched during a save: the progress of its set-up comes
// over the save's, and takes its Escape; Escape in the save's progress then
// gives the save up.
TEST_F(WaitsWindow, TheProgressOfASetUpRaisedOverASaveTakesItsEscape)
{
    m_run.environment().insert("TESSALY_TEST_HOLD_WORK", "1");
    const QString file = largepictures::file(
        largepictures::sized(largepictures::Kind::BaselineJpeg, QSize(8000, 6000)));
    ASSERT_FALSE(file.isEmpty()) << "the picture could not be made in " TESSALY_TEST_DATA_DIR;
    QFile picture(file);
    ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
    const QByteArray bytes = picture.readAll();

    ReportingProgram program(m_run);
    ASSERT_TRUE(program.start({})) << whyNoWindow(program.process(), program.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";
    ASSERT_NO_FATAL_FAILURE(dropAddress(program, "/large.jpg"));
    const QString save = startSave(program);
    ASSERT_FALSE(save.isEmpty());

    m_server.release("/large.jpg", LocalHttpServer::Reply::ok("image/jpeg", bytes));
    const QRegularExpressionMatch setUp = program.waitFor(
        QStringLiteral(R"(progress shown at \d+ window=(\d+) label=Preparing large\.jpg)"));
    ASSERT_TRUE(setUp.hasMatch()) << program.all().toStdString();
    ASSERT_TRUE(keyHeard(program, QStringLiteral("Escape"), setUp.captured(1),
                         QStringLiteral(R"(progress hidden at \d+ label=Preparing large\.jpg)")));
    ASSERT_TRUE(program.waitFor(QStringLiteral(R"(wait over at \d+)")).hasMatch()) << program.all().toStdString();

    ASSERT_TRUE(keyHeard(program, QStringLiteral("Escape"), save,
                         QStringLiteral(R"(progress hidden at \d+ label=Saving picture\.png)")));
    ASSERT_TRUE(program.waitFor(QStringLiteral(R"(wait over at \d+)")).hasMatch()) << program.all().toStdString();
    EXPECT_FALSE(QFile::exists(saved())) << "the save given up wrote its file";
    EXPECT_FALSE(program.all().contains(QStringLiteral("photo=1"))) << "the set-up given up opened the picture";
    ASSERT_NO_FATAL_FAILURE(quits(program));
}

// A save over the file that already holds the composition as it stands,
// stopped by the quit key in a box raised over it, loses nothing: the program
// ends without a question, the file as it was.
TEST_F(WaitsWindow, AQuitThatStopsASaveOfWhatTheFileHoldsAsksNothing)
{
    m_run.environment().insert("TESSALY_TEST_HOLD_SAVE", "1");
    ReportingProgram program(m_run);
    ASSERT_TRUE(program.start({})) << whyNoWindow(program.process(), program.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";
    ASSERT_FALSE(startSave(program).isEmpty());
    program.process().write("release one save\n");
    ASSERT_TRUE(program.waitFor(QStringLiteral(R"(wait over at \d+)")).hasMatch()) << program.all().toStdString();
    QFile file(saved());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the first save wrote no file";
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_FALSE(QImage::fromData(before).isNull()) << "no whole picture was saved";

    // Nothing changed since: the same save again, held, and a box over it.
    ASSERT_NO_FATAL_FAILURE(dropAddress(program, "/missing.png"));
    ASSERT_FALSE(startSave(program).isEmpty());
    m_server.release("/missing.png", LocalHttpServer::Reply::withStatus(404, "Not Found", "text/html", "gone"));
    const QRegularExpressionMatch box = program.waitFor(
        QStringLiteral(R"(dialog shown class=QMessageBox title=Image dropped window=(\d+))"));
    ASSERT_TRUE(box.hasMatch()) << program.all().toStdString();
    program.key(QStringLiteral("ctrl+q"), box.captured(1));
    const QRegularExpressionMatch question = program.waitFor(
        QStringLiteral(R"(dialog shown class=QMessageBox title=Unsaved changes)"));
    EXPECT_FALSE(question.hasMatch()) << "the quit asked about a save that would have written what the file holds:\n"
                                      << program.all().toStdString();
    if (question.hasMatch()) return;
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.all().toStdString();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before) << "the stopped save changed the file";
}
