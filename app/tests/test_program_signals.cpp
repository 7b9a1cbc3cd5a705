// The built program ended by signals, as a logout, a shutdown, a closed
// terminal or kill end it. SIGTERM, SIGHUP and SIGINT killed it outright: the
// changes since the last write were lost, its private settings folder stayed
// in the temporary folder, and its log never said "Exiting". Killed runs
// left their folders for good. Now the signals quit it as the quit key does,
// without questions, and a run removes the folders that ended runs left.

#include "ProgramRun.h"
#include "shell/QuitSignals.h"
#include "testing/Xdotool.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <unistd.h>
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
    // The private folders of runs in the temporary folder, of either naming.
    QStringList runFolders() const
    {
        return QDir(tmp()).entryList({"tessaly-*"}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }
    // The name of the run folder whose lock the process holds open, if any.
    QString folderHeldBy(qint64 pid) const
    {
        const QString prefix = QDir(tmp()).canonicalPath() + "/";
        const QDir fds(QString("/proc/%1/fd").arg(pid));
        for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            const QString target = QFile::symLinkTarget(fds.filePath(fd));
            if (target.startsWith(prefix) && target.endsWith("/lock"))
                return target.mid(prefix.size()).section('/', 0, 0);
        }
        return QString();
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

// Waits for the end of the program sent a signal when sent started: the time
// it took is printed and recorded as the test's "quitMs", and the end is
// expected normal, with exit code 0. False when it did not end within the
// bound.
bool endedAfterSignal(StartedRun& tessaly, const char* name, const QElapsedTimer& sent)
{
    if (!tessaly.waitForEnd(kQuitBoundMs, "the program to quit after the signal")) return false;
    const qint64 took = sent.elapsed();
    std::cout << "[ MEASURED ] " << name << ": ended " << took << " ms after the signal" << std::endl;
    testing::Test::RecordProperty("quitMs", int(took));
    const std::string said = tessaly.reader().all().right(3000).toStdString();
    EXPECT_EQ(tessaly.process().exitStatus(), QProcess::NormalExit) << said;
    EXPECT_EQ(tessaly.process().exitCode(), 0) << said;
    return true;
}

// Sends the signal (and then, unless 0, another at once after it) and waits
// for the program's end, as endedAfterSignal.
bool endsBySignal(StartedRun& tessaly, const char* name, int signal, int then = 0)
{
    QElapsedTimer clock;
    clock.start();
    if (!tessaly.signal(signal) || (then && !tessaly.signal(then))) return false;
    return endedAfterSignal(tessaly, name, clock);
}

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

    ASSERT_TRUE(endsBySignal(tessaly, c.name, c.signal, c.then)) << tessaly.reader().all().right(3000).toStdString();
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

namespace {

// A dialog the program shows when the signal comes, and how it was brought up.
struct DialogCase {
    const char* name;
    int signal;
    QStringList keys;            // pressed in turn once the window runs
    const char* dialog;          // the report of the dialog shown (a pattern)
    bool problemReport = false;  // an earlier run left a crash dump: a box at the start
    bool heldDecode = false;     // a photograph on the command line whose decode is held
    bool boxBeforeLoop = false;  // a box shown before the program's event loop runs
};

void PrintTo(const DialogCase& c, std::ostream* out)
{
    *out << c.name;
}

class DialogSignals : public testing::TestWithParam<DialogCase> {};

// A crash dump and its log, as a run that crashed leaves them.
bool leaveCrashDump(const ProgramRun& program)
{
    const QString folder = program.logFolder();
    const QString stamp = folder + "/2000.01.01_00.00.00.000";
    QFile dump(stamp + ".dmp");
    QFile log(stamp + ".txt");
    return QDir().mkpath(folder) &&
           QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) &&
           dump.open(QIODevice::WriteOnly) && dump.write("Tessaly crash dump\n") > 0 &&
           log.open(QIODevice::WriteOnly) && log.write("a log\n") > 0;
}

}  // namespace

// Whatever dialog is up, a box at the start before the program's event loop
// runs included (it held the quit for good), the signal closes it as its
// close button would, in the turn of the event loop that hears the signal,
// and the program quits as the quit key does. The dialogs are the real
// ones, brought up by the keys a user presses.
TEST_P(DialogSignals, ASignalQuitsWhileADialogIsUp)
{
    const DialogCase& c = GetParam();
    SignalledProgram run;
    run.program.environment().insert("TESSALY_TEST_STDIN", "1");
    if (c.heldDecode) run.program.environment().insert("TESSALY_TEST_HOLD_DECODED", "1");
    if (c.boxBeforeLoop) run.program.environment().insert("TESSALY_TEST_BOX_BEFORE_LOOP", "1");
    if (c.problemReport) {
        ASSERT_TRUE(leaveCrashDump(run.program));
    }
    const QString photo = c.heldDecode ? run.photograph() : QString();
    StartedRun tessaly(run.program, photo.isEmpty() ? QStringList() : QStringList{photo});
    ASSERT_TRUE(tessaly.started());
    if (!c.keys.isEmpty()) {
        ASSERT_TRUE(tessaly.reader().waitFor(kRunning).hasMatch()) << tessaly.reader().all().toStdString();
        for (const QString& key : c.keys) ASSERT_TRUE(tessaly.command("key " + key));
    }
    ASSERT_TRUE(tessaly.reader().waitFor(QStringLiteral("tessaly: ") + c.dialog).hasMatch())
        << tessaly.reader().all().toStdString();

    QElapsedTimer sent;
    sent.start();
    ASSERT_TRUE(tessaly.signal(c.signal));
    // The turn of the event loop that hears the signal logs it and closes
    // the dialog. A command sent once the log says so is answered in a later
    // turn (or not at all, the program gone): the dialog's going comes first.
    const QString heard = QString("Signal %1: quitting without questions").arg(QuitSignals::name(c.signal));
    const auto ended = [&] { return tessaly.process().state() == QProcess::NotRunning; };
    ASSERT_TRUE(waitUntil([&] { return ended() || run.program.logs().contains(heard); },
                          "the program to log that it heard the signal"));
    const QString echo = QStringLiteral("echo after the signal");
    if (!ended() && tessaly.command(echo)) {
        const QString hidden = QString(c.dialog).replace(QStringLiteral("dialog shown"),
                                                         QStringLiteral("dialog hidden"));
        const QRegularExpressionMatch next = tessaly.reader().waitFor(
            QStringLiteral("tessaly: (%1|%2)").arg(hidden, echo),
            "the dialog to go after the signal, or the program to answer the command");
        ASSERT_FALSE(next.hasMatch() && next.captured(1) == echo)
            << "The program heard " << QuitSignals::name(c.signal) << " (its log says \"" << heard.toStdString()
            << "\") and went on answering commands, but the dialog ("
            << QString(c.dialog).remove(QStringLiteral("dialog shown ")).toStdString()
            << ") stayed up: the signal did not close it as the quit began. It wrote:\n"
            << tessaly.reader().all().right(3000).toStdString();
    }

    ASSERT_TRUE(endedAfterSignal(tessaly, c.name, sent)) << tessaly.reader().all().right(3000).toStdString();
    const QString log = run.program.logs();
    EXPECT_TRUE(log.contains(heard)) << log.toStdString();
    EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
    EXPECT_TRUE(run.runFolders().isEmpty()) << run.runFolders().join(", ").toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, DialogSignals,
    testing::Values(
        DialogCase{"ProblemReportsAtStartSIGTERM",
                   SIGTERM,
                   {},
                   "dialog shown class=QMessageBox title=Problem Reports",
                   true},
        DialogCase{"ProblemReportsAtStartSIGHUP",
                   SIGHUP,
                   {},
                   "dialog shown class=QMessageBox title=Problem Reports",
                   true},
        DialogCase{"ProblemReportsAtStartSIGINT",
                   SIGINT,
                   {},
                   "dialog shown class=QMessageBox title=Problem Reports",
                   true},
        DialogCase{"UnsavedQuestionSIGTERM",
                   SIGTERM,
                   {"Ctrl+Shift+T", "Ctrl+Q"},
                   "dialog shown class=QMessageBox title=Unsaved changes"},
        DialogCase{"UnsavedQuestionSIGHUP",
                   SIGHUP,
                   {"Ctrl+Shift+T", "Ctrl+Q"},
                   "dialog shown class=QMessageBox title=Unsaved changes"},
        DialogCase{"UnsavedQuestionSIGINT",
                   SIGINT,
                   {"Ctrl+Shift+T", "Ctrl+Q"},
                   "dialog shown class=QMessageBox title=Unsaved changes"},
        DialogCase{"OpenDialogSIGTERM", SIGTERM, {"Ctrl+Shift+C"}, "dialog shown class=QFileDialog title=Open"},
        DialogCase{"OpenDialogSIGHUP", SIGHUP, {"Ctrl+Shift+C"}, "dialog shown class=QFileDialog title=Open"},
        DialogCase{"OpenDialogSIGINT", SIGINT, {"Ctrl+Shift+C"}, "dialog shown class=QFileDialog title=Open"},
        DialogCase{"SaveDialogSIGTERM",
                   SIGTERM,
                   {"Ctrl+Shift+T", "Ctrl+S"},
                   "dialog shown class=QFileDialog title=Export Final Image As"},
        DialogCase{"CanvasSettingsSIGHUP", SIGHUP, {"S"}, "dialog shown class=CanvasSettings title=Canvas Settings"},
        DialogCase{"PrintDialogSIGINT", SIGINT, {"Ctrl+P"}, "dialog shown class=QPrintDialog"},
        DialogCase{"PhotographProgressSIGTERM", SIGTERM, {}, "dialog shown class=QProgressDialog", false, true},
        DialogCase{"BoxBeforeTheEventLoopSIGTERM",
                   SIGTERM,
                   {},
                   "dialog shown class=QMessageBox title=Before the event loop",
                   false,
                   false,
                   true}),
    [](const testing::TestParamInfo<DialogCase>& info) { return std::string(info.param.name); });

// The box about an earlier run's problem reports was shown from the main
// window's constructor, in a loop of its own before the program's event loop
// ran, where a quit could not reach it. It comes once the window stands: the
// window is made before the box shows.
TEST(StartBoxes, TheProblemReportsBoxComesOnceTheMainWindowIsMade)
{
    SignalledProgram run;
    ASSERT_TRUE(leaveCrashDump(run.program));
    StartedRun tessaly(run.program);
    ASSERT_TRUE(tessaly.started());
    const QString box = QStringLiteral("tessaly: dialog shown class=QMessageBox title=Problem Reports");
    ASSERT_TRUE(tessaly.reader().waitFor(box).hasMatch()) << tessaly.reader().all().toStdString();
    const QString said = tessaly.reader().all();
    const qsizetype made = said.indexOf(QStringLiteral("tessaly: main window made"));
    EXPECT_TRUE(made >= 0 && made < said.indexOf(box))
        << "the box showed while the main window was being made, before its event loop ran:\n"
        << said.toStdString();
    ASSERT_TRUE(endsBySignal(tessaly, "SIGTERM", SIGTERM)) << tessaly.reader().all().right(3000).toStdString();
}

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
    EXPECT_EQ(log.contains("Ending without waiting for 1 background job(s) that could not be stopped"), c.leftBehind)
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

// Twenty runs ended by SIGKILL, SIGTERM, SIGINT and SIGHUP, five at a time,
// what the program promises whatever order its runs start in: the folder of
// a run that lives is never removed (not by the runs starting beside it, nor
// by a later one), and the folder a killed run could not remove is removed by
// the next start (each batch's starts remove those of the batch before, and
// one ordinary run those of the last).
TEST(ProgramSignals, FoldersOfKilledRunsAreRemovedByTheNextRun)
{
    SignalledProgram run;
    const int endings[] = {SIGKILL, SIGTERM, SIGINT, SIGHUP};
    QStringList killedLast;
    for (int batch = 0; batch < 4; ++batch) {
        SCOPED_TRACE(batch);
        // Five runs started together, each running before any ends: every
        // one keeps its own folder while the others start beside it.
        std::vector<std::unique_ptr<StartedRun>> runs;
        for (int i = 0; i < 5; ++i) runs.push_back(std::make_unique<StartedRun>(run.program));
        QStringList held;
        for (auto& each : runs) {
            ASSERT_TRUE(each->started());
            ASSERT_TRUE(each->reader().waitFor(kRunning).hasMatch()) << each->reader().all().toStdString();
            held << run.folderHeldBy(each->pid());
            ASSERT_FALSE(held.last().isEmpty()) << "a running run holds no folder";
        }
        const QStringList folders = run.runFolders();
        for (const QString& folder : held)
            EXPECT_TRUE(folders.contains(folder))
                << "the folder " << folder.toStdString() << " of a running run was removed by a run started beside it";
        // The earlier batch's killed runs are gone: the starts of this one
        // removed their folders.
        for (const QString& folder : killedLast)
            EXPECT_FALSE(folders.contains(folder))
                << "the folder " << folder.toStdString() << " of a killed run outlived the starts after it";
        killedLast.clear();
        for (std::size_t i = 0; i < runs.size(); ++i) {
            const int ending = endings[(batch * 5 + int(i)) % 4];
            ASSERT_TRUE(runs[i]->signal(ending));
            if (ending == SIGKILL) killedLast << held[int(i)];
        }
        for (auto& each : runs) ASSERT_TRUE(each->waitForEnd(kQuitBoundMs, "a run to end after its signal"));
        // The runs that quit removed their own folders; the killed ones could
        // not, and nothing has started since.
        QStringList left = run.runFolders();
        left.sort();
        killedLast.sort();
        EXPECT_EQ(left, killedLast) << "left: " << left.join(", ").toStdString();
    }
    ASSERT_FALSE(killedLast.isEmpty());

    StartedRun living(run.program);
    ASSERT_TRUE(living.started());
    ASSERT_TRUE(living.reader().waitFor(kRunning).hasMatch());
    run.program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult ordinary = run.program.run();
    ASSERT_TRUE(ordinary.finished);
    EXPECT_EQ(ordinary.exitCode, 0) << ordinary.standardError.right(2000).toStdString();
    const QStringList after = run.runFolders();
    ASSERT_EQ(after.size(), 1) << after.join(", ").toStdString();
    EXPECT_EQ(after.first(), run.folderHeldBy(living.pid())) << after.first().toStdString();
    EXPECT_TRUE(run.program.logs().contains("runs that ended without removing them were removed from " + run.tmp()))
        << run.program.logs().toStdString();

    ASSERT_TRUE(living.signal(SIGTERM));
    ASSERT_TRUE(living.waitForEnd(kQuitBoundMs));
    EXPECT_TRUE(run.runFolders().isEmpty()) << run.runFolders().join(", ").toStdString();
}

// A run in a process-id namespace of its own, as in a container sharing the
// temporary folder, is process 1 there. The runs outside took process 1 of
// their own namespace for its run and removed its folder while it ran, so
// that its settings were never written. A run's folder now goes only when
// its lock can be taken: the run inside keeps it while another run starts
// and quits beside it, and writes its settings as it quits.
TEST(ProgramSignals, ARunInItsOwnProcessIdNamespaceKeepsItsFolder)
{
    // As a container starts it: its own process ids and process table.
    const QStringList launcher = geteuid() == 0 ? QStringList{"unshare", "--pid", "--fork", "--mount-proc"}
                                                : QStringList{"unshare", "--user", "--map-root-user",
                                                              "--pid",   "--fork", "--mount-proc"};
    QProcess probe;
    probe.start(launcher.first(), launcher.mid(1) + QStringList{"true"});
    if (!waitForEnd(probe) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        GTEST_SKIP() << "no process-id namespace can be made here (" << launcher.join(' ').toStdString()
                     << "); the lock itself is tried from another process in RunFolders.*";

    SignalledProgram run;
    run.program.environment().insert("TESSALY_TEST_STDIN", "1");
    const QString photo = run.photograph();
    ASSERT_FALSE(photo.isEmpty());
    StartedRun inside(run.program, {photo}, {}, launcher);
    ASSERT_TRUE(inside.started());
    ASSERT_TRUE(inside.reader().waitFor(kIdleOnPhotograph).hasMatch()) << inside.reader().all().toStdString();
    const QStringList folders = run.runFolders();
    ASSERT_EQ(folders.size(), 1) << folders.join(", ").toStdString();

    ProgramRun& beside = run.program;
    beside.environment().remove("TESSALY_TEST_STDIN");
    beside.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult outside = beside.run();
    ASSERT_TRUE(outside.finished);
    EXPECT_EQ(outside.exitCode, 0) << outside.standardError.right(2000).toStdString();
    EXPECT_EQ(run.runFolders(), folders) << "the folder of the run inside was taken while it ran";

    ASSERT_TRUE(inside.command("key Ctrl+Q"));
    ASSERT_TRUE(inside.waitForEnd(kQuitBoundMs, "the run inside to quit")) << inside.reader().all().toStdString();
    EXPECT_EQ(inside.process().exitCode(), 0) << inside.reader().all().right(2000).toStdString();
    const QString log = run.program.logs();
    EXPECT_FALSE(log.contains("they are not written")) << log.toStdString();
    const QSettings written(run.settings(), QSettings::IniFormat);
    EXPECT_EQ(written.value("FileHandling/RecentFiles").toStringList(),
              QStringList{QFileInfo(photo).canonicalFilePath()});
    EXPECT_TRUE(run.runFolders().isEmpty()) << run.runFolders().join(", ").toStdString();
}

namespace {

struct QuitCase {
    const char* name;
    int signal;  // 0: the quit key
};

void PrintTo(const QuitCase& c, std::ostream* out)
{
    *out << c.name;
}

class FinishedCutouts : public testing::TestWithParam<QuitCase> {};

// Everything under the folder, as paths below it.
QStringList everythingUnder(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) found << it.next().mid(folder.size() + 1);
    return found;
}

// A finished cut-out keeps its masking state in a temporary file. Each one
// stayed in the temporary folder for good after the program quit (hundreds of
// megabytes for a large photograph), under a second name the state had
// taken. They now live in the run's private folder, and nothing of the run
// is left once it quits, by the quit key or by a signal.
// Starts the program on a photograph and finishes its cut-out (the Return
// key), so that its masking state is written; the unsaved-changes question a
// quit asks is answered "Discard" (and written on stderr).
void finishACutout(SignalledProgram& run, std::unique_ptr<StartedRun>& tessaly)
{
    run.program.environment().insert("TESSALY_TEST_STDIN", "1");
    run.program.environment().insert("TESSALY_TEST_SAVE_AS", run.program.home() + "/never-saved.png");
    const QString photo = run.photograph();
    ASSERT_FALSE(photo.isEmpty());
    tessaly = std::make_unique<StartedRun>(run.program, QStringList{photo});
    ASSERT_TRUE(tessaly->started());
    ASSERT_TRUE(tessaly->reader().waitFor(kIdleOnPhotograph).hasMatch()) << tessaly->reader().all().toStdString();
    ASSERT_TRUE(tessaly->command("key Return"));  // Finish
    ASSERT_TRUE(tessaly->reader().waitFor("tessaly: idle tab=8 photo=0").hasMatch())
        << tessaly->reader().all().toStdString();
    // The state was written, in the temporary folder.
    const QStringList states = everythingUnder(run.tmp()).filter(QRegularExpression("(^|/)Tessaly\\.[A-Za-z0-9]{6}$"));
    ASSERT_EQ(states.size(), 1) << everythingUnder(run.tmp()).join(", ").toStdString();
}

}  // namespace

TEST_P(FinishedCutouts, NothingOfTheRunStaysInTheTemporaryFolder)
{
    const QuitCase& c = GetParam();
    SignalledProgram run;
    std::unique_ptr<StartedRun> started;
    finishACutout(run, started);
    if (HasFatalFailure()) return;
    StartedRun& tessaly = *started;

    if (c.signal) {
        ASSERT_TRUE(tessaly.signal(c.signal));
    } else {
        ASSERT_TRUE(tessaly.command("key Ctrl+Q"));
    }
    ASSERT_TRUE(tessaly.waitForEnd(kQuitBoundMs, "the program to quit")) << tessaly.reader().all().toStdString();
    EXPECT_EQ(tessaly.process().exitCode(), 0) << tessaly.reader().all().right(2000).toStdString();
    EXPECT_TRUE(run.program.logs().contains("Exiting Tessaly")) << run.program.logs().toStdString();
    EXPECT_EQ(everythingUnder(run.tmp()), QStringList()) << "left in the temporary folder";
}

INSTANTIATE_TEST_SUITE_P(Quits, FinishedCutouts, testing::Values(QuitCase{"QuitKey", 0}, QuitCase{"SIGTERM", SIGTERM}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

// A run killed outright (SIGKILL: nothing of it runs again) after it finished
// a cut-out leaves its masking state behind; the state is in the run's own
// folder, which the next start removes, so nothing of the killed run is left
// in the temporary folder once the next run has started. A state kept
// directly in the temporary folder would stay there for good.
TEST(FinishedCutoutsKilled, TheNextStartRemovesTheStateOfARunKilledAfterAFinish)
{
    SignalledProgram run;
    std::unique_ptr<StartedRun> started;
    finishACutout(run, started);
    if (HasFatalFailure()) return;
    StartedRun& killed = *started;
    ASSERT_TRUE(killed.signal(SIGKILL));
    ASSERT_TRUE(killed.waitForEnd(kQuitBoundMs, "the killed run to end")) << killed.reader().all().toStdString();
    ASSERT_FALSE(everythingUnder(run.tmp()).isEmpty()) << "the killed run left nothing: nothing to remove";

    run.program.environment().remove("TESSALY_TEST_STDIN");
    run.program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult next = run.program.run();
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 0) << next.standardError.right(2000).toStdString();
    EXPECT_EQ(everythingUnder(run.tmp()), QStringList())
        << "left in the temporary folder after the next start: the killed run's masking state outlived its run";
}

namespace {

class QuitDuringSave : public testing::TestWithParam<QuitCase> {};

}  // namespace

// The quit key while "Saving ..." shows gave the save up, and the
// unsaved-changes question came as if the user had never saved. A quit still
// ends within seconds, and gives the save up (the old file stays as it was),
// but the question now says that the save was stopped, so the user can
// answer "Save" knowingly. A signal's quit, with nobody to ask, gives the
// save up the same way and says so in the log.
TEST_P(QuitDuringSave, AQuitDuringASaveNeverDropsItSilently)
{
    const QuitCase& c = GetParam();
    SignalledProgram run;
    const QString picture = run.program.home() + "/picture.png";
    const QByteArray old = "the picture saved before";
    {
        QFile file(picture);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
    }
    run.program.environment().insert("TESSALY_TEST_STDIN", "1");
    run.program.environment().insert("TESSALY_TEST_HOLD_SAVE", "1");
    // The save dialog answers with the picture, a question with "Discard",
    // each written on stderr.
    run.program.environment().insert("TESSALY_TEST_SAVE_AS", picture);
    StartedRun tessaly(run.program);
    ASSERT_TRUE(tessaly.started());
    ASSERT_TRUE(tessaly.reader().waitFor(kRunning).hasMatch()) << tessaly.reader().all().toStdString();
    ASSERT_TRUE(tessaly.command("key Ctrl+Shift+T"));  // a text: something to save
    ASSERT_TRUE(tessaly.command("key Ctrl+S"));
    // The save's hold and its progress dialog, in whichever order the
    // threads come to them.
    ASSERT_TRUE(tessaly.reader()
                    .waitFor("(?s)tessaly: save held.*tessaly: dialog shown class=QProgressDialog|"
                             "tessaly: dialog shown class=QProgressDialog.*tessaly: save held")
                    .hasMatch())
        << tessaly.reader().all().toStdString();
    if (c.signal) {
        ASSERT_TRUE(tessaly.signal(c.signal));
    } else {
        ASSERT_TRUE(tessaly.command("key Ctrl+Q"));
    }
    ASSERT_TRUE(tessaly.waitForEnd(kQuitBoundMs, "the program to quit")) << tessaly.reader().all().toStdString();
    const QString said = tessaly.reader().all();
    EXPECT_EQ(tessaly.process().exitCode(), 0) << said.right(2000).toStdString();
    const QString log = run.program.logs();
    EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
    EXPECT_TRUE(log.contains("Saving the final picture to " + picture + " was given up")) << log.toStdString();
    QFile saved(picture);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), old);
    if (!c.signal) {
        const QRegularExpressionMatch question =
            QRegularExpression(
                "Unsaved changes: You have made modifications.\\n.*\\n  Saving picture.png was stopped by the quit; "
                "the file was left as it was.")
                .match(said);
        EXPECT_TRUE(question.hasMatch()) << said.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Quits, QuitDuringSave, testing::Values(QuitCase{"QuitKey", 0}, QuitCase{"SIGTERM", SIGTERM}),
                         [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });
