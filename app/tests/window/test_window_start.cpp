// The program on a real X server (run under xvfb-run): its window appears
// with the product's title, takes the keyboard, and the close key ends the
// program with status 0.

#include "ProgramRun.h"
#include "WindowRun.h"

#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QProcess>
#include <gtest/gtest.h>

TEST(WindowStart, WindowAppearsAndTheCloseKeyEndsTheProgram)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    ProgramRun program;
    useRealWindow(program);
    QProcess tessaly;
    tessaly.setProcessEnvironment(program.environment());
    tessaly.start(QStringLiteral(TESSALY_EXECUTABLE), {});
    ASSERT_TRUE(waitForStarted(tessaly));

    const QString windowId = waitForMainWindow(tessaly);
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly, QString::fromUtf8(tessaly.readAllStandardError()));
    EXPECT_EQ(xdotool({"getwindowname", windowId}).output, QString::fromUtf8("Tessaly\u2122"));

    // The key goes to the window once it has the focus; the X server hands
    // the focus change to the program before the key.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    xdotool({"key", "--clearmodifiers", "ctrl+w"});
    // The program may have ended while xdotool ran: that counts.
    const bool finished = waitForEnd(tessaly);
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(finished) << "the close key did not close the window";
    EXPECT_EQ(tessaly.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessaly.exitCode(), 0) << tessaly.readAllStandardError().toStdString();
    EXPECT_EQ(program.files(program.logFolder(), "*.txt").size(), 1);
}
