#pragma once
// A file's time kept at now, as a lock that another program renews is.

#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

// Keeps a file's time at now until it goes.
class KeptFresh {
public:
    explicit KeptFresh(const QString& path)
        : m_thread([this, name = QFile::encodeName(path)] {
              while (!m_stop.load()) {
                  ::utimensat(AT_FDCWD, name.constData(), nullptr, 0);
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
              }
          })
    {
    }
    ~KeptFresh()
    {
        m_stop = true;
        m_thread.join();
    }
    KeptFresh(const KeptFresh&) = delete;
    KeptFresh& operator=(const KeptFresh&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The contents of another host's lock, as QLockFile writes it there: a host
// that is not this one, so the lock is never taken for a dead process's.
inline QByteArray anotherHostsLock()
{
    return "4242\ntessaly\nanother-host.example\n0123456789abcdef0123456789abcdef\n"
           "01234567-89ab-cdef-0123-456789abcdef\n";
}
