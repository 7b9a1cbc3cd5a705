#include "log/ProblemReports.h"

#include "log/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Everything here works on descriptors of folders opened without following a
// link, and touches only regular files of this user's that carry the names
// this program gives a run's files: a link planted in the log folder, or a
// log folder that is a link, never leads anywhere else.

// The names of a run's files: the run's time stamp, with "-2", "-3" ... for
// runs started in the same millisecond, and ".dmp" or ".txt".
const QRegularExpression& runFileName()
{
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.\d{3})(?:-(\d{1,4}))?\.(dmp|txt)$)"));
    return pattern;
}

bool isRunFileName(const QString& name)
{
    return runFileName().match(name).hasMatch();
}

// Earlier runs first: by time stamp, then in the order their names were taken.
bool runsEarlier(const QString& a, const QString& b)
{
    const QRegularExpressionMatch x = runFileName().match(a);
    const QRegularExpressionMatch y = runFileName().match(b);
    if (x.captured(1) != y.captured(1)) return x.captured(1) < y.captured(1);
    const int runX = x.captured(2).isEmpty() ? 1 : x.captured(2).toInt();
    const int runY = y.captured(2).isEmpty() ? 1 : y.captured(2).toInt();
    if (runX != runY) return runX < runY;
    return a < b;
}

bool isOwnRegularFile(int folder, const QString& name)
{
    struct stat st;
    return fstatat(folder, QFile::encodeName(name).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           st.st_uid == geteuid();
}

// Opens a folder of this user's that is not a link; -1 otherwise.
int openOwnFolder(int parent, const QString& name)
{
    const int fd = ::openat(parent, QFile::encodeName(name).constData(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The run files of this user's in the folder, earlier runs first.
QStringList runFiles(int folder)
{
    QStringList names;
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return names;
    DIR* dir = fdopendir(own);
    if (!dir) {
        ::close(own);
        return names;
    }
    while (const dirent* entry = readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isRunFileName(name) && isOwnRegularFile(folder, name)) names << name;
    }
    closedir(dir);
    std::sort(names.begin(), names.end(), runsEarlier);
    return names;
}

struct Folder {
    int fd = -1;
    explicit Folder(int descriptor) : fd(descriptor) {}
    ~Folder()
    {
        if (fd >= 0) ::close(fd);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

}  // namespace

ProblemReports gatherProblemReports(const QString& logFolder)
{
    ProblemReports reports;
    const QString path = QDir::cleanPath(logFolder.isEmpty() ? logDirectory() : logFolder);
    const Folder folder(openOwnFolder(AT_FDCWD, path));
    if (folder.fd < 0) return reports;
    QStringList dumps;
    for (const QString& name : runFiles(folder.fd))
        if (name.endsWith(QLatin1String(".dmp"))) dumps << name;
    if (dumps.isEmpty()) return reports;

    const QString eventName = QStringLiteral("Event");
    mkdirat(folder.fd, "Event", 0700);
    const Folder event(openOwnFolder(folder.fd, eventName));
    if (event.fd < 0) {
        logStream() << "Problem reports: the folder " << path << "/Event is refused";
        logEndLine();
        return reports;
    }
    fchmod(event.fd, 0700);
    reports.found = true;
    reports.eventFolder = QDir(path).absoluteFilePath(eventName);
    for (const QString& old : runFiles(event.fd)) unlinkat(event.fd, QFile::encodeName(old).constData(), 0);

    for (int i = 0; i < dumps.size(); ++i) {
        const QString dump = dumps[i];
        if (i == 0) {
            QString log = dump;
            log.replace(log.size() - 4, 4, QStringLiteral(".txt"));
            for (const QString& name : {dump, log}) {
                if (!isOwnRegularFile(folder.fd, name)) continue;
                const QByteArray local = QFile::encodeName(name);
                if (renameat(folder.fd, local.constData(), event.fd, local.constData()) == 0)
                    reports.moved << reports.eventFolder + QLatin1Char('/') + name;
            }
        } else {
            unlinkat(folder.fd, QFile::encodeName(dump).constData(), 0);
        }
    }
    return reports;
}
