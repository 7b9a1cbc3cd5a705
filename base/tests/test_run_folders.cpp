// The private folders of runs in the temporary folder carry their run's
// process id and start time; a run removes those of runs that ended, and
// nothing else: not a live run's, not a link, not a file, nothing a link
// inside points at.

#include "prefs/RunFolders.h"
#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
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

}  // namespace

TEST(RunFolders, ARunsFolderIsNamedByItsProcessAndItsStartTime)
{
    const quint64 start = runfolders::processStartTime(getpid());
    ASSERT_NE(start, 0u) << "the process table cannot be read";
    EXPECT_EQ(runfolders::processStartTime(endedProcess()), 0u);
    const QString name = runfolders::templateForThisRun("/some/where", "stem");
    EXPECT_EQ(name, QString("/some/where/stem-%1-%2-XXXXXX").arg(getpid()).arg(start));
    QTemporaryDir made(runfolders::templateForThisRun(TestEnvironment::root(), "stem"));
    ASSERT_TRUE(made.isValid());
    EXPECT_TRUE(
        QRegularExpression(QString("/stem-%1-%2-[^/]{6}$").arg(getpid()).arg(start)).match(made.path()).hasMatch())
        << made.path().toStdString();
}

TEST(RunFolders, OnlyTheFoldersOfEndedRunsAreRemovedWithoutFollowingALink)
{
    QTemporaryDir place(TestEnvironment::root() + "/runs-XXXXXX");
    const QString p = place.path();
    const qint64 self = getpid();
    const quint64 start = runfolders::processStartTime(self);
    ASSERT_NE(start, 0u);
    const QString ended = QString("stem-%1-%2-abcdef").arg(endedProcess()).arg(start);
    const QString reused = QString("stem-%1-%2-ghijkl").arg(self).arg(start + 1);  // this id, another start
    const QString live = QString("stem-%1-%2-mnopqr").arg(self).arg(start);
    const QString unknown = QString("stem-%1-0-stuvwx").arg(self);  // its start could not be read: kept
    const QString link = QString("stem-%1-%2-linked").arg(endedProcess()).arg(start);
    const QString file = QString("stem-%1-%2-afile0").arg(endedProcess()).arg(start);
    const QString deep = QString("stem-%1-%2-deeper").arg(endedProcess()).arg(start);
    const QString other = QString("other-%1-%2-abcdef").arg(endedProcess()).arg(start);
    const QString outside = p + "/outside";

    ASSERT_TRUE(writeFile(outside + "/kept.txt"));
    // An ended run's folder with files, a folder in it, and links out of it.
    ASSERT_TRUE(writeFile(p + "/" + ended + "/user/OrvaneTech/Tessaly.conf"));
    ASSERT_TRUE(writeFile(p + "/" + ended + "/scratch/a"));
    ASSERT_TRUE(QFile::link(outside, p + "/" + ended + "/user/out"));
    ASSERT_TRUE(QFile::link(outside + "/kept.txt", p + "/" + ended + "/file-out"));
    for (const QString& name : {reused, live, unknown, other}) ASSERT_TRUE(writeFile(p + "/" + name + "/a"));
    ASSERT_TRUE(QFile::link(outside, p + "/" + link));
    ASSERT_TRUE(writeFile(p + "/" + file));
    QString nested = p + "/" + deep;
    for (int level = 0; level < 12; ++level) nested += "/d";
    ASSERT_TRUE(writeFile(nested + "/a"));

    QStringList removed = runfolders::removeFoldersOfEndedRuns(p, "stem");
    removed.sort();
    QStringList expected{ended, reused};
    expected.sort();
    EXPECT_EQ(removed, expected);
    for (const QString& name : expected) EXPECT_FALSE(isThere(p + "/" + name)) << name.toStdString();
    for (const QString& name : {live, unknown, link, file, other, deep})
        EXPECT_TRUE(isThere(p + "/" + name)) << name.toStdString();
    EXPECT_TRUE(QFile::exists(outside + "/kept.txt"));
    EXPECT_TRUE(QFile::exists(nested + "/a")) << "a tree too deep to be a run's is left as it is";
    EXPECT_TRUE(QFile::exists(p + "/" + live + "/a"));

    // Without the process table nothing can be told, and nothing goes.
    EXPECT_TRUE(runfolders::removeFoldersOfEndedRuns(p + "/none", "stem").isEmpty());
}
