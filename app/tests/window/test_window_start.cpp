// The program on a real X server (run under xvfb-run): its window appears
// with the product's title, takes the keyboard, and the close key ends the
// program with status 0.

#include "ProgramRun.h"

#include "testing/Xdotool.h"

#include <QProcess>
#include <gtest/gtest.h>

TEST(WindowStart, WindowAppearsAndTheCloseKeyEndsTheProgram)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY")) GTEST_SKIP() << "needs an X server (xvfb-run)";
    ProgramRun program;
    program.environment().insert("QT_QPA_PLATFORM", "xcb");
    // Under the leak checker: leaks of the system libraries the X11 plug-in
    // loads are not the program's.
    const QString suppressions = QStringLiteral("suppressions=" TESSALY_LSAN_SUPPRESSIONS);
    const QString lsan = program.environment().value("LSAN_OPTIONS");
    program.environment().insert("LSAN_OPTIONS", lsan.isEmpty() ? suppressions : lsan + ":" + suppressions);
    QProcess tessaly;
    tessaly.setProcessEnvironment(program.environment());
    tessaly.start(QStringLiteral(TESSALY_EXECUTABLE), {});
    ASSERT_TRUE(tessaly.waitForStarted());

    const QString window = xdotool({"search", "--sync", "--onlyvisible", "--pid",
                                    QString::number(tessaly.processId()), "--name", "Tessaly"})
                               .output;
    ASSERT_FALSE(window.isEmpty()) << "no window appeared";
    const QString windowId = window.split('\n').first();
    EXPECT_EQ(xdotool({"getwindowname", windowId}).output, QString::fromUtf8("Tessaly\u2122"));

    // The key goes to the window once it has the focus; the X server hands
    // the focus change to the program before the key.
    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    xdotool({"key", "--clearmodifiers", "ctrl+w"});
    // The program may have ended while xdotool ran: that counts.
    const bool finished = waitForEnd(tessaly, 60000);
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    ASSERT_TRUE(finished) << "the close key did not close the window";
    EXPECT_EQ(tessaly.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessaly.exitCode(), 0) << tessaly.readAllStandardError().toStdString();
    EXPECT_EQ(program.files(program.logFolder(), "*.txt").size(), 1);
}
