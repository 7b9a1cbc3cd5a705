/*
 * Collects the names that appear in a set of folders by reading inotify events. The constructor
 * puts a watch on each folder and keeps the folder's path under its watch descriptor; the kernel
 * then queues events until created() drains them and joins each name to its path. Nothing is read
 * in between, so a long gap between calls can overflow the queue.
 */
#include "testing/FolderWatch.h"

#include <QDir>
#include <QFile>
#include <sys/inotify.h>
#include <unistd.h>

FolderWatch::FolderWatch(const QStringList& folders)
{
    // Non-blocking, so that the read in created() fails on an empty queue instead of waiting.
    m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_valid = m_fd >= 0;
    for (const QString& folder : folders) {
        const int wd = m_fd >= 0 ? inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                                                     IN_CREATE | IN_MOVED_TO | IN_ONLYDIR)
                                 : -1;
        // One folder that cannot be watched makes the whole object invalid, though the others stay
        // watched.
        if (wd < 0)
            m_valid = false;
        else
            m_folders.insert(wd, QDir::cleanPath(folder));
    }
}

FolderWatch::~FolderWatch()
{
    if (m_fd >= 0) ::close(m_fd);
}

// Adds the waiting events to those of earlier calls and returns the whole list, so a later call
// repeats the earlier names.
QStringList FolderWatch::created()
{
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // An overflow event has no name and no folder, so a marker goes into the list to keep
            // the loss from passing as silence.
            if (event->mask & IN_Q_OVERFLOW) m_created << QStringLiteral("(events lost)");
            if (event->len > 0 && m_folders.contains(event->wd)) {
                const QString folder = m_folders.value(event->wd);
                m_created << (folder == QLatin1String("/") ? QString() : folder) + QLatin1Char('/') +
                                 QFile::decodeName(event->name);
            }
            // Events vary in length: the name after the header is padded, and len counts the
            // padding.
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
    }
    return m_created;
}
