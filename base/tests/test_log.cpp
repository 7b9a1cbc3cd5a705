/*
 * Checks a run's log and the gathering of crash dumps against real files in a temporary folder.
 * The fixture points XDG_STATE_HOME at that folder, so the log code works in a Tessaly folder
 * below it. Tests that log build a Logger on the stack, write through it or through the free
 * functions logStream() and logEndLine(), then look at what reached the file or memory. A log's
 * first line is its own path, so the text a test wrote starts at the second. The gathering tests
 * build no Logger: they plant run files, call gatherProblemReports() and compare folder listings.
 */
#include "log/Log.h"
#include "log/ProblemReports.h"
#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace {

// Each test gets a state folder of its own, so the run's log name (fixed per
// process) starts fresh.
class LogFolder : public testing::Test {
protected:
    // Runs before the test body, so the variable is in place before the first Logger or
    // logDirectory() call. The old value is kept for TearDown, because the environment belongs to
    // the whole process and later tests share it.
    void SetUp() override
    {
        ASSERT_TRUE(m_state.isValid());
        m_previous = qgetenv("XDG_STATE_HOME");
        qputenv("XDG_STATE_HOME", QFile::encodeName(m_state.path()));
    }
    void TearDown() override { qputenv("XDG_STATE_HOME", m_previous); }

    // Spelled out here rather than taken from logDirectory(), so that the tests have an
    // independent path to compare with.
    QString folder() const { return m_state.path() + "/Tessaly"; }
    QString logName() const { return logFileBaseName() + ".txt"; }

    // Gives an empty list when the file cannot be opened, so callers assert the number of lines
    // before they index into it. Empty lines are skipped, which also drops the empty piece after
    // the last newline.
    static QStringList readLines(const QString& path)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    static void writeFile(const QString& path, const QByteArray& content = "x")
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
        file.write(content);
    }

    // Has to come after writeFile() on the same path, since writing sets the modification time to
    // now. Opening with ReadWrite keeps the content, where WriteOnly alone would empty the file.
    static void setModified(const QString& path, const QDateTime& when)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(when, QFileDevice::FileModificationTime));
    }

    // Permission bits of the name itself: lstat does not follow a link, so a link would show its
    // own mode and not its target's. A failed lstat gives 0.
    static unsigned mode(const QString& path)
    {
        struct stat st;
        if (lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
        return st.st_mode & 07777;
    }

    QTemporaryDir m_state{TestEnvironment::root() + "/log-XXXXXX"};
    QByteArray m_previous;
};

// Matches a stamp such as "09:05:07.123 ", which is 13 characters with its closing space. That is
// why the tests take a line's text with mid(13).
const QRegularExpression stamp(R"(^\d\d:\d\d:\d\d\.\d{3} )");

}  // namespace

TEST_F(LogFolder, NamesTheRunsFilesByItsStartTime)
{
    EXPECT_EQ(logDirectory(), folder());
    const QRegularExpression name(R"(^\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.\d{3}$)");
    EXPECT_TRUE(name.match(QFileInfo(logFileBaseName()).fileName()).hasMatch()) << logFileBaseName().toStdString();
    EXPECT_EQ(crashDumpFileName(), logFileBaseName() + ".dmp");
    // No suffix is expected here: the folder is empty, so the plain time stamp is free. When that
    // name is already taken, the base name gets "-2" at its end.
    EXPECT_EQ(QFileInfo(logFileBaseName()).fileName(), runTimestamp().toString("yyyy.MM.dd_hh.mm.ss.zzz"));
    EXPECT_TRUE(stamp.match(logTimestamp()).hasMatch());
}

TEST_F(LogFolder, LinesCarryTheirTimeStampFromEveryThread)
{
    Logger log;
    ASSERT_TRUE(log.hasFile());
    logStream() << "first " << 42;
    logEndLine();
    std::thread other([] {
        logStream() << "from another thread";
        logEndLine();
    });
    // Joining before the next write fixes the order of the lines, so each can be checked by its
    // index.
    other.join();
    log.writeLine("plain text");

    // The logger is still alive here, so an ended line must already be in the file and not wait
    // for the destructor.
    const QStringList lines = readLines(logName());
    ASSERT_EQ(lines.size(), 4);
    for (const QString& line : lines) EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
    EXPECT_EQ(lines[0].mid(13), logName());
    EXPECT_EQ(lines[1].mid(13), "first 42");
    EXPECT_EQ(lines[2].mid(13), "from another thread");
    EXPECT_EQ(lines[3].mid(13), "plain text");
}

TEST_F(LogFolder, DropsDebugMessagesAndKeepsWarnings)
{
    {
        Logger log;
        // One table switches the echo and the other the file, by message type. Neither has an
        // entry for QtInfoMsg, and the test expects the info message to stay out of the file too.
        Logger::Switches echo{{QtDebugMsg, false}, {QtWarningMsg, false}, {QtCriticalMsg, false}, {QtFatalMsg, false}};
        Logger::Switches file{{QtDebugMsg, false}, {QtWarningMsg, true}, {QtCriticalMsg, true}, {QtFatalMsg, true}};
        log.installMessageHandler(echo, file);
        qDebug("a debug message");
        qInfo("an info message");
        qWarning("a warning message");
        qCritical("a critical message");
    }
    const QStringList lines = readLines(logName());
    // The log's own path, the warning and the critical message.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(stamp.match(lines[1]).hasMatch());
    EXPECT_EQ(lines[1].mid(13), "a warning message");
    EXPECT_EQ(lines[2].mid(13), "a critical message");
    // The handler is gone with the logger.
    EXPECT_EQ(logger(), nullptr);
}

TEST_F(LogFolder, RemovesLogsSevenOrMoreDaysOldAndNothingElse)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Noon of the day the run started, so the ages below are in calendar days. For a run started
    // at 09:00, the file of seven days ago is only 6 days and 21 hours old, yet it must go.
    const QDateTime startDay(runTimestamp().date(), QTime(12, 0));
    struct Case {
        const char* name;
        int daysOld;
        bool kept;
    };
    // The years in the names are long past on purpose: the file dated 2001.01.04 but modified
    // today must stay, so age comes from the modification time and not from the name.
    const Case cases[] = {
        {"2001.01.01_00.00.00.000.txt", 30, false},
        {"2001.01.02_00.00.00.000.txt", 7, false},
        {"2001.01.03_00.00.00.000.txt", 6, true},
        {"2001.01.04_00.00.00.000.txt", 0, true},
        {"notes.txt", 30, true},                    // does not begin with 20
        {"2001.01.05_00.00.00.000.log", 30, true},  // does not end in .txt
        {"2001.01.06_00.00.00.000.dmp", 30, true},
    };
    for (const Case& c : cases) {
        writeFile(folder() + "/" + c.name);
        setModified(folder() + "/" + c.name, startDay.addDays(-c.daysOld));
    }
    Logger log;
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo::exists(folder() + "/" + c.name), c.kept) << c.name << " " << c.daysOld << " days";
}

TEST_F(LogFolder, KeepsTheFolderPrivate)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // Opens the folder to everyone with chmod, since the umask would limit a mode given at
    // creation. The logger must then tighten a folder that already exists, not just create new
    // ones privately.
    ASSERT_EQ(chmod(QFile::encodeName(folder()).constData(), 0777), 0);
    Logger log;
    EXPECT_TRUE(log.hasFile());
    EXPECT_EQ(mode(folder()), 0700u);
    EXPECT_EQ(mode(logName()) & 0077, 0u);
}

TEST_F(LogFolder, NeverFollowsALinkAtTheLogsName)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString target = m_state.path() + "/victim.txt";
    writeFile(target, "precious");
    // Saved before the logger starts, because logFileBaseName() changes once the run has to take
    // another name.
    const QString planted = logName();
    ASSERT_TRUE(QFile::link(target, planted));
    {
        Logger log;
        logStream() << "reaches the run's own log";
        logEndLine();
    }
    QFile victim(target);
    ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
    EXPECT_EQ(victim.readAll(), "precious");
    // The link must be left in place, neither replaced by a real file nor removed.
    EXPECT_TRUE(QFileInfo(planted).isSymLink());
    // The run took the next free name.
    EXPECT_EQ(logFileBaseName(), QFileInfo(planted).path() + "/" + QFileInfo(planted).completeBaseName() + "-2");
    const QStringList lines = readLines(logName());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[1].mid(13), "reaches the run's own log");
}

TEST_F(LogFolder, RefusesAFolderThatIsALinkAndKeepsTheLinesInMemory)
{
    const QString elsewhere = m_state.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Only the temporary folder exists so far, so the link itself takes the name of the log
    // folder.
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    Logger log;
    EXPECT_FALSE(log.hasFile());
    logStream() << "kept in memory";
    logEndLine();
    EXPECT_TRUE(log.memoryText().contains("kept in memory"));
    EXPECT_TRUE(QDir(elsewhere).entryList(QDir::Files).isEmpty());
}

TEST_F(LogFolder, ThreeDumpsFirstMovesWithItsLogOthersAreDeleted)
{
    ASSERT_TRUE(QDir().mkpath(folder() + "/Event"));
    writeFile(folder() + "/Event/2000.01.01_00.00.00.000.dmp");  // an earlier report
    // The oldest run's dump and log move to Event. The later two dumps are deleted, but their logs
    // stay where they are.
    const QStringList runs = {"2020.05.01_10.00.00.000", "2020.05.02_10.00.00.000", "2020.05.03_10.00.00.000"};
    for (const QString& run : runs) {
        writeFile(folder() + "/" + run + ".dmp");
        writeFile(folder() + "/" + run + ".txt");
    }
    const ProblemReports reports = gatherProblemReports(folder());
    ASSERT_TRUE(reports.found);
    EXPECT_EQ(reports.eventFolder, QDir(folder() + "/Event").absolutePath());
    // Exactly these two files: the earlier report planted in Event is cleared away when a new one
    // is gathered.
    EXPECT_EQ(QDir(reports.eventFolder).entryList(QDir::Files), QStringList({runs[0] + ".dmp", runs[0] + ".txt"}));
    EXPECT_TRUE(QDir(folder()).entryList({"*.dmp"}, QDir::Files).isEmpty());
    EXPECT_EQ(QDir(folder()).entryList({"*.txt"}, QDir::Files), QStringList({runs[1] + ".txt", runs[2] + ".txt"}));
}

// Runs started in the same millisecond add "-2", "-3" ... to the time stamp:
// the earliest run's dump is the one gathered, whatever the names' order.
TEST_F(LogFolder, DumpsOfRunsStartedTogetherGatherTheEarliestRunsDump)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    // In plain character order "-" comes before ".", so "...000-10.dmp" would sort ahead of
    // "...000.dmp", and "-10" ahead of "-2". The run without a suffix is the earliest and must be
    // chosen all the same.
    const QStringList runs = {"2020.05.01_10.00.00.000-10", "2020.05.01_10.00.00.000-2", "2020.05.01_10.00.00.000",
                              "2020.05.01_10.00.00.001"};
    for (const QString& run : runs) {
        writeFile(folder() + "/" + run + ".dmp");
        writeFile(folder() + "/" + run + ".txt");
    }
    const ProblemReports reports = gatherProblemReports(folder());
    ASSERT_TRUE(reports.found);
    EXPECT_EQ(QDir(reports.eventFolder).entryList(QDir::Files),
              QStringList({"2020.05.01_10.00.00.000.dmp", "2020.05.01_10.00.00.000.txt"}));
    EXPECT_TRUE(QDir(folder()).entryList({"*.dmp"}, QDir::Files).isEmpty());
    EXPECT_EQ(QDir(folder()).entryList({"*.txt"}, QDir::Files).size(), 3);
}

TEST_F(LogFolder, NoDumpNoReport)
{
    ASSERT_TRUE(QDir().mkpath(folder()));
    writeFile(folder() + "/2020.05.01_10.00.00.000.txt");
    EXPECT_FALSE(gatherProblemReports(folder()).found);
    // Without a dump the Event folder is not even created.
    EXPECT_FALSE(QFileInfo::exists(folder() + "/Event"));
}

// Links planted in or as the log folder never lead the gathering anywhere else,
// and only the run files it made are moved or deleted.
TEST_F(LogFolder, GatheringFollowsNoLinkAndTouchesOnlyTheRunsOwnFiles)
{
    const QString victim = m_state.path() + "/victim";
    const QString dump = "2020.05.01_10.00.00.000.dmp";
    struct Case {
        const char* name;
        std::function<void()> plant;
        bool found;
    };
    // Each plant runs after the folders are rebuilt, and each case expects no report. The lambdas
    // capture by reference and are called while the paths are still in scope.
    const Case cases[] = {
        {"Event is a link to another folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder()));
             writeFile(folder() + "/" + dump);
             ASSERT_TRUE(QFile::link(victim, folder() + "/Event"));
         },
         false},
        {"the log folder is a link to another folder",
         [&] {
             ASSERT_TRUE(QDir().mkpath(m_state.path()));
             writeFile(victim + "/" + dump);
             ASSERT_TRUE(QDir().mkpath(victim + "/Event"));
             writeFile(victim + "/Event/2019.01.01_00.00.00.000.txt", "precious");
             ASSERT_TRUE(QFile::link(victim, folder()));
         },
         false},
        {"the dumps are links to files elsewhere",
         [&] {
             ASSERT_TRUE(QDir().mkpath(folder()));
             ASSERT_TRUE(QFile::link(victim + "/a.txt", folder() + "/" + dump));
             ASSERT_TRUE(QFile::link(victim + "/b.txt", folder() + "/2020.05.02_10.00.00.000.dmp"));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case may have left the log folder as a link to victim. Removing a folder
        // does not remove such a link, so QFile::remove takes it away; victim is then rebuilt from
        // nothing.
        QDir(folder()).removeRecursively();
        QFile::remove(folder());
        QDir(victim).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(victim));
        // The dump has a run's name, so clearing old reports through a linked Event folder would
        // delete it and show up below.
        for (const char* name : {"a.txt", "b.txt", "2018.01.01_00.00.00.000.dmp"})
            writeFile(victim + "/" + name, "precious");
        // Two listings are needed: before names the files whose content must still be "precious",
        // while planted includes what the case itself added, such as a dump holding "x".
        const QStringList before = QDir(victim).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
        c.plant();
        // An ASSERT inside a lambda leaves only the lambda, so the test has to stop here by
        // itself.
        if (HasFatalFailure()) return;
        const QStringList planted = QDir(victim).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);

        const ProblemReports reports = gatherProblemReports(folder());
        EXPECT_EQ(reports.found, c.found);
        EXPECT_TRUE(reports.moved.isEmpty());
        EXPECT_EQ(QDir(victim).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot), planted);
        for (const QString& name : before) {
            QFile file(victim + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
            EXPECT_EQ(file.readAll(), "precious") << name.toStdString();
        }
        // Only the case with the linked log folder makes this folder. Its old report must survive.
        if (QFileInfo::exists(victim + "/Event")) {
            EXPECT_EQ(QDir(victim + "/Event").entryList(QDir::Files), QStringList{"2019.01.01_00.00.00.000.txt"});
        }
    }
}

TEST_F(LogFolder, GatheringLeavesFilesItDidNotMakeInTheEventFolder)
{
    ASSERT_TRUE(QDir().mkpath(folder() + "/Event"));
    writeFile(folder() + "/Event/2000.01.01_00.00.00.000.dmp");  // an earlier report
    writeFile(folder() + "/Event/notes.odt", "the user's own");
    writeFile(folder() + "/2020.05.01_10.00.00.000.dmp");
    const ProblemReports reports = gatherProblemReports(folder());
    ASSERT_TRUE(reports.found);
    // The earlier report goes because its name is a run's; notes.odt stays.
    EXPECT_EQ(QDir(folder() + "/Event").entryList(QDir::Files),
              QStringList({"2020.05.01_10.00.00.000.dmp", "notes.odt"}));
}

TEST_F(LogFolder, TheAcceptedFolderIsOpenedOnceAndARefusedOneGivesNoDescriptor)
{
    {
        Logger log;
        ASSERT_TRUE(log.hasFile());
        struct stat byDescriptor, byName;
        ASSERT_EQ(fstat(log.folderDescriptor(), &byDescriptor), 0);
        ASSERT_EQ(lstat(QFile::encodeName(folder()).constData(), &byName), 0);
        // Inode numbers are unique only within one device, so both must agree to prove that the
        // descriptor is the folder now at that name.
        EXPECT_EQ(byDescriptor.st_ino, byName.st_ino);
        EXPECT_EQ(byDescriptor.st_dev, byName.st_dev);
    }
    // The first logger has ended with its block, and its folder must go before a link can take the
    // name.
    QDir(folder()).removeRecursively();
    const QString elsewhere = m_state.path() + "/elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, folder()));
    Logger refused;
    EXPECT_EQ(refused.folderDescriptor(), -1);
}
