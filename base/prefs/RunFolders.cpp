#include "prefs/RunFolders.h"

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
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

}  // namespace

quint64 processStartTime(qint64 pid)
{
    const QByteArray path = "/proc/" + QByteArray::number(pid) + "/stat";
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buffer[1024];
    ssize_t size;
    do {
        size = ::read(fd, buffer, sizeof buffer - 1);
    } while (size < 0 && errno == EINTR);
    ::close(fd);
    if (size <= 0) return 0;
    // The command's name, in parentheses, may hold anything: the fields
    // follow its last parenthesis, the state (the third field) first.
    const QByteArray text(buffer, size);
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = text.mid(close + 1).simplified().split(' ');
    constexpr int kStartTime = 22 - 3;
    bool ok = false;
    const quint64 start = fields.size() > kStartTime ? fields.at(kStartTime).toULongLong(&ok) : 0;
    return ok ? start : 0;
}

QString templateForThisRun(const QString& folder, const QString& stem)
{
    const qint64 pid = ::getpid();
    return QStringLiteral("%1/%2-%3-%4-XXXXXX").arg(folder, stem).arg(pid).arg(processStartTime(pid));
}

QStringList removeFoldersOfEndedRuns(const QString& folder, const QString& stem)
{
    QStringList removed;
    if (folder.isEmpty() || processStartTime(::getpid()) == 0) return removed;
    const QRegularExpression pattern(
        QStringLiteral("^%1-(\\d{1,10})-(\\d{1,20})-[^/]{6}$").arg(QRegularExpression::escape(stem)));
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return removed;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return removed;
    }
    QList<QByteArray> ended;
    while (const dirent* entry = ::readdir(dir)) {
        const QRegularExpressionMatch match = pattern.match(QFile::decodeName(entry->d_name));
        if (!match.hasMatch()) continue;
        const qint64 pid = match.captured(1).toLongLong();
        const quint64 start = match.captured(2).toULongLong();
        if (pid > 0 && processStartTime(pid) == start && start != 0) continue;  // its run lives
        if (pid > 0 && start == 0 && processStartTime(pid) != 0) continue;      // cannot be told: kept
        ended << QByteArray(entry->d_name);
    }
    for (const QByteArray& name : std::as_const(ended)) {
        struct stat st;
        if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid())
            continue;
        int entries = 0;
        if (removeTree(fd, name.constData(), st, 0, entries)) removed << QFile::decodeName(name);
    }
    ::closedir(dir);
    return removed;
}

}  // namespace runfolders
