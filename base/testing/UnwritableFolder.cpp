/*
 * Makes a folder read-only by a bind mount, falling back to its mode bits, and remembers in m_how
 * which way worked so that the destructor undoes just that one.
 */
#include "UnwritableFolder.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QString error()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}
}  // namespace

UnwritableFolder::UnwritableFolder(const QString& path) : m_path(path)
{
    const QByteArray name = QFile::encodeName(path);
    // Two calls are needed, since Linux ignores the read-only flag when a bind mount is first
    // made.
    if (::mount(name.constData(), name.constData(), nullptr, MS_BIND, nullptr) != 0) {
        m_why = QStringLiteral("cannot mount here (%1)").arg(error());
    } else if (::mount(nullptr, name.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        // The reason is built before umount2 runs, as that call may change errno.
        m_why = QStringLiteral("cannot remount read-only (%1)").arg(error());
        ::umount2(name.constData(), MNT_DETACH);
    } else {
        m_how = How::ReadOnlyMount;
        return;
    }
    if (::geteuid() == 0) {
        m_why += QStringLiteral(", and a folder's mode does not stop root");
        return;
    }
    struct stat st;
    if (::stat(name.constData(), &st) != 0 || ::chmod(name.constData(), 0555) != 0) {
        m_why += QStringLiteral(", and its mode cannot be changed (%1)").arg(error());
        return;
    }
    // The mode from before the chmod, such as 0755, for the destructor to restore.
    m_mode = st.st_mode & 07777;
    m_how = How::Mode;
}

UnwritableFolder::~UnwritableFolder()
{
    const QByteArray name = QFile::encodeName(m_path);
    if (m_how == How::ReadOnlyMount) ::umount2(name.constData(), MNT_DETACH);
    if (m_how == How::Mode) ::chmod(name.constData(), m_mode);
}
