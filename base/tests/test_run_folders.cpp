// The private folders of runs in the temporary folder carry a lock their run
// holds while it lives; a run removes those whose lock is free, and nothing
// else: not a live run's (in whatever process-id namespace it runs), not a
// folder of the earlier naming, not a link, not a file, nothing a link inside
// points at.

#include "prefs/RunFolders.h"
#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool writeFile(const QString& path)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly) && file.write("x") == 1;
}

// The id of a process that has ended (and been reaped).
qint64 endedProcess()
{
    const pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

bool isThere(const QString& path)
{
    struct stat st;
    return lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// Whether the lock file can be taken now by someone else than its holder.
bool lockIsFree(const QString& lock)
{
    const int fd = ::open(QFile::encodeName(lock).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Another process holding a lock file, as a run in a container holds its
// folder's: nothing of it is in the folder's name. It lets go when told to.
class LockHolder {
public:
    explicit LockHolder(const QString& lock)
    {
        const QByteArray path = QFile::encodeName(lock);
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_letGo) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // Only calls that are safe in a child of a threaded process.
            const int fd = ::open(path.constData(), O_RDWR);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            ::close(m_letGo[1]);
            [[maybe_unused]] const ssize_t told = ::write(ready[1], &held, 1);
            char byte;
            [[maybe_unused]] const ssize_t heard = ::read(m_letGo[0], &byte, 1);
            _exit(0);
        }
        ::close(ready[1]);
        ::close(m_letGo[0]);
        char held = 0;
        m_holding = ::read(ready[0], &held, 1) == 1 && held == 1;
        ::close(ready[0]);
    }
    ~LockHolder() { letGo(); }
    bool isHolding() const { return m_holding; }
    void letGo()
    {
        if (m_pid <= 0) return;
        ::close(m_letGo[1]);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_letGo[2] = {-1, -1};
    bool m_holding = false;
};

}  // namespace

TEST(RunFolders, ARunsFolderIsPrivateAndLockedWhileItLives)
{
    QTemporaryDir place(TestEnvironment::root() + "/runs-XXXXXX");
    QString path;
    {
        runfolders::RunFolder folder(place.path(), "stem");
        ASSERT_TRUE(folder.isValid());
        path = folder.path();
        EXPECT_TRUE(QRegularExpression("/stem-[A-Za-z0-9]{6}$").match(path).hasMatch()) << path.toStdString();
        struct stat st;
        ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(folder.filePath("a"), path + "/a");
        EXPECT_EQ(runfolders::currentRunFolder(), path);
        const QString lock = path + "/" + runfolders::lockFileName();
        ASSERT_TRUE(QFileInfo(lock).isFile());
        EXPECT_FALSE(lockIsFree(lock)) << "the lock is held while the folder lives";
        ASSERT_TRUE(writeFile(path + "/user/OrvaneTech/Tessaly.conf"));
        EXPECT_TRUE(runfolders::removeFoldersOfEndedRuns(place.path(), "stem").isEmpty());
    }
    EXPECT_FALSE(isThere(path));
    EXPECT_TRUE(runfolders::currentRunFolder().isEmpty());
    EXPECT_FALSE(runfolders::RunFolder(place.path() + "/none", "stem").isValid());
}

TEST(RunFolders, OnlyTheFoldersOfRunsKnownToBeGoneAreRemovedWithoutFollowingALink)
{
    QTemporaryDir place(TestEnvironment::root() + "/runs-XXXXXX");
    const QString p = place.path();
    const QString lock = runfolders::lockFileName();
    const QString ended = "stem-Ended1";
    const QString held = "stem-Held01";          // its run lives in another process (another namespace, say)
    const QString lockless = "stem-NoLock";      // a run ended between making its folder and its lock
    const QString locklessFull = "stem-Things";  // without a lock, yet not empty: not a run's as it makes them
    const QString linkedLock = "stem-LnLock";
    const QString pipeLock = "stem-PpLock";
    const QString link = "stem-Linked";
    const QString file = "stem-AFile0";
    const QString deep = "stem-Deeper";
    const QString earlier = QString("stem-%1-%2-abcdef").arg(endedProcess()).arg(12345);  // the earlier naming
    const QString other = "other-Ended1";
    const QString outside = p + "/outside";

    ASSERT_TRUE(writeFile(outside + "/kept.txt"));
    // An ended run's folder with files, a folder in it, and links out of it.
    ASSERT_TRUE(writeFile(p + "/" + ended + "/" + lock));
    ASSERT_TRUE(writeFile(p + "/" + ended + "/user/OrvaneTech/Tessaly.conf"));
    ASSERT_TRUE(writeFile(p + "/" + ended + "/scratch/a"));
    ASSERT_TRUE(QFile::link(outside, p + "/" + ended + "/user/out"));
    ASSERT_TRUE(QFile::link(outside + "/kept.txt", p + "/" + ended + "/file-out"));
    for (const QString& name : {held, other, earlier}) ASSERT_TRUE(writeFile(p + "/" + name + "/" + lock));
    ASSERT_TRUE(writeFile(p + "/" + held + "/a"));
    ASSERT_TRUE(QDir().mkpath(p + "/" + lockless));
    ASSERT_TRUE(writeFile(p + "/" + locklessFull + "/a"));
    ASSERT_TRUE(QDir().mkpath(p + "/" + linkedLock));
    ASSERT_TRUE(QFile::link(outside + "/kept.txt", p + "/" + linkedLock + "/" + lock));
    ASSERT_TRUE(QDir().mkpath(p + "/" + pipeLock));
    ASSERT_EQ(mkfifo(QFile::encodeName(p + "/" + pipeLock + "/" + lock).constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(outside, p + "/" + link));
    ASSERT_TRUE(writeFile(p + "/" + file));
    QString nested = p + "/" + deep;
    ASSERT_TRUE(writeFile(nested + "/" + lock));
    for (int level = 0; level < 12; ++level) nested += "/d";
    ASSERT_TRUE(writeFile(nested + "/a"));

    LockHolder holder(p + "/" + held + "/" + lock);
    ASSERT_TRUE(holder.isHolding());
    QStringList removed = runfolders::removeFoldersOfEndedRuns(p, "stem");
    removed.sort();
    QStringList expected{ended, lockless};
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const QString& name : expected) EXPECT_FALSE(isThere(p + "/" + name)) << name.toStdString();
    for (const QString& name : {held, locklessFull, linkedLock, pipeLock, link, file, deep, earlier, other})
        EXPECT_TRUE(isThere(p + "/" + name)) << name.toStdString();
    EXPECT_TRUE(QFile::exists(outside + "/kept.txt"));
    EXPECT_TRUE(QFile::exists(nested + "/a")) << "a tree too deep to be a run's is left as it is";
    EXPECT_TRUE(QFile::exists(p + "/" + held + "/a"));

    // Once its run has ended, the held one goes too.
    holder.letGo();
    EXPECT_EQ(runfolders::removeFoldersOfEndedRuns(p, "stem"), QStringList{held});
    EXPECT_TRUE(runfolders::removeFoldersOfEndedRuns(p + "/none", "stem").isEmpty());
}
