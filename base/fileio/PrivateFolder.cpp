/*
 * Finds a folder for temporary files and makes folders closed to other users. temporaryFolder
 * tries the system's folder first, taking it as it stands, then hands each fallback to
 * openPrivateFolder, so a fallback is returned only once it has been opened and its owner checked.
 * That trial descriptor is closed at once, since the caller wants only the path.
 */
#include "fileio/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void tell(QString* why, const QString& text)
{
    if (why) *why = text;
}

// An absolute folder other than the root named by an environment variable;
// empty otherwise.
QString absoluteFolder(const char* variable)
{
    // Cleaned before the comparison, so that "/tmp/.." counts as the root too; an unset variable
    // gives an empty path, which is not absolute.
    const QString path = QDir::cleanPath(QFile::decodeName(qgetenv(variable)));
    return QDir::isAbsolutePath(path) && path != QLatin1String("/") ? path : QString();
}

bool isWritableFolder(const QString& path)
{
    const QByteArray local = QFile::encodeName(path);
    struct stat st;
    // Making a file in a folder takes search permission as well as write permission. A link to a
    // folder passes here, because stat() follows it.
    return ::stat(local.constData(), &st) == 0 && S_ISDIR(st.st_mode) && ::access(local.constData(), W_OK | X_OK) == 0;
}

}  // namespace

int openPrivateFolder(const QString& path, QString* why)
{
    if (path.isEmpty() || !QDir().mkpath(path)) {
        tell(why, QStringLiteral("Failed to mkdir %1").arg(path));
        return -1;
    }
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    // Asked of the open descriptor rather than the path, so the folder checked is the one whose
    // mode changes below, even if the path is renamed meanwhile.
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
        if (fd >= 0) ::close(fd);
        tell(why, QStringLiteral("Failed to mkdir %1").arg(path));
        return -1;
    }
    if ((st.st_mode & 0777) != 0700 && fchmod(fd, 0700) != 0)
        tell(why, QStringLiteral("Failed to set permissions for %1").arg(path));
    return fd;
}

QString temporaryFolder(QStringList* tried)
{
    // QDir::tempPath() answers "" when TMPDIR names no folder, and takes a
    // relative one in the working folder.
    const QString system = QDir::tempPath();
    const bool relative = qEnvironmentVariableIsSet("TMPDIR") && !qEnvironmentVariableIsEmpty("TMPDIR") &&
                          !QDir::isAbsolutePath(qEnvironmentVariable("TMPDIR"));
    if (tried) {
        tried->clear();
        *tried << (qEnvironmentVariableIsEmpty("TMPDIR") ? QStringLiteral("/tmp") : qEnvironmentVariable("TMPDIR"));
    }
    if (!relative && !system.isEmpty() && isWritableFolder(system)) return system;

    QStringList candidates;
    const QString runtime = absoluteFolder("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) candidates << runtime + QStringLiteral("/Tessaly");
    QString cache = absoluteFolder("XDG_CACHE_HOME");
    // With HOME=/home/u and no usable XDG_CACHE_HOME, the candidate becomes
    // /home/u/.cache/Tessaly/temporary.
    if (cache.isEmpty()) {
        const QString home = absoluteFolder("HOME");
        if (!home.isEmpty()) cache = home + QStringLiteral("/.cache");
    }
    if (!cache.isEmpty()) candidates << cache + QStringLiteral("/Tessaly/temporary");
    for (const QString& folder : candidates) {
        if (tried) *tried << folder;
        const int fd = openPrivateFolder(folder);
        if (fd < 0) continue;
        ::close(fd);
        return folder;
    }
    return QString();
}
