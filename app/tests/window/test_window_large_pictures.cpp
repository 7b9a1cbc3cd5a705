// Long work on a picture in a real window (under xvfb-run), where only a real
// X server shows what the user meets: the main window's close button during
// the decode of a backdrop, behind the canvas settings; Escape and Ctrl+Q in
// the progress of the work; and a large photograph dropped from another
// program over XDND. The work is held where it cannot hear its stop
// (TESSALY_TEST_HOLD_DECODER: a decoder inside its decode, as a large GIF's
// or icon's decoder is; TESSALY_TEST_HOLD_WORK: the set-up of a dropped
// picture before it begins), for the whole run: it never ends, so the
// progress always shows, Cancel always finds it, and a process that ends
// shows that nothing waited for it. The tests assert what happened (the
// window free again, nothing opened and no box, the process ended without
// waiting for the work, a file written whole or not at all), never how long
// it took: every way in and format is shown offscreen with the work blocked
// (test_blocked_work_given_up.cpp), and the stalls, the times from Cancel to
// a free window and from a quit to the process's end at the sizes of large
// photographs are measured by the benchmark bench_large_picture_table.

#include "ReportingProgram.h"

#include "ProgramRun.h"
#include "testing/LargePictures.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using Format = largepictures::Kind;

namespace {

// A quit ends the process within seconds on any machine; this bound is only
// what a test waits before it calls the process hung.
constexpr int kQuitBoundMs = 60000;

// The line the program's log has when it ended without waiting for decodes
// or work that could not be stopped.
QString leftBehind(int count)
{
    return QStringLiteral("Ending without waiting for %1 background job(s) that could not be stopped").arg(count);
}

// What the program wrote when it said a picture could not be opened.
bool saidNotOpened(const QString& text)
{
    return text.contains(QStringLiteral("could not open")) || text.contains(QStringLiteral("could not be opened"));
}

class LargePicturesWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
        reportingInRealWindow(m_run, m_folder.filePath("never-saved.png"), QString(), true);
    }

    // A small picture of the format, written for the test.
    QString picture(Format format)
    {
        const QString path = m_folder.filePath(QStringLiteral("picture.") + largepictures::suffix(format));
        QFile file(path);
        const QByteArray bytes = largepictures::bytesOf(largepictures::sized(format, QSize(240, 180)));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    // Waits for the progress of the held work with this label; its window's id.
    QString progressOf(ReportingProgram& program, const QString& label)
    {
        const QRegularExpressionMatch shown = program.waitFor(
            QStringLiteral(R"(progress shown at \d+ window=(\d+) label=)") + QRegularExpression::escape(label));
        EXPECT_TRUE(shown.hasMatch()) << program.all().toStdString();
        return shown.captured(1);
    }

    // Escape in the progress: the window is free again, with nothing opened
    // and no box (which the Cancel would have shown before the window's
    // event loop turned again).
    void escapeFreesTheWindow(ReportingProgram& program, const QString& dialog)
    {
        program.key(QStringLiteral("Escape"), dialog);
        ASSERT_TRUE(program.waitFor(QStringLiteral(R"(window free at \d+)")).hasMatch()) << program.all().toStdString();
        EXPECT_FALSE(program.all().contains(QStringLiteral("photo=1"))) << program.all().toStdString();
        EXPECT_FALSE(saidNotOpened(program.all())) << program.all().toStdString();
    }

    // The process ends, normally, leaving the held work behind.
    void endsLeavingBehind(ReportingProgram& program, int held)
    {
        ASSERT_TRUE(waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, kQuitBoundMs,
                              "the program to end after the quit"))
            << program.all().toStdString();
        EXPECT_TRUE(program.failures().isEmpty()) << program.failures().toStdString();
        EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.process().exitCode(), 0) << program.all().toStdString();
        EXPECT_TRUE(m_run.logs().contains(leftBehind(held))) << m_run.logs().toStdString();
    }

    ProgramRun m_run;
    QTemporaryDir m_folder;
};

}  // namespace

// The close button of the main window while a backdrop is read: the canvas
// settings lie between the progress and the main window, whose close button
// is heard all the same (the close button during the command line's decode:
// test_window_decode_quit.cpp).
TEST_F(LargePicturesWindow, TheCloseButtonBehindTheCanvasSettingsEndsTheProgram)
{
    m_run.environment().insert("TESSALY_TEST_HOLD_DECODER", "1");
    m_run.environment().insert("TESSALY_TEST_OPEN", picture(Format::Ico));
    ReportingProgram program(m_run);
    ASSERT_TRUE(program.start({})) << whyNoWindow(program.process(), program.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";
    program.key(QStringLiteral("s"));
    const QRegularExpressionMatch buttons = program.waitFor(
        QStringLiteral(R"(canvas settings set=(\d+,\d+) ok=(\d+,\d+))"));
    ASSERT_TRUE(buttons.hasMatch()) << program.all().toStdString();
    program.click(pointOf(buttons.captured(1)));
    ASSERT_FALSE(progressOf(program, QStringLiteral("Opening picture.ico")).isEmpty());
    program.closeButton();
    endsLeavingBehind(program, 1);
}

// Escape in "Opening ..." of the command line's photograph frees the window
// with nothing opened; Ctrl+Q in "Opening ..." of "Add Cut-out..." quits.
TEST_F(LargePicturesWindow, EscapeInTheProgressFreesTheWindowAndCtrlQQuits)
{
    m_run.environment().insert("TESSALY_TEST_HOLD_DECODER", "1");
    const QString file = picture(Format::BaselineJpeg);
    m_run.environment().insert("TESSALY_TEST_OPEN", file);
    ReportingProgram program(m_run);
    ASSERT_TRUE(program.start({file})) << whyNoWindow(program.process(), program.all());
    const QString opening = progressOf(program, QStringLiteral("Opening picture.jpg"));
    ASSERT_FALSE(opening.isEmpty());
    ASSERT_NO_FATAL_FAILURE(escapeFreesTheWindow(program, opening));

    program.key(QStringLiteral("ctrl+shift+c"));
    const QString adding = progressOf(program, QStringLiteral("Opening picture.jpg"));
    ASSERT_FALSE(adding.isEmpty());
    program.key(QStringLiteral("ctrl+q"), adding);
    endsLeavingBehind(program, 2);
}

// A large photograph dropped from another program: its set-up's progress
// shows, Escape frees the window with nothing opened, and Ctrl+Q in the
// progress of a second drop quits.
TEST_F(LargePicturesWindow, ADroppedLargePhotographsSetUpIsGivenUpByEscapeAndCtrlQ)
{
    m_run.environment().insert("TESSALY_TEST_HOLD_WORK", "1");
    const QString file = largepictures::file(largepictures::sized(Format::BaselineJpeg, QSize(8000, 6000)));
    ASSERT_FALSE(file.isEmpty()) << "the picture could not be made in " TESSALY_TEST_DATA_DIR;
    const QString label = QStringLiteral("Preparing ") + QFileInfo(file).fileName();
    ReportingProgram program(m_run);
    ASSERT_TRUE(program.start({})) << whyNoWindow(program.process(), program.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";
    {
        XdndDrop drop(middleOf(program.window()), file);
        ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
    }
    const QString first = progressOf(program, label);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_NO_FATAL_FAILURE(escapeFreesTheWindow(program, first));

    {
        XdndDrop drop(middleOf(program.window()), file);
        ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
    }
    const QString second = progressOf(program, label);
    ASSERT_FALSE(second.isEmpty());
    program.key(QStringLiteral("ctrl+q"), second);
    endsLeavingBehind(program, 2);
}

// A quit during the long work of a large photograph once it is open: its
// analysis, the finish of its cut-out, and the save of a composition on a
// canvas the size of a large backdrop. The work shows its progress, the
// process ends, and a save given up leaves the file it was to replace as it
// was. (How long the quit takes, and the stalls meanwhile, are measured by
// the benchmark.)
namespace {

enum class Work { Analysis, Finish, Save };

const char* workName(Work work)
{
    switch (work) {
    case Work::Analysis: return "analysis";
    case Work::Finish: return "Finish";
    case Work::Save: return "save";
    }
    return "";
}

class QuitDuringWork : public ::testing::TestWithParam<Work> {};

}  // namespace

TEST_P(QuitDuringWork, EndsTheProcess)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    const Work work = GetParam();
    const QSize size = work == Work::Save ? QSize(6000, 4000) : QSize(8000, 6000);
    const QString file = largepictures::file(largepictures::sized(Format::BaselineJpeg, size));
    ASSERT_FALSE(file.isEmpty()) << "the picture could not be made in " TESSALY_TEST_DATA_DIR;
    QTemporaryDir folder;
    const QString saveAs = folder.filePath(QStringLiteral("composition.png"));
    const QByteArray old("the picture saved before");
    {
        QFile earlier(saveAs);
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly) && earlier.write(old) == old.size());
    }
    ProgramRun run;
    reportingInRealWindow(run, saveAs, file, false);
    ReportingProgram program(run);
    ASSERT_TRUE(program.start({})) << whyNoWindow(program.process(), program.all());
    ASSERT_FALSE(settledScreen(importScreen).isNull()) << "the screen never came to rest";

    QString dialog;
    if (work == Work::Save) {
        // The picture as the backdrop (the canvas takes its size), then Save by its key.
        program.key(QStringLiteral("s"));
        const QRegularExpressionMatch buttons = program.waitFor(
            QStringLiteral(R"(canvas settings set=(\d+,\d+) ok=(\d+,\d+))"));
        ASSERT_TRUE(buttons.hasMatch()) << program.all().toStdString();
        program.click(pointOf(buttons.captured(1)));
        ASSERT_TRUE(program.waitFor(QStringLiteral("canvas settings size=%1x%2").arg(size.width()).arg(size.height()))
                        .hasMatch())
            << program.all().toStdString();
        program.click(pointOf(buttons.captured(2)));
        ASSERT_TRUE(program.waitFor(QStringLiteral("canvas settings hidden")).hasMatch())
            << program.all().toStdString();
        program.key(QStringLiteral("ctrl+s"));
        const QRegularExpressionMatch saving = program.waitFor(
            QStringLiteral(R"(progress shown at \d+ window=(\d+) label=Saving )"));
        ASSERT_TRUE(saving.hasMatch()) << program.all().toStdString();
        dialog = saving.captured(1);
    } else {
        XdndDrop drop(middleOf(program.window()), file);
        ASSERT_TRUE(drop.accepted()) << drop.said().toStdString();
        if (work == Work::Analysis) {
            ASSERT_TRUE(program.waitFor(QStringLiteral("command started Finding Edges in Image")).hasMatch())
                << program.all().toStdString();
        } else {
            ASSERT_TRUE(program.waitFor(QStringLiteral("idle tab=2 photo=1")).hasMatch())
                << program.all().toStdString();
            program.key(QStringLiteral("Return"));
            const QRegularExpressionMatch finishing = program.waitFor(
                QStringLiteral(R"(progress shown at \d+ window=(\d+) label=Finishing the cut-out)"));
            ASSERT_TRUE(finishing.hasMatch()) << program.all().toStdString();
            dialog = finishing.captured(1);
        }
    }
    program.key(QStringLiteral("ctrl+q"), dialog);
    ASSERT_TRUE(waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, kQuitBoundMs,
                          "the program to end after the quit"))
        << program.all().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.all().toStdString();
    // Whole or not at all: the old picture, or the new one complete.
    QFile saved(saveAs);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    if (bytes != old) {
        EXPECT_EQ(QImage::fromData(bytes).size(), size) << "a picture written in part";
    }
}

INSTANTIATE_TEST_SUITE_P(LargePhotograph, QuitDuringWork, ::testing::Values(Work::Analysis, Work::Finish, Work::Save),
                         [](const ::testing::TestParamInfo<Work>& info) { return std::string(workName(info.param)); });
