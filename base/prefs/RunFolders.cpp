#include "prefs/RunFolders.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runfolders {

namespace {

// How deep, and how large, a tree of a run's folder may be to be removed: a
// run's own holds a few files two levels down.
constexpr int kMaxDepth = 8;
constexpr int kMaxEntries = 4096;

// Removes the folder name in the open folder parent and everything in it,
// without following a link: a folder is opened only as a folder and never
// through a link, anything else is unlinked where it stands. The folder must
// still be the one looked at (device and inode) and belong to the user.
bool removeTree(int parent, const char* name, const struct stat& expected, int depth, int& entries)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || st.st_dev != expected.st_dev || st.st_ino != expected.st_ino ||
        st.st_uid != ::geteuid()) {
        ::close(fd);
        return false;
    }
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool whole = true;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (++entries > kMaxEntries) {
            whole = false;
            break;
        }
        struct stat child;
        if (::fstatat(fd, entry->d_name, &child, AT_SYMLINK_NOFOLLOW) != 0) {
            whole = false;
        } else if (S_ISDIR(child.st_mode)) {
            whole = depth < kMaxDepth && removeTree(fd, entry->d_name, child, depth + 1, entries) && whole;
        } else if (::unlinkat(fd, entry->d_name, 0) != 0) {
            whole = false;
        }
    }
    ::closedir(dir);
    return whole && ::unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

// The lock file's name, in the file system's encoding.
constexpr char kLockName[] = "lock";

// How often a run tries to make its folder when runs that clean up ended
// runs' folders take each new one away (each try meets another such run).
constexpr int kMakingTries = 8;

std::mutex currentMutex;
QString currentFolder;

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the open file is one of this user's regular files.
bool isOwnRegularLock(int fd)
{
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

RunFolder::RunFolder(const QString& parent, const QString& stem)
{
    if (parent.isEmpty()) return;
    for (int attempt = 0; attempt < kMakingTries; ++attempt) {
        QByteArray name = QFile::encodeName(parent + QLatin1Char('/') + stem + QStringLiteral("-XXXXXX"));
        if (!::mkdtemp(name.data())) return;  // mode 0700
        const int dir = ::open(name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (dir < 0) continue;  // taken away already: another run cleaning up
        struct stat made;
        const int lock = ::fstat(dir, &made) == 0
                             ? ::openat(dir, kLockName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                             : -1;
        const int error = errno;
        ::close(dir);
        if (lock < 0) {
            // ENOENT: the folder was taken away before its lock was made.
            if (error != ENOENT) {
                ::rmdir(name.constData());
                return;
            }
            continue;
        }
        // A run that found the folder without its lock, or with its lock
        // free, may have taken it meanwhile: then another one is made. Where
        // the file system has no such locks, no run can take the folder.
        if (::flock(lock, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
            ::close(lock);
            continue;
        }
        struct stat held, now;
        if (::fstat(lock, &held) != 0 || held.st_nlink == 0 || ::lstat(name.constData(), &now) != 0 ||
            !sameFile(now, made)) {
            ::close(lock);
            continue;
        }
        m_path = QFile::decodeName(name);
        m_lock = lock;
        const std::lock_guard<std::mutex> guard(currentMutex);
        currentFolder = m_path;
        return;
    }
}

RunFolder::~RunFolder()
{
    remove();
}

QString RunFolder::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

void RunFolder::remove()
{
    if (m_path.isEmpty()) return;
    {
        const std::lock_guard<std::mutex> guard(currentMutex);
        if (currentFolder == m_path) currentFolder.clear();
    }
    // Removed while its lock is still held: no other run takes it meanwhile.
    const QByteArray name = QFile::encodeName(m_path);
    struct stat st;
    if (::lstat(name.constData(), &st) == 0 && S_ISDIR(st.st_mode)) {
        int entries = 0;
        removeTree(AT_FDCWD, name.constData(), st, 0, entries);
    }
    ::close(m_lock);
    m_lock = -1;
    m_path.clear();
}

QString currentRunFolder()
{
    const std::lock_guard<std::mutex> guard(currentMutex);
    return currentFolder;
}

QString lockFileName()
{
    return QString::fromLatin1(kLockName);
}

QStringList removeFoldersOfEndedRuns(const QString& folder, const QString& stem)
{
    QStringList removed;
    if (folder.isEmpty()) return removed;
    const QRegularExpression pattern(QStringLiteral("^%1-[A-Za-z0-9]{6}$").arg(QRegularExpression::escape(stem)));
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return removed;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return removed;
    }
    QList<QByteArray> names;
    while (const dirent* entry = ::readdir(dir))
        if (pattern.match(QFile::decodeName(entry->d_name)).hasMatch()) names << QByteArray(entry->d_name);
    for (const QByteArray& name : std::as_const(names)) {
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        const int runFolder = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (runFolder < 0) continue;
        struct stat opened;
        const bool same = ::fstat(runFolder, &opened) == 0 && sameFile(opened, st);
        const int lock = same ? ::openat(runFolder, kLockName, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC) : -1;
        const int error = errno;
        ::close(runFolder);
        if (!same) continue;
        if (lock < 0) {
            // Without its lock: a run between making its folder and its lock
            // (it makes another one once this one is gone), or one that ended
            // there. Only an empty folder goes.
            if (error == ENOENT && ::unlinkat(fd, name.constData(), AT_REMOVEDIR) == 0)
                removed << QFile::decodeName(name);
            continue;
        }
        // Held: its run lives. Not to be tried: nothing can be told.
        if (!isOwnRegularLock(lock) || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
            ::close(lock);
            continue;
        }
        // Its run is gone; removed while this run holds the lock.
        int entries = 0;
        if (removeTree(fd, name.constData(), st, 0, entries)) removed << QFile::decodeName(name);
        ::close(lock);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace runfolders
