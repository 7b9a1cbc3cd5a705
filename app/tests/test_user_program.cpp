// The program a user starts (tessaly) carries none of the switches the tests
// start their build of it with (tessaly-under-test): not their names, and
// none of what they do, whatever its environment holds.

#include "ProgramRun.h"

#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

// How long a run may take to quit after the signal (a loaded machine, the
// sanitizer build's leak check).
constexpr int kUserProgramQuitMs = 20000;

// How often the name of a switch of the tests occurs in the program file.
qsizetype switchNamesIn(const QString& program)
{
    QFile file(program);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "the program " << program.toStdString() << " could not be read";
        return -1;
    }
    return file.readAll().count("TESSALY_TEST_");
}

// Every switch the tests' build hears, each set as a test sets it: a fault at
// the first turn of the event loop, a close once the window shows, reports on
// standard error, commands on standard input, the run's start time, answers
// to the dialogs, holds on the program's work.
void setEverySwitch(QProcessEnvironment& environment, const QString& home)
{
    const struct {
        const char* name;
        QString value;
    } switches[] = {
        {"TESSALY_TEST_FAULT", "segv"},
        {"TESSALY_TEST_CLOSE_AFTER_SHOW", "1"},
        {"TESSALY_TEST_CLOSE_WHEN_READY", "1"},
        {"TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT", "1"},
        {"TESSALY_TEST_START_TIME", "2001.02.03_04.05.06.007"},
        {"TESSALY_TEST_OPEN", home + "/nothing.png"},
        {"TESSALY_TEST_SAVE_AS", home + "/saved.jpg"},
        {"TESSALY_TEST_HOLD_ENCODE", "1"},
        {"TESSALY_TEST_STDIN", "1"},
        {"TESSALY_TEST_HOLD_SAVE", "1"},
        {"TESSALY_TEST_HOLD_DECODED", "1"},
        {"TESSALY_TEST_HOLD_DECODER", "1"},
        {"TESSALY_TEST_BOX_BEFORE_LOOP", "1"},
        {"TESSALY_TEST_HOLD_WORK", "1"},
        {"TESSALY_TEST_REPORT", "1"},
    };
    for (const auto& each : switches) environment.insert(each.name, each.value);
}

}  // namespace

TEST(UserProgram, CarriesNoNameOfTheTestsSwitches)
{
    EXPECT_EQ(switchNamesIn(QStringLiteral(TESSALY_USER_EXECUTABLE)), 0);
    // The same search finds them in the tests' build.
    EXPECT_GT(switchNamesIn(QStringLiteral(TESSALY_EXECUTABLE)), 0);
}

// Started with every switch of the tests set, the user's program runs as
// without them until a signal quits it. A switch still heard would show: the
// fault comes at the event loop's first turn, before the quit the signal
// starts there has ended; the reports and the echo of the command come on
// standard error; the log would be named after the start time given.
TEST(UserProgram, RunsAsWithoutTheTestsSwitchesUntilASignalQuitsIt)
{
    ProgramRun program;
    program.useProgram(QStringLiteral(TESSALY_USER_EXECUTABLE));
    setEverySwitch(program.environment(), program.home());
    program.environment().insert("TESSALY_TEST_REAL_BOXES", "1");
    StartedRun tessaly(program);
    ASSERT_TRUE(tessaly.started());
    ASSERT_TRUE(tessaly.command(QStringLiteral("echo heard")));
    // The signal is heard from here on (it is installed before the log opens).
    ASSERT_TRUE(waitUntil([&] { return program.logs().contains("Version: "); }, "the program's log to open"));
    ASSERT_TRUE(tessaly.signal(SIGTERM));
    ASSERT_TRUE(tessaly.waitForEnd(kUserProgramQuitMs, "the program to quit after the signal"));
    const QString said = tessaly.reader().all();
    EXPECT_EQ(tessaly.process().exitStatus(), QProcess::NormalExit) << said.toStdString();
    EXPECT_EQ(tessaly.process().exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(said.contains("tessaly: ")) << said.toStdString();
    EXPECT_FALSE(said.contains("has encountered a problem")) << said.toStdString();
    const QString log = program.logs();
    EXPECT_TRUE(log.contains("Signal SIGTERM: quitting without questions")) << log.toStdString();
    EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
    const QStringList logs = program.files(program.logFolder(), "*.txt");
    ASSERT_EQ(logs.size(), 1) << logs.join(", ").toStdString();
    EXPECT_FALSE(logs.constFirst().startsWith("2001")) << logs.constFirst().toStdString();
}

// The same start of the tests' build: the switches act. (Its real boxes are
// left out: the box before the event loop would wait for an answer.)
TEST(UserProgram, TheTestsBuildHearsTheSameSwitches)
{
    ProgramRun program;
    setEverySwitch(program.environment(), program.home());
    StartedRun tessaly(program);
    ASSERT_TRUE(tessaly.started());
    ASSERT_TRUE(tessaly.command(QStringLiteral("echo heard")));
    ASSERT_TRUE(waitUntil([&] { return program.logs().contains("Version: "); }, "the program's log to open"));
    ASSERT_TRUE(tessaly.signal(SIGTERM));
    ASSERT_TRUE(tessaly.waitForEnd(kUserProgramQuitMs, "the program to end after the signal"));
    const QString said = tessaly.reader().all();
    EXPECT_EQ(tessaly.process().exitCode(), 255) << said.toStdString();
    EXPECT_TRUE(said.contains("has encountered a problem and is exiting")) << said.toStdString();
    EXPECT_TRUE(said.contains("tessaly: main window made")) << said.toStdString();
    const QStringList logs = program.files(program.logFolder(), "*.txt");
    ASSERT_EQ(logs.size(), 1) << logs.join(", ").toStdString();
    EXPECT_TRUE(logs.constFirst().startsWith("2001.02.03_04.05.06.007")) << logs.constFirst().toStdString();
}
