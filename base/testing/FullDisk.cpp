/*
 * Makes writes fail for want of room in one of two ways, chosen by the kind. The constructor
 * prepares the folder and mounts a tmpfs if needed; place() puts files there, fill() starts the
 * failures and release() ends them. The size limit and the signal handling belong to the whole
 * process, so fill() saves both and the destructor calls release() to put them back.
 */
#include "FullDisk.h"

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/mount.h>
#include <unistd.h>

FullDisk::FullDisk(Kind kind) : m_kind(kind)
{
    if (!m_dir.isValid()) {
        m_why = QStringLiteral("no temporary folder");
        return;
    }
    if (kind == FileSizeLimit) {
        m_valid = true;
        return;
    }
    const QByteArray path = QFile::encodeName(m_dir.path());
    if (::mount("tmpfs", path.constData(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=64k,mode=0700") != 0) {
        m_why = QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    m_mounted = m_valid = true;
}

FullDisk::~FullDisk()
{
    // The mount has to go here, before the member m_dir is destroyed and removes its folder.
    // MNT_DETACH works even while a file there is still open.
    release();
    if (m_mounted) ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
}

bool FullDisk::place(const QString& name, const QByteArray& bytes)
{
    QFile file(filePath(name));
    // QFile buffers writes, so a refusal by the kernel may show only at the flush.
    return m_valid && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.flush();
}

bool FullDisk::fill()
{
    if (!m_valid) return false;
    if (m_kind == FileSizeLimit) {
        // A second call must not save again, or the limit of 0 would replace the one to restore.
        if (m_limited) return true;
        if (::getrlimit(RLIMIT_FSIZE, &m_savedLimit) != 0) return false;
        // Ignored before the limit drops, so that a write past it returns an error instead of
        // raising a deadly signal.
        m_savedSignal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit none = m_savedLimit;
        // Only the soft limit changes. The hard one stays, so release() may raise the soft one
        // again without privileges.
        none.rlim_cur = 0;
        if (::setrlimit(RLIMIT_FSIZE, &none) != 0) {
            std::signal(SIGXFSZ, m_savedSignal);
            return false;
        }
        m_limited = true;
        return true;
    }
    const int fd = ::open(QFile::encodeName(filePath(QStringLiteral(".filler"))).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const QByteArray block(4096, 'f');
    // Whole blocks, then single bytes into what is left of the last one.
    for (qsizetype size : {block.size(), qsizetype(1)}) {
        for (;;) {
            const ssize_t n = ::write(fd, block.constData(), size_t(size));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
        }
    }
    // Read before close, which may change errno. Any error other than a lack of space means the
    // disk was not filled.
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

void FullDisk::release()
{
    // The limit goes back before the signal's handling, so no write meets the low limit with the
    // signal active.
    if (m_limited) {
        ::setrlimit(RLIMIT_FSIZE, &m_savedLimit);
        std::signal(SIGXFSZ, m_savedSignal);
        m_limited = false;
    }
    if (m_mounted) QFile::remove(filePath(QStringLiteral(".filler")));
}

void forEachFullDisk(const std::function<void(FullDisk&)>& check)
{
    for (FullDisk::Kind kind : {FullDisk::SmallFileSystem, FullDisk::FileSizeLimit}) {
        SCOPED_TRACE(kind == FullDisk::SmallFileSystem ? "a small full file system" : "a file-size limit of 0");
        // Destroyed at the end of each round, so the limit or mount of one kind does not reach the
        // next.
        FullDisk disk(kind);
        if (disk.isValid()) {
            check(disk);
        } else if (kind == FullDisk::SmallFileSystem) {
            // Only a note, because the second round still runs; a failure there would leave no
            // check at all.
            std::cout << "[ NOTE     ] " << disk.why().toStdString() << ": the file-size limit stands in\n";
        } else {
            ADD_FAILURE() << "no full disk: " << disk.why().toStdString();
        }
    }
}
