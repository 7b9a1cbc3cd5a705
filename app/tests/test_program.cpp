// The built program, started as a child process the way a desktop starts it.

#include "ProgramRun.h"

#include "testing/FifoFeeder.h"
#include "testing/FolderWatch.h"
#include "testing/NestedLists.h"
#include "testing/QmBuilder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

TEST(Program, StartsShowsItsWindowAndClosesWithStatusZeroLeavingALog)
{
    ProgramRun program;
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult result = program.run();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::NormalExit);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("tessaly: window shown"));

    const QStringList logs = program.files(program.logFolder(), "*.txt");
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.\d{3}\.txt$)").match(logs[0]).hasMatch());
    const QString log = ProgramRun::readAll(program.logFolder() + "/" + logs[0]);
    for (const char* line : {"Your active language is ", "Version: 1.0.1 (7492); Linux", "Exiting Tessaly"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.toStdString();
    EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty());
}

namespace {
struct FaultCase {
    const char* fault;
    int signal;
    const char* logged;  // a line the crashed run's log must hold, or null
};
class ProgramFault : public testing::TestWithParam<FaultCase> {};
}  // namespace

TEST_P(ProgramFault, LeavesOneDumpThatTheNextStartReports)
{
    const FaultCase& c = GetParam();
    ProgramRun program;
    program.environment().insert("TESSALY_TEST_FAULT", c.fault);
    const ProgramResult crashed = program.run();
    ASSERT_TRUE(crashed.finished);
    EXPECT_EQ(crashed.status, QProcess::NormalExit);
    EXPECT_EQ(crashed.exitCode, 255);
    EXPECT_TRUE(crashed.standardError.contains("has encountered a problem and is exiting"))
        << crashed.standardError.toStdString();

    const QStringList dumps = program.files(program.logFolder(), "*.dmp");
    ASSERT_EQ(dumps.size(), 1);
    const QString dump = ProgramRun::readAll(program.logFolder() + "/" + dumps[0]);
    EXPECT_TRUE(dump.startsWith("Tessaly crash dump\nsignal: " + QString::number(c.signal)))
        << dump.left(200).toStdString();
    EXPECT_TRUE(dump.contains("backtrace:"));
    EXPECT_TRUE(dump.contains("memory map:"));
    QString crashedLog = dumps[0];
    crashedLog.replace(".dmp", ".txt");
    if (c.logged) {
        EXPECT_TRUE(ProgramRun::readAll(program.logFolder() + "/" + crashedLog).contains(c.logged));
    }

    // The next start gathers the dump with its log and tells the user.
    program.environment().remove("TESSALY_TEST_FAULT");
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult next = program.run();
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 0) << next.standardError.toStdString();
    EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty());
    EXPECT_EQ(program.files(program.logFolder() + "/Event", "*"), QStringList({dumps[0], crashedLog}));
    EXPECT_TRUE(next.standardError.contains("Problem Reports Detected")) << next.standardError.toStdString();
    EXPECT_TRUE(next.standardError.contains(program.logFolder() + "/Event"));

    const QStringList logs = program.files(program.logFolder(), "*.txt");
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(ProgramRun::readAll(program.logFolder() + "/" + logs[0]).contains("Problem reports detected"));

    // A third start finds nothing more to report.
    const ProgramResult third = program.run();
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_FALSE(third.standardError.contains("Problem Reports Detected"));
    EXPECT_EQ(program.files(program.logFolder() + "/Event", "*").size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFault,
                         testing::Values(FaultCase{"segv", 11, nullptr}, FaultCase{"fatal", 6, "Test fault requested"}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.fault); });

TEST(Program, EscapingExceptionsEndTheRunWithTheirExitCodes)
{
    const struct {
        const char* fault;
        int exitCode;
    } cases[] = {{"bad_alloc", 11}, {"exception", 12}};
    for (const auto& c : cases) {
        ProgramRun program;
        program.environment().insert("TESSALY_TEST_FAULT", c.fault);
        const ProgramResult result = program.run();
        ASSERT_TRUE(result.finished) << c.fault;
        EXPECT_EQ(result.status, QProcess::NormalExit) << c.fault;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.fault << "\n" << result.standardError.toStdString();
        EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty()) << c.fault;
        EXPECT_EQ(program.files(program.logFolder(), "*.txt").size(), 1) << c.fault;
    }
}

TEST(Program, ACrashDumpGoesNowhereWhenTheLogFolderIsRefused)
{
    ProgramRun program;
    const QString elsewhere = program.home() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, program.logFolder()));
    program.environment().insert("TESSALY_TEST_FAULT", "segv");
    const ProgramResult crashed = program.run();
    ASSERT_TRUE(crashed.finished);
    EXPECT_EQ(crashed.exitCode, 255);
    EXPECT_TRUE(crashed.standardError.contains("the crash report could not be written"))
        << crashed.standardError.toStdString();
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    EXPECT_TRUE(QFileInfo(program.logFolder()).isSymLink());
}

TEST(Program, APipeNamedOnTheCommandLineIsRefusedAndTheWindowShows)
{
    ProgramRun program;
    const QString pipe = program.home() + "/some.fifo";
    // Whoever opens the pipe gets a picture.
    FifoFeeder feeder(pipe, pngBytes(QImage(64, 48, QImage::Format_RGB32)));
    ASSERT_TRUE(feeder.made());
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult result = program.run({pipe});
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_FALSE(feeder.opened());
    EXPECT_TRUE(result.standardError.contains("Sorry - could not open file " + pipe))
        << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("tessaly: window shown"));
}

// A settings value nested 200,000 lists deep overflowed the stack when Qt
// decoded it, at every start; so did one behind a byte-order mark, which Qt
// drops before it decodes the value. It is refused and the program starts.
TEST(Program, ASerialisedSettingTheProgramNeverStoresIsRefusedAndTheProgramStarts)
{
    const QByteArray nested = nestedListsValue(200000);
    const struct {
        const char* name;
        const char* folder;
        QByteArray before;  // what stands in front of the value
    } cases[] = {{"the user's file", "config", ""},
                 {"the system's file", "etc-xdg", ""},
                 {"the user's file, behind a byte-order mark", "config", "\xef\xbb\xbf"},
                 {"the system's file, behind a byte-order mark", "etc-xdg", "\xef\xbb\xbf"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun program;
        const QString path = program.home() + "/" + c.folder + "/OrvaneTech/Tessaly.conf";
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nPersistVersion=" + c.before + nested + "\nTutorialsRoot=/x\n");
        }
        program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
        const ProgramResult result = program.run();
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.right(2000).toStdString();
        EXPECT_TRUE(result.standardError.contains("tessaly: window shown"));
        const QStringList logs = program.files(program.logFolder(), "*.txt");
        ASSERT_EQ(logs.size(), 1);
        const QString log = ProgramRun::readAll(program.logFolder() + "/" + logs[0]);
        EXPECT_TRUE(log.contains("Settings: the value of \"PersistVersion\" in " + path)) << log.toStdString();
    }
}

// A damaged translation file crashed the program at its first translated
// text (here a context table of no buckets: a division by zero). It is
// refused, logged, and the program runs untranslated.
TEST(Program, ADamagedTranslationFileIsRefusedAndTheProgramRunsUntranslated)
{
    ProgramRun program;
    const QString folder = program.home() + "/translations";
    ASSERT_TRUE(QDir().mkpath(folder));
    QByteArray qm = buildQm({{"SnMainWindow", "Problem Reports Detected", "", "Problemberichte gefunden"}});
    qm[21] = 0, qm[22] = 0;  // the context table's size
    {
        QFile file(folder + "/Tessaly_de.qm");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(qm);
        QFile settings(program.home() + "/config/OrvaneTech/Tessaly.conf");
        ASSERT_TRUE(QDir().mkpath(program.home() + "/config/OrvaneTech"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[General]\nTransDir=" + folder.toUtf8() + "\n");
    }
    program.environment().insert("LC_ALL", "de_DE.UTF-8");
    program.environment().insert("LANG", "de_DE.UTF-8");
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult result = program.run();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("tessaly: window shown"));
    const QStringList logs = program.files(program.logFolder(), "*.txt");
    ASSERT_EQ(logs.size(), 1);
    const QString log = ProgramRun::readAll(program.logFolder() + "/" + logs[0]);
    EXPECT_TRUE(log.contains("Your active language is de")) << log.toStdString();
    EXPECT_TRUE(log.contains("Translation file " + folder + "/Tessaly_de.qm refused: empty context table"))
        << log.toStdString();
}

// The composition's final-image worker and the encoder nested in it are
// stopped and joined before the application object goes, on every way out: a
// close through the event loop and the early exits. The encode is held until
// it is aborted, so it is running whenever the run ends.
TEST(Program, EveryWayOutJoinsARunningEncodeBeforeTheApplicationGoes)
{
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        int exitCode;
    } cases[] = {{"close", "TESSALY_TEST_CLOSE_AFTER_SHOW", "1", 0},
                 {"bad_alloc", "TESSALY_TEST_FAULT", "bad_alloc", 11},
                 {"exception", "TESSALY_TEST_FAULT", "exception", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun program;
        program.environment().insert("TESSALY_TEST_HOLD_ENCODE", "1");
        program.environment().insert(c.variable, c.value);
        const ProgramResult result = program.run();
        ASSERT_TRUE(result.finished);
        const std::string errors = result.standardError.toStdString();
        EXPECT_EQ(result.status, QProcess::NormalExit) << errors;
        EXPECT_EQ(result.exitCode, c.exitCode) << errors;
        EXPECT_TRUE(result.standardError.contains("tessaly: encoding\n")) << errors;
        EXPECT_TRUE(result.standardError.contains("tessaly: encode ended with the application\n")) << errors;
        EXPECT_FALSE(result.standardError.contains("tessaly: encode ended after the application")) << errors;
        EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty());
    }
}

namespace {
// The log folder's files of the runs: "<base name>.<suffix>" for each base
// name the folder holds, base names sorted.
QStringList runBaseNames(const ProgramRun& program, const char* suffix)
{
    QStringList names = program.files(program.logFolder(), QStringLiteral("*.") + suffix);
    for (QString& name : names) name.chop(int(qstrlen(suffix)) + 1);
    return names;
}
}  // namespace

// Runs started in the same millisecond took one log name: all wrote into one
// file, and all but one of those that crashed could not write their dump.
// Each run now takes the next free name: its log and its dump are its own,
// and a file that already has the name is left as it was.
TEST(Program, RunsStartedInTheSameMillisecondEachKeepALogOfTheirOwn)
{
    ProgramRun program;
    const QString stamp = QDateTime::currentDateTime().toString("yyyy.MM.dd_hh.mm.ss.zzz");
    program.environment().insert("TESSALY_TEST_START_TIME", stamp);
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    // The name every run asks for first is an earlier run's log.
    ASSERT_TRUE(QDir().mkpath(program.logFolder()));
    const QString earlier = program.logFolder() + "/" + stamp + ".txt";
    {
        QFile file(earlier);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier run's log\n");
    }
    const int runs = 6;
    const QList<ProgramResult> results = program.runTogether(runs);
    for (const ProgramResult& result : results) {
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    }
    EXPECT_EQ(ProgramRun::readAll(earlier).toStdString(), "an earlier run's log\n");
    const QStringList names = runBaseNames(program, "txt");
    ASSERT_EQ(names.size(), runs + 1) << names.join(' ').toStdString();
    const QRegularExpression format("^" + QRegularExpression::escape(stamp) + R"(-\d+$)");
    for (const QString& name : names) {
        if (name == stamp) continue;
        EXPECT_TRUE(format.match(name).hasMatch()) << name.toStdString();
        const QString path = program.logFolder() + "/" + name + ".txt";
        const QString log = ProgramRun::readAll(path);
        const QStringList lines = log.split('\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty()) << name.toStdString();
        EXPECT_EQ(lines[0].mid(13), path);
        EXPECT_EQ(log.count("Version: 1.0.1 (7492); Linux"), 1) << log.toStdString();
        EXPECT_EQ(log.count("Exiting Tessaly"), 1) << log.toStdString();
    }
}

TEST(Program, RunsThatCrashTogetherEachLeaveADumpBesideTheirOwnLog)
{
    ProgramRun program;
    const QString stamp = QDateTime::currentDateTime().toString("yyyy.MM.dd_hh.mm.ss.zzz");
    program.environment().insert("TESSALY_TEST_START_TIME", stamp);
    // Each crashes before it would gather the others' dumps.
    program.environment().insert("TESSALY_TEST_FAULT", "segv-before-window");
    const int runs = 4;
    const QList<ProgramResult> results = program.runTogether(runs);
    for (const ProgramResult& result : results) {
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.exitCode, 255);
        EXPECT_TRUE(result.standardError.contains("has encountered a problem and is exiting"))
            << result.standardError.toStdString();
        EXPECT_FALSE(result.standardError.contains("the crash report could not be written"))
            << result.standardError.toStdString();
    }
    const QStringList dumps = runBaseNames(program, "dmp");
    EXPECT_EQ(dumps, runBaseNames(program, "txt"));
    ASSERT_EQ(dumps.size(), runs);
    QSet<QString> processes;
    for (const QString& name : dumps) {
        const QString dump = ProgramRun::readAll(program.logFolder() + "/" + name + ".dmp");
        const QRegularExpressionMatch process = QRegularExpression(R"(\nprocess: (\d+)\n)").match(dump);
        ASSERT_TRUE(process.hasMatch()) << dump.left(200).toStdString();
        processes << process.captured(1);
        const QString log = ProgramRun::readAll(program.logFolder() + "/" + name + ".txt");
        EXPECT_TRUE(log.contains("Version: 1.0.1 (7492); Linux")) << log.toStdString();
    }
    EXPECT_EQ(processes.size(), runs);

    // The next start gathers the first run's dump with its log; the other
    // dumps go, their logs stay.
    program.environment().remove("TESSALY_TEST_FAULT");
    program.environment().remove("TESSALY_TEST_START_TIME");
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult next = program.run();
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 0) << next.standardError.toStdString();
    EXPECT_TRUE(next.standardError.contains("Problem Reports Detected")) << next.standardError.toStdString();
    EXPECT_TRUE(runBaseNames(program, "dmp").isEmpty());
    EXPECT_EQ(program.files(program.logFolder() + "/Event", "*"), QStringList({stamp + ".dmp", stamp + ".txt"}));
    const QStringList logs = runBaseNames(program, "txt");
    EXPECT_EQ(logs.size(), runs);
    for (const QString& name : dumps) {
        if (name != stamp) {
            EXPECT_TRUE(logs.contains(name)) << name.toStdString();
        }
    }
}

// With TMPDIR naming a folder that does not exist, Qt's temporary folder is
// "" and names made from it began at the root: as root the temporary files
// went into "/"; a user, as whom the program runs here, could not make them
// at all (the masking state was lost, the system's settings were read
// uncleaned, and the program crashed on them). They now go into a private
// folder of the user's, and nothing lands in "/" or in the folder the
// program was started in.
TEST(Program, WithoutItsTemporaryFolderTheProgramKeepsItsFilesInAFolderOfTheUsers)
{
    const QByteArray nested = nestedListsValue(200000);
    const struct {
        const char* name;
        const char* hook;
        bool photograph;  // a photograph on the command line
        bool refusedSystemSetting;
    } cases[] = {{"the masking state kept as the close finishes the cut-out", "TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT",
                  true, false},
                 {"the system's settings read through a cleaned copy", "TESSALY_TEST_CLOSE_AFTER_SHOW", false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun program;
        program.runUnprivileged();
        program.environment().insert("TMPDIR", program.home() + "/no-such-folder");
        program.environment().insert(c.hook, "1");
        QStringList arguments;
        if (c.photograph) {
            QImage photo(120, 90, QImage::Format_RGB32);
            photo.fill(QColor(40, 70, 200));
            for (int y = 30; y < 60; ++y)
                for (int x = 40; x < 80; ++x) photo.setPixel(x, y, qRgb(220, 40, 30));
            arguments << program.home() + "/photo.png";
            ASSERT_TRUE(photo.save(arguments.first()));
        }
        if (c.refusedSystemSetting) {
            const QString path = program.home() + "/etc-xdg/OrvaneTech/Tessaly.conf";
            ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nPersistVersion=" + nested + "\n");
        }
        const QStringList before =
            QDir(program.home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        FolderWatch watch({"/", program.home()});
        ASSERT_TRUE(watch.isValid());
        const ProgramResult result = program.run(arguments);
        ASSERT_TRUE(result.finished);
        const std::string errors = result.standardError.right(2000).toStdString();
        EXPECT_EQ(result.exitCode, 0) << errors;
        EXPECT_FALSE(result.standardError.contains("could not be kept")) << errors;
        const QStringList logs = program.files(program.logFolder(), "*.txt");
        ASSERT_EQ(logs.size(), 1);
        const QString log = ProgramRun::readAll(program.logFolder() + "/" + logs[0]);
        EXPECT_FALSE(log.contains("could not be kept")) << log.toStdString();
        EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
        if (c.refusedSystemSetting) {
            EXPECT_TRUE(log.contains("Settings: the value of \"PersistVersion\"")) << log.toStdString();
        }

        // Nothing of the program's in "/" (other programs may write there),
        // nothing at all where it was started.
        QStringList landed;
        for (const QString& name : watch.created())
            if (name.startsWith(program.home()) || name.contains("tessaly", Qt::CaseInsensitive)) landed << name;
        EXPECT_TRUE(landed.isEmpty()) << landed.join(' ').toStdString();
        EXPECT_EQ(QDir(program.home()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
        // The folder taken instead: the user's own, private, and no link.
        const QString folder = program.home() + "/runtime/Tessaly";
        struct stat st;
        const bool there = lstat(QFile::encodeName(folder).constData(), &st) == 0;
        EXPECT_TRUE(there) << folder.toStdString();
        if (there) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_uid, QFileInfo(program.home()).ownerId());
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
}
