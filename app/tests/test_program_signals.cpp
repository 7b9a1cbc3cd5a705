// The built program ended by signals, as a logout, a shutdown, a closed
// terminal or kill end it. SIGTERM, SIGHUP and SIGINT killed it outright: the
// changes since the last write were lost, its private settings folder stayed
// in the temporary folder, and its log never said "Exiting". Killed runs
// left their folders for good. Now the signals quit it as the quit key does,
// without questions, and a run removes the folders that ended runs left.

#include "ProgramRun.h"
#include "shell/QuitSignals.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

// How long a run may take to end after a signal here. It is asked to end
// within three seconds; this leaves room for a loaded machine and the
// sanitizer build, whose leak check alone takes a while at the end.
constexpr int kQuitBoundMs = 20000;

// The lines the program writes under TESSALY_TEST_REPORT once its event loop
// runs (the first report of its Undo and Redo buttons), and once the
// photograph of its command line is open and the engine idle.
const QString kRunning = QStringLiteral("tessaly: undo=");
const QString kIdleOnPhotograph = QStringLiteral("tessaly: idle tab=2 photo=1");

// A program run with a temporary folder of its own, reporting on stderr.
struct SignalledProgram {
    SignalledProgram()
    {
        QDir().mkpath(tmp());
        program.environment().insert("TMPDIR", tmp());
        program.environment().insert("TESSALY_TEST_REPORT", "1");
    }
    QString tmp() const { return program.home() + "/tmp"; }
    QString settings() const { return program.home() + "/config/OrvaneTech/Tessaly.conf"; }
    // The private settings folders of runs in the temporary folder.
    QStringList runFolders() const
    {
        return QDir(tmp()).entryList({"tessaly-settings-*"}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    QString photograph() const
    {
        const QString path = program.home() + "/photo.png";
        QImage photo(160, 120, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        for (int y = 30; y < 90; ++y)
            for (int x = 40; x < 120; ++x) photo.setPixel(x, y, qRgb(230, 200, 40));
        return photo.save(path) ? path : QString();
    }

    ProgramRun program;
};

struct SignalCase {
    const char* name;
    int signal;
    int then;  // another signal sent at once after it (0: none), as a logout sends SIGHUP after SIGTERM
};

void PrintTo(const SignalCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramSignals : public testing::TestWithParam<SignalCase> {};

}  // namespace

// A run on a photograph is sent the signal: it ends normally within the
// bound, says so in its log ("Exiting"), writes the settings it writes when
// it quits (the window's layout, the preferences, the photograph among the
// recent files) and removes its private folder. A second signal at once, as
// a logout sends it, changes nothing of that.
TEST_P(ProgramSignals, ASignalQuitsAsTheQuitKeyDoes)
{
    const SignalCase& c = GetParam();
    SignalledProgram run;
    const QString photo = run.photograph();
    ASSERT_FALSE(photo.isEmpty());
    StartedRun tessaly(run.program, {photo});
    ASSERT_TRUE(tessaly.started());
    ASSERT_TRUE(tessaly.reader().waitFor(kIdleOnPhotograph).hasMatch()) << tessaly.reader().all().toStdString();
    ASSERT_EQ(run.runFolders().size(), 1);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(tessaly.signal(c.signal));
    if (c.then) {
        ASSERT_TRUE(tessaly.signal(c.then));
    }
    ASSERT_TRUE(tessaly.waitForEnd(kQuitBoundMs, "the program to quit after the signal"));
    const qint64 took = clock.elapsed();
    std::cout << "[ MEASURED ] " << c.name << ": ended " << took << " ms after the signal" << std::endl;
    RecordProperty("quitMs", int(took));

    const std::string said = tessaly.reader().all().right(3000).toStdString();
    EXPECT_EQ(tessaly.process().exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(tessaly.process().exitCode(), 0) << said;
    const QString log = run.program.logs();
    // Two signals sent at once may both be pending before the program runs:
    // the system then hands them over lowest number first, so either may be
    // the one that quits, and the other finds the quit under way.
    const auto quitBy = [&](int signal) {
        return log.contains(QString("Signal %1: quitting without questions").arg(QuitSignals::name(signal)));
    };
    EXPECT_TRUE(quitBy(c.signal) || (c.then && quitBy(c.then))) << log.toStdString();
    if (c.then) {
        EXPECT_EQ(log.count("quitting without questions"), 1) << log.toStdString();
        EXPECT_EQ(log.count("the quit under way goes on"), 1) << log.toStdString();
    }
    EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
    EXPECT_FALSE(log.contains("Answered without asking")) << log.toStdString();
    const QSettings written(run.settings(), QSettings::IniFormat);
    EXPECT_TRUE(written.contains("UI/Geometry")) << "the window's layout, written at the quit";
    EXPECT_TRUE(written.contains("Preferences/PersistOptions")) << "the preferences, written at the end";
    EXPECT_EQ(written.value("FileHandling/RecentFiles").toStringList(),
              QStringList{QFileInfo(photo).canonicalFilePath()});
    EXPECT_TRUE(run.runFolders().isEmpty()) << run.runFolders().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignals,
                         testing::Values(SignalCase{"SIGTERM", SIGTERM, 0}, SignalCase{"SIGHUP", SIGHUP, 0},
                                         SignalCase{"SIGINT", SIGINT, 0},
                                         SignalCase{"SIGTERMThenSIGHUP", SIGTERM, SIGHUP}),
                         [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A signal while the photograph of the command line is being decoded, by a
// decoder that hears its stop (held once through, TESSALY_TEST_HOLD_DECODED)
// and by one that never does (held inside its decode, TESSALY_TEST_HOLD_DECODER,
// as the decoder of a large GIF or icon runs on): the program quits as the
// quit key does (its progress closed, its settings written, its folder
// removed). The first decode ends as the application goes; the second never
// ends, and the program ends without waiting for it, saying so in its log.
namespace {

struct DecodeCase {
    const char* name;
    const char* hold;
    bool leftBehind;
};

void PrintTo(const DecodeCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramSignalDuringADecode : public testing::TestWithParam<DecodeCase> {};

}  // namespace

TEST_P(ProgramSignalDuringADecode, QuitsAndEndsWithoutWaitingForADecoderThatCannotStop)
{
    const DecodeCase& c = GetParam();
    SignalledProgram run;
    run.program.environment().insert(c.hold, "1");
    const QString photo = run.photograph();
    ASSERT_FALSE(photo.isEmpty());
    StartedRun tessaly(run.program, {photo});
    ASSERT_TRUE(tessaly.started());
    ASSERT_TRUE(tessaly.reader()
                    .waitFor(QStringLiteral("progress shown at \\d+ window=\\d+ label=Opening photo.png"))
                    .hasMatch())
        << tessaly.reader().all().toStdString();
    ASSERT_TRUE(tessaly.signal(SIGTERM));
    ASSERT_TRUE(tessaly.waitForEnd(kQuitBoundMs, "the program to quit after the signal"));
    const std::string said = tessaly.reader().all().right(3000).toStdString();
    EXPECT_EQ(tessaly.process().exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(tessaly.process().exitCode(), 0) << said;
    const QString log = run.program.logs();
    EXPECT_TRUE(log.contains("Signal SIGTERM: quitting without questions")) << log.toStdString();
    EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
    EXPECT_EQ(log.contains("Ending without waiting for 1 picture decode(s) that could not be stopped"), c.leftBehind)
        << log.toStdString();
    const QSettings written(run.settings(), QSettings::IniFormat);
    EXPECT_TRUE(written.contains("UI/Geometry")) << "the window's layout, written at the quit";
    EXPECT_TRUE(run.runFolders().isEmpty()) << run.runFolders().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(Decoders, ProgramSignalDuringADecode,
                         testing::Values(DecodeCase{"HearsItsStop", "TESSALY_TEST_HOLD_DECODED", false},
                                         DecodeCase{"NeverStops", "TESSALY_TEST_HOLD_DECODER", true}),
                         [](const testing::TestParamInfo<DecodeCase>& info) { return std::string(info.param.name); });

// Started as nohup and background jobs start it, with SIGHUP and SIGINT
// ignored, the program leaves them ignored: they change nothing, and the
// SIGTERM after them ends it. (A handled SIGHUP or SIGINT, sent first, would
// be read before the SIGTERM and logged before it.)
TEST(ProgramSignals, SignalsIgnoredAtTheStartStayIgnored)
{
    SignalledProgram run;
    StartedRun tessaly(run.program, {}, [] {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGINT, SIG_IGN);
    });
    ASSERT_TRUE(tessaly.started());
    ASSERT_TRUE(tessaly.reader().waitFor(kRunning).hasMatch()) << tessaly.reader().all().toStdString();
    ASSERT_TRUE(tessaly.signal(SIGHUP));
    ASSERT_TRUE(tessaly.signal(SIGINT));
    ASSERT_TRUE(tessaly.signal(SIGTERM));
    ASSERT_TRUE(tessaly.waitForEnd(kQuitBoundMs, "the program to quit after SIGTERM"));
    EXPECT_EQ(tessaly.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessaly.process().exitCode(), 0);
    const QString log = run.program.logs();
    EXPECT_TRUE(log.contains("Signal SIGTERM: quitting without questions")) << log.toStdString();
    EXPECT_FALSE(log.contains("Signal SIGHUP")) << log.toStdString();
    EXPECT_FALSE(log.contains("Signal SIGINT")) << log.toStdString();
}

// Twenty runs ended by SIGKILL, SIGTERM, SIGINT and SIGHUP, five at a time:
// the folders the killed ones could not remove are gone after one ordinary
// run (the runs of each batch already removed those of the batch before),
// and the folder of a run that still lives stays.
TEST(ProgramSignals, FoldersOfKilledRunsAreRemovedByTheNextRun)
{
    SignalledProgram run;
    const int endings[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    for (int batch = 0; batch < 4; ++batch) {
        std::vector<std::unique_ptr<StartedRun>> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(std::make_unique<StartedRun>(run.program));
        for (std::size_t i = 0; i < runs.size(); ++i) {
            StartedRun& each = *runs[i];
            ASSERT_TRUE(each.started());
            ASSERT_TRUE(each.reader().waitFor(kRunning).hasMatch()) << each.reader().all().toStdString();
            ASSERT_TRUE(each.signal(endings[(batch * 5 + int(i)) % 4]));
        }
        for (auto& each : runs) ASSERT_TRUE(each->waitForEnd(kQuitBoundMs, "a run to end after its signal"));
    }
    EXPECT_FALSE(run.runFolders().isEmpty()) << "the runs killed last left their folders";

    StartedRun living(run.program);
    ASSERT_TRUE(living.started());
    ASSERT_TRUE(living.reader().waitFor(kRunning).hasMatch());
    run.program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult ordinary = run.program.run();
    ASSERT_TRUE(ordinary.finished);
    EXPECT_EQ(ordinary.exitCode, 0) << ordinary.standardError.right(2000).toStdString();
    const QStringList after = run.runFolders();
    ASSERT_EQ(after.size(), 1) << after.join(", ").toStdString();
    EXPECT_TRUE(after.first().startsWith(QString("tessaly-settings-%1-").arg(living.pid())))
        << after.first().toStdString();
    EXPECT_TRUE(run.program.logs().contains("runs that ended without removing them were removed from " + run.tmp()))
        << run.program.logs().toStdString();

    ASSERT_TRUE(living.signal(SIGTERM));
    ASSERT_TRUE(living.waitForEnd(kQuitBoundMs));
    EXPECT_TRUE(run.runFolders().isEmpty()) << run.runFolders().join(", ").toStdString();
}
