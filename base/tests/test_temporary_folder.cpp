// Where temporary files go when the system's temporary folder is missing:
// a private folder of the user's, never a link planted at its name, never
// the root or the working folder.

#include "fileio/PrivateFolder.h"
#include "testing/EnvironmentVariables.h"
#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

// Each case empties the place, sets up what it plants, points the four variables there and
// compares both the folder chosen and the list of folders tried.
TEST(TemporaryFolder, AMissingSystemFolderGivesAPrivateFolderOfTheUsers)
{
    const QTemporaryDir place(TestEnvironment::root() + "/temporary-XXXXXX");
    const QString p = place.path();
    // Target of the planted link. It must still be empty after every case, which shows that
    // nothing was written through the link.
    const QString elsewhere = p + "/elsewhere";
    const struct Case {
        const char* name;
        QString tmpdir, runtime, cache, home;
        std::function<void()> plant;
        QString expected;   // empty: none
        // A link is listed although it is refused, but a relative or root runtime folder is not:
        // the last case, with "/" as runtime and home, expects p + "/none" alone.
        QStringList tried;  // the folders looked at, for the log
    } cases[] = {
        {"the system's folder is there",
         p + "/tmp",
         p + "/run",
         p + "/cache",
         p + "/home",
         [&] { QDir().mkpath(p + "/tmp"); },
         p + "/tmp",
         {p + "/tmp"}},
        {"TMPDIR names no folder",
         p + "/none",
         p + "/run",
         p + "/cache",
         p + "/home",
         [] {},
         p + "/run/Tessaly",
         {p + "/none", p + "/run/Tessaly"}},
        {"TMPDIR names a file",
         p + "/file",
         p + "/run",
         p + "/cache",
         p + "/home",
         [&] {
             QFile file(p + "/file");
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         p + "/run/Tessaly",
         {p + "/file", p + "/run/Tessaly"}},
        // Qt takes it in the working folder.
        {"TMPDIR is relative",
         "tmp",
         p + "/run",
         p + "/cache",
         p + "/home",
         [&] { QDir().mkpath(p + "/tmp"); },
         p + "/run/Tessaly",
         {"tmp", p + "/run/Tessaly"}},
        {"a link planted in the runtime folder",
         p + "/none",
         p + "/run",
         p + "/cache",
         p + "/home",
         [&] {
             // The link needs its parent folder to exist, so run is made first; only the name
             // Tessaly in it is the link.
             QDir().mkpath(p + "/run");
             ASSERT_TRUE(QFile::link(elsewhere, p + "/run/Tessaly"));
         },
         p + "/cache/Tessaly/temporary",
         {p + "/none", p + "/run/Tessaly", p + "/cache/Tessaly/temporary"}},
        {"no runtime folder named",
         p + "/none",
         QString(),
         p + "/cache",
         p + "/home",
         [] {},
         p + "/cache/Tessaly/temporary",
         {p + "/none", p + "/cache/Tessaly/temporary"}},
        {"the cache under the home",
         p + "/none",
         "relative",
         QString(),
         p + "/home",
         [] {},
         p + "/home/.cache/Tessaly/temporary",
         {p + "/none", p + "/home/.cache/Tessaly/temporary"}},
        {"nothing but the root", p + "/none", "/", QString(), "/", [] {}, QString(), {p + "/none"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QFile::remove takes files and links (the link itself, not its target) and fails on a
        // folder, which removeRecursively then clears.
        for (const QString& folder : QDir(p).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
            QFile::remove(p + "/" + folder);
            QDir(p + "/" + folder).removeRecursively();
        }
        ASSERT_TRUE(QDir().mkpath(elsewhere));
        c.plant();
        // An ASSERT inside plant returns from that lambda only, so the failure has to be picked up
        // here to end the test.
        if (HasFatalFailure()) return;
        const QString working = QDir::currentPath();
        // With p as the working folder, the relative "tmp" names a folder that does exist, so that
        // case fails if relative paths are accepted.
        ASSERT_TRUE(QDir::setCurrent(p));
        QString folder;
        QStringList tried;
        {
            EnvironmentVariables variables;
            variables.set("TMPDIR", c.tmpdir);
            variables.set("XDG_RUNTIME_DIR", c.runtime);
            variables.set("XDG_CACHE_HOME", c.cache);
            variables.set("HOME", c.home);
            folder = temporaryFolder(&tried);
        }
        // Put back before the checks, so that a later ASSERT cannot leave the process inside a
        // folder that is about to be deleted.
        QDir::setCurrent(working);
        EXPECT_EQ(folder, c.expected);
        EXPECT_EQ(tried, c.tried);
        EXPECT_TRUE(QDir(elsewhere).isEmpty());
        // No folder, or the one plant made with ordinary permissions: the checks for a private
        // folder don't apply.
        if (c.expected.isEmpty() || c.expected == p + "/tmp") continue;
        struct stat st;
        // lstat describes the entry itself, so a link to a folder would fail S_ISDIR below, where
        // stat would follow it and pass.
        ASSERT_EQ(lstat(QFile::encodeName(folder).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
}
