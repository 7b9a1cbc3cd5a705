// The built program with its settings folder in hostile surroundings: a
// folder it cannot write, and a settings lock that never goes away.

#include "KeptFresh.h"
#include "ProgramRun.h"

#include "testing/NestedLists.h"
#include "testing/UnwritableFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSet>
#include <QSettings>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) &&
           file.write(bytes) == bytes.size();
}

// Runs the program in German until its window is shown: the translation it
// loads names the folder the settings gave it ("TransDir").
ProgramResult runInGermanUntilShown(ProgramRun& program)
{
    program.environment().insert("LC_ALL", "de_DE.UTF-8");
    program.environment().insert("LANG", "de_DE.UTF-8");
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    return program.run();
}

QString theLog(const ProgramRun& program)
{
    const QStringList logs = program.files(program.logFolder(), "*.txt");
    return logs.size() == 1 ? ProgramRun::readAll(program.logFolder() + "/" + logs[0]) : QString();
}

}  // namespace

// The settings folder is one the program cannot write. A refused value
// could be neither taken out nor moved aside, and Qt read it anyway: the
// nested lists overflowed the stack, a pipe kept the start waiting. The
// user's file is read through a cleaned copy instead (its other settings
// hold, here the translations folder) and stays as it was.
TEST(ProgramSettings, AFolderItCannotWriteIsReadThroughACleanedCopy)
{
    const struct {
        const char* name;
        QByteArray before;  // what stands in front of the refused value
        bool pipe;          // the settings file is a pipe instead
    } cases[] = {{"a refused value", "", false},
                 {"a refused value behind a byte-order mark", "\xef\xbb\xbf", false},
                 {"a pipe", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun program;
        const QString folder = program.home() + "/config/OrvaneTech";
        const QString path = folder + "/Tessaly.conf";
        const QByteArray text = "[General]\nPersistVersion=" + c.before + nestedListsValue(200000) +
                                "\nTransDir=" + QFile::encodeName(program.home()) + "/kept\n";
        ASSERT_TRUE(QDir().mkpath(folder));
        if (c.pipe) {
            ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            ASSERT_TRUE(writeBytes(path, text));
        }
        UnwritableFolder unwritable(folder);
        if (!unwritable.isValid())
            GTEST_SKIP() << "no folder the program cannot write: " << unwritable.why().toStdString();

        const ProgramResult result = runInGermanUntilShown(program);
        ASSERT_TRUE(result.finished) << "the program did not end";
        EXPECT_EQ(result.exitCode, 0) << result.standardError.right(2000).toStdString();
        EXPECT_TRUE(result.standardError.contains("tessaly: window shown"));
        const QString log = theLog(program);
        struct stat st;
        ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
        if (c.pipe) {
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            EXPECT_TRUE(log.contains("Settings: " + path + " could not be moved aside")) << log.toStdString();
        } else {
            EXPECT_EQ(readBytes(path), text);
            EXPECT_TRUE(log.contains("Settings: the value of \"PersistVersion\" in " + path)) << log.toStdString();
            EXPECT_TRUE(log.contains("Settings: " + path + " could not be rewritten")) << log.toStdString();
            EXPECT_TRUE(log.contains("Loading translation file " + program.home() + "/kept/Tessaly_de"))
                << log.toStdString();
        }
    }
}

namespace {

// A lock beside the user's settings file that is never given up.
struct LockCase {
    const char* name;
    bool folder;      // a folder of the lock's name, else another host's lock file
    bool keptFresh;   // its time renewed all the while the program runs
    bool photograph;  // a photograph on the command line, which is remembered in the settings at once
};

void PrintTo(const LockCase& c, std::ostream* out)
{
    *out << c.name;
}

class ProgramSettingsLock : public testing::TestWithParam<LockCase> {};

}  // namespace

// Qt waits for the settings lock without end before it writes the settings:
// a folder of that name hung the start with a photograph (and the quit
// without one), another host's lock froze the start until it counted as
// stale and was taken over, and one kept fresh froze it for ever. The program
// starts and quits, says in its log that the lock could not be taken, and
// writes neither the settings nor the lock.
TEST_P(ProgramSettingsLock, ALockThatIsNeverGivenUpLeavesTheSettingsUnwritten)
{
    const LockCase& c = GetParam();
    ProgramRun program;
    const QString path = program.home() + "/config/OrvaneTech/Tessaly.conf";
    const QString lock = path + ".lock";
    const QByteArray settings = "[FileHandling]\nLastImageDir=/nowhere\n";
    ASSERT_TRUE(writeBytes(path, settings));
    const QByteArray foreign = anotherHostsLock();
    if (c.folder) {
        ASSERT_TRUE(QDir().mkpath(lock));
    } else {
        ASSERT_TRUE(writeBytes(lock, foreign));
    }
    std::unique_ptr<KeptFresh> fresh = c.keptFresh ? std::make_unique<KeptFresh>(lock) : nullptr;

    QStringList arguments;
    if (c.photograph) {
        QImage photo(160, 120, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        for (int y = 30; y < 90; ++y)
            for (int x = 40; x < 120; ++x) photo.setPixel(x, y, qRgb(230, 200, 40));
        arguments << program.home() + "/photo.png";
        ASSERT_TRUE(photo.save(arguments.first()));
    }
    program.environment().insert(c.photograph ? "TESSALY_TEST_CLOSE_WHEN_READY" : "TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult result = program.run(arguments);
    fresh.reset();
    ASSERT_TRUE(result.finished) << "the program did not end";
    EXPECT_EQ(result.exitCode, 0) << result.standardError.right(2000).toStdString();
    EXPECT_TRUE(result.standardError.contains(c.photograph ? "tessaly: ready" : "tessaly: window shown"))
        << result.standardError.right(2000).toStdString();
    const QString log = theLog(program);
    EXPECT_TRUE(log.contains("Settings: " + lock + " could not be taken; this run's settings are not written"))
        << log.toStdString();
    EXPECT_EQ(readBytes(path), settings);
    if (c.folder) {
        EXPECT_TRUE(QFileInfo(lock).isDir());
    } else {
        EXPECT_EQ(readBytes(lock), foreign);
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, ProgramSettingsLock,
                         testing::Values(LockCase{"Folder", true, false, true},
                                         LockCase{"FolderWithoutPhotograph", true, false, false},
                                         LockCase{"AnotherHostsLock", false, false, true},
                                         LockCase{"AnotherHostsLockKeptFresh", false, true, true}),
                         [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

// The base folders of the environment must be absolute: a relative one is
// ignored, as the base-directory rules say. Qt took a relative
// XDG_CONFIG_HOME as it stood, and the settings went into the folder the
// program was started in. Nothing appears there now, the settings go to the
// default folder in the home, and the log says what was ignored.
TEST(ProgramSettings, RelativeBaseFoldersAreIgnored)
{
    const struct {
        const char* name;
        bool all;  // every base folder and folder list relative, else only XDG_CONFIG_HOME
    } cases[] = {{"XDG_CONFIG_HOME", false}, {"every base folder", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun program;
        const QString home = program.home() + "/user";
        ASSERT_TRUE(QDir().mkpath(home));
        program.environment().insert("HOME", home);
        program.environment().insert("XDG_CONFIG_HOME", "relative-config");
        if (c.all) {
            program.environment().insert("XDG_CONFIG_DIRS", "relative-etc");
            program.environment().insert("XDG_DATA_HOME", "relative-data");
            program.environment().insert("XDG_DATA_DIRS", "relative-share:share");
            program.environment().insert("XDG_CACHE_HOME", "relative-cache");
            program.environment().insert("XDG_STATE_HOME", "relative-state");
            program.environment().insert("XDG_RUNTIME_DIR", "relative-runtime");
        }
        QImage photo(160, 120, QImage::Format_RGB32);
        photo.fill(Qt::darkGreen);
        const QString photoPath = program.home() + "/photo.png";
        ASSERT_TRUE(photo.save(photoPath));
        program.environment().insert("TESSALY_TEST_CLOSE_WHEN_READY", "1");

        const QDir::Filters everything = QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System;
        const QStringList before = QDir(program.home()).entryList(everything);
        const ProgramResult result = program.run({photoPath});
        ASSERT_TRUE(result.finished) << "the program did not end";
        EXPECT_EQ(result.exitCode, 0) << result.standardError.right(2000).toStdString();
        EXPECT_TRUE(result.standardError.contains("tessaly: ready")) << result.standardError.right(2000).toStdString();

        EXPECT_EQ(QDir(program.home()).entryList(everything), before) << "the program wrote where it was started";
        const QString settings = home + "/.config/OrvaneTech/Tessaly.conf";
        EXPECT_TRUE(readBytes(settings).contains("RecentFiles")) << settings.toStdString();
        const QString logFolder = c.all ? home + "/.local/state/Tessaly" : program.logFolder();
        const QStringList logs = program.files(logFolder, "*.txt");
        ASSERT_EQ(logs.size(), 1) << logFolder.toStdString();
        const QString log = ProgramRun::readAll(logFolder + "/" + logs[0]);
        EXPECT_TRUE(log.contains("Environment: XDG_CONFIG_HOME \"relative-config\" is not an absolute path; it is "
                                 "ignored"))
            << log.toStdString();
        if (c.all) {
            EXPECT_TRUE(log.contains("Environment: XDG_DATA_DIRS \"relative-share:share\" holds paths that are not "
                                     "absolute; they are ignored"))
                << log.toStdString();
        }
    }
}

namespace {

// How long a change may take to reach the user's file here: it is written a
// couple of seconds after it is made; this leaves room for a loaded machine
// and the sanitizer build.
constexpr int kChangeBoundMs = 30000;

QString photographAt(const QString& path, QRgb colour)
{
    QImage photo(160, 120, QImage::Format_RGB32);
    photo.fill(colour);
    return photo.save(path) ? QFileInfo(path).canonicalFilePath() : QString();
}

}  // namespace

// A change of the run's settings waited for the next photograph or the quit:
// a run killed before them lost it. The run's change here is the one every
// start makes when the system's installation ID differs from the user's (the
// user's window layout goes, the new ID is taken). It reaches the user's file
// soon after, with no photograph opened, and a SIGKILL then loses nothing.
TEST(ProgramSettings, AChangeIsWrittenSoonAndSurvivesAKill)
{
    ProgramRun program;
    const QString tmp = program.home() + "/tmp";
    ASSERT_TRUE(QDir().mkpath(tmp));
    program.environment().insert("TMPDIR", tmp);
    program.environment().insert("TESSALY_TEST_REPORT", "1");
    const QString settings = program.home() + "/config/OrvaneTech/Tessaly.conf";
    ASSERT_TRUE(writeBytes(program.home() + "/etc-xdg/OrvaneTech/Tessaly.conf", "[General]\nID=installed-2\n"));
    ASSERT_TRUE(writeBytes(settings, "[General]\nID=installed-1\nTransDir=/kept\n\n[UI]\nScreenMode=0\n"));

    StartedRun tessaly(program);
    ASSERT_TRUE(tessaly.started());
    ASSERT_TRUE(tessaly.reader().waitFor("tessaly: undo=").hasMatch()) << tessaly.reader().all().toStdString();
    ASSERT_TRUE(waitUntil([&] { return readBytes(settings).contains("ID=installed-2"); }, kChangeBoundMs,
                          "the run's change to reach the user's file soon after it was made"))
        << readBytes(settings).toStdString();
    ASSERT_TRUE(tessaly.signal(SIGKILL));
    ASSERT_TRUE(tessaly.waitForEnd(kChangeBoundMs));
    const QSettings written(settings, QSettings::IniFormat);
    EXPECT_EQ(written.value("ID").toString(), "installed-2");
    EXPECT_EQ(written.value("TransDir").toString(), "/kept");
    EXPECT_FALSE(written.contains("UI/ScreenMode"));
}

// Without any usable temporary folder the user's file was not read at all:
// the log named an empty folder and the defaults were used. Now it is read
// (here its translations folder), left as it was, and the log names each
// folder tried.
TEST(ProgramSettings, WithoutATemporaryFolderTheUsersSettingsAreRead)
{
    ProgramRun program;
    const QString home = program.home();
    const QString settings = home + "/config/OrvaneTech/Tessaly.conf";
    const QByteArray text = "[General]\nTransDir=" + QFile::encodeName(home) + "/kept\n";
    ASSERT_TRUE(writeBytes(settings, text));
    ASSERT_TRUE(writeBytes(home + "/file", "not a folder"));
    program.environment().insert("TMPDIR", home + "/none");
    program.environment().insert("XDG_RUNTIME_DIR", home + "/file/runtime");
    program.environment().insert("XDG_CACHE_HOME", home + "/file/cache");
    const ProgramResult result = runInGermanUntilShown(program);
    ASSERT_TRUE(result.finished) << "the program did not end";
    EXPECT_EQ(result.exitCode, 0) << result.standardError.right(2000).toStdString();
    const QString log = program.logs();
    EXPECT_TRUE(log.contains(QString("Settings: no temporary folder could be used (tried %1/none, "
                                     "%1/file/runtime/Tessaly, %1/file/cache/Tessaly/temporary); the user's settings "
                                     "are read and not written")
                                 .arg(home)))
        << log.toStdString();
    EXPECT_TRUE(log.contains("Loading translation file " + home + "/kept/Tessaly_de")) << log.toStdString();
    EXPECT_EQ(readBytes(settings), text);
}

// Two instances that each open a photograph, side by side: each wrote the
// list of recent files it had read at its start with its own photograph in
// front, so the one that wrote last lost the other's. Both photographs are
// now in front of the list, then what it held before.
TEST(ProgramSettings, TwoInstancesKeepEachOthersRecentFiles)
{
    ProgramRun program;
    const QString settings = program.home() + "/config/OrvaneTech/Tessaly.conf";
    ASSERT_TRUE(writeBytes(settings, "[FileHandling]\nRecentFiles=/earlier/one.png, /earlier/two.png\n"));
    const QString first = photographAt(program.home() + "/first.png", qRgb(20, 120, 40));
    const QString second = photographAt(program.home() + "/second.png", qRgb(200, 40, 40));
    ASSERT_FALSE(first.isEmpty() || second.isEmpty());
    program.environment().insert("TESSALY_TEST_CLOSE_WHEN_READY", "1");
    const QList<ProgramResult> results = program.runEach({{first}, {second}});
    for (const ProgramResult& result : results) {
        ASSERT_TRUE(result.finished) << "a run did not end";
        EXPECT_EQ(result.exitCode, 0) << result.standardError.right(2000).toStdString();
    }
    const QStringList recent =
        QSettings(settings, QSettings::IniFormat).value("FileHandling/RecentFiles").toStringList();
    ASSERT_EQ(recent.size(), 4) << recent.join(", ").toStdString();
    EXPECT_EQ(QSet<QString>(recent.begin(), recent.begin() + 2), QSet<QString>({first, second}))
        << recent.join(", ").toStdString();
    EXPECT_EQ(recent.mid(2), QStringList({"/earlier/one.png", "/earlier/two.png"}));
}
