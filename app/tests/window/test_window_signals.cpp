// SIGTERM, as a logout or a shutdown sends it, to the program in a real
// window (run under xvfb-run) with a photograph marked and not saved: it
// killed the program outright. Now it quits as Ctrl+Q does, without a
// question: none appears, and the one Ctrl+Q had already put up goes. The
// program ends normally, says "Exiting" in its log, writes the settings it
// writes when it quits and removes its private folder.

#include "WindowPhotograph.h"

#include "ProgramRun.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <gtest/gtest.h>

#include <csignal>
#include <ostream>
#include <string>

namespace {

// How long the program may take to end after the signal here. It is asked
// to end within three seconds; this leaves room for a loaded machine and the
// sanitizer build, whose leak check alone takes a while at the end.
constexpr int kQuitBoundMs = 20000;

struct QuitCase {
    const char* name;
    bool questionUp;  // Ctrl+Q was pressed first and its question is on the screen
};

void PrintTo(const QuitCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowSignals : public testing::TestWithParam<QuitCase> {};

}  // namespace

TEST_P(WindowSignals, SIGTERMQuitsAMarkedPhotographWithoutAQuestion)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    const QuitCase& c = GetParam();
    ProgramRun program;
    useRealWindow(program);
    const QString tmp = program.home() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(tmp));
    program.environment().insert("TMPDIR", tmp);
    program.environment().insert("TESSALY_TEST_REPORT", "1");
    const QString photo = program.home() + "/photo.png";
    ASSERT_TRUE(photograph().save(photo));

    StartedRun tessaly(program, {photo});
    ASSERT_TRUE(tessaly.started());
    StderrReader& reader = tessaly.reader();
    const QString windowId = waitForMainWindow(tessaly.process());
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly.process(), reader.all());
    const QRegularExpressionMatch first = reader.waitFor(idleOnPhotograph);
    ASSERT_TRUE(first.hasMatch()) << reader.all().toStdString();
    xdotool({"windowactivate", "--sync", windowId});
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    const QRegularExpressionMatch idle = chooseEraseWhenStill(reader, windowId);
    ASSERT_TRUE(idle.hasMatch()) << "the screen never came to rest, or the E key changed nothing";
    ASSERT_TRUE(dragOnPhoto(reader, idle, QPointF(2, 20), QPointF(398, 20))) << reader.all().toStdString();

    if (c.questionUp) {
        xdotool({"windowfocus", "--sync", windowId});
        xdotool({"key", "--clearmodifiers", "ctrl+q"});
        ASSERT_FALSE(waitForQuestion(tessaly.process(), QStringLiteral("Unsaved changes")).isEmpty())
            << reader.all().toStdString();
    }
    ASSERT_TRUE(tessaly.signal(SIGTERM));
    ASSERT_TRUE(tessaly.waitForEnd(kQuitBoundMs, "the program to quit after SIGTERM")) << reader.all().toStdString();
    const std::string said = reader.all().right(3000).toStdString();
    EXPECT_EQ(tessaly.process().exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(tessaly.process().exitCode(), 0) << said;

    const QString log = program.logs();
    EXPECT_TRUE(log.contains("Signal SIGTERM: quitting without questions")) << log.toStdString();
    EXPECT_TRUE(log.contains("Answered without asking, for the quit: Unsaved changes")) << log.toStdString();
    EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
    const QSettings written(program.home() + "/config/OrvaneTech/Tessaly.conf", QSettings::IniFormat);
    EXPECT_TRUE(written.contains("UI/Geometry")) << "the window's layout, written at the quit";
    EXPECT_EQ(written.value("FileHandling/RecentFiles").toStringList(),
              QStringList{QFileInfo(photo).canonicalFilePath()});
    EXPECT_TRUE(QDir(tmp).entryList({"tessaly-*"}, QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Quits, WindowSignals, testing::Values(QuitCase{"Marked", false}, QuitCase{"QuestionUp", true}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });
