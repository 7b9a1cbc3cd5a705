// A quit while the photograph of the command line is still being decoded, by
// the quit key in "Opening ..." or by the main window's close button (which Qt
// drops for a window a modal dialog blocks: the program hears it from X11):
// the program ends, whether the decoder hears the stop (held once through,
// TESSALY_TEST_HOLD_DECODED, as a JPEG's decoder stops between rows) or never
// does (held inside its decode, TESSALY_TEST_HOLD_DECODER, as Qt's GIF and
// icon readers decode what they hold to its end). The first decode ends as
// the application goes; the second never ends, and the program ends without
// waiting for it (a second's wait, then at once), saying so in its log. How
// long each quit takes with large pictures is measured by the benchmark
// bench_large_picture_table.

#include "ReportingProgram.h"

#include "ProgramRun.h"
#include "testing/LargePictures.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct DecodeQuitCase {
    const char* name;
    const char* hold;
    bool closeButton;  // else the quit key
    bool leftBehind;   // the decode never ends
};

class WindowDecodeQuit : public ::testing::TestWithParam<DecodeQuitCase> {};

}  // namespace

TEST_P(WindowDecodeQuit, AQuitDuringADecodeEndsTheProgram)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    const DecodeQuitCase& c = GetParam();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("photograph.gif"));
    {
        QFile out(file);
        const QByteArray bytes = largepictures::bytesOf(
            largepictures::sized(largepictures::Kind::Gif, QSize(240, 180)));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }
    ProgramRun run;
    reportingInRealWindow(run, folder.filePath(QStringLiteral("never-saved.png")), QString(), true);
    run.environment().insert(c.hold, "1");
    ReportingProgram program(run);
    ASSERT_TRUE(program.start({file})) << whyNoWindow(program.process(), program.all());
    const QRegularExpressionMatch shown = program.waitFor(
        QStringLiteral(R"(progress shown at \d+ window=(\d+) label=Opening photograph.gif)"));
    ASSERT_TRUE(shown.hasMatch()) << program.all().toStdString();
    if (c.closeButton)
        program.closeButton();
    else
        program.key(QStringLiteral("ctrl+q"), shown.captured(1));
    // Within seconds on any machine: this bound only tells a hung program.
    ASSERT_TRUE(waitUntil([&] { return program.process().state() == QProcess::NotRunning; }, 60000,
                          "the program to end after the quit"))
        << program.all().toStdString();
    EXPECT_TRUE(program.failures().isEmpty()) << program.failures().toStdString();
    EXPECT_EQ(program.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.process().exitCode(), 0) << program.all().toStdString();
    const QString log = run.logs();
    EXPECT_TRUE(log.contains(QStringLiteral("Exiting Tessaly"))) << log.toStdString();
    EXPECT_EQ(log.contains(QStringLiteral("Ending without waiting for 1 background job(s)")), c.leftBehind)
        << log.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Decoders, WindowDecodeQuit,
    ::testing::Values(DecodeQuitCase{"StopsQuitKey", "TESSALY_TEST_HOLD_DECODED", false, false},
                      DecodeQuitCase{"StopsCloseButton", "TESSALY_TEST_HOLD_DECODED", true, false},
                      DecodeQuitCase{"NeverStopsQuitKey", "TESSALY_TEST_HOLD_DECODER", false, true},
                      DecodeQuitCase{"NeverStopsCloseButton", "TESSALY_TEST_HOLD_DECODER", true, true}),
    [](const ::testing::TestParamInfo<DecodeQuitCase>& info) { return std::string(info.param.name); });
