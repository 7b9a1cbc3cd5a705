#pragma once
// A named pipe that hands its bytes to whoever opens it for reading. A test
// names it where a file is expected: code that opens it would wait forever
// for a writer, so the feeder's thread waits to write instead, and the test
// can tell, without any timing, whether the pipe was ever opened.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QString>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// The bytes of a PNG file of the picture: what a feeder hands to a reader
// that expects a photograph.
inline QByteArray pngBytes(const QImage& picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

class FifoFeeder {
public:
    FifoFeeder(const QString& path, const QByteArray& bytes) : m_path(QFile::encodeName(path)), m_bytes(bytes)
    {
        m_made = ::mkfifo(m_path.constData(), 0600) == 0;
        if (!m_made) return;
        m_writer = std::thread([this] {
            // A reader that stops early gives the write an error, not the
            // process a SIGPIPE.
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            // Waits until a reader opens the pipe.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_CLOEXEC);
            if (fd < 0) return;
            if (!m_releasing) {
                m_opened = true;
                const char* data = m_bytes.constData();
                qsizetype left = m_bytes.size();
                while (left > 0) {
                    const ssize_t written = ::write(fd, data, size_t(left));
                    if (written <= 0) break;
                    data += written;
                    left -= written;
                }
            }
            ::close(fd);
        });
    }
    ~FifoFeeder()
    {
        if (!m_made) return;
        // Releases a writer that nobody read from: open the reading end
        // without waiting, so that the writer's open returns.
        m_releasing = true;
        const int fd = ::open(m_path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        m_writer.join();
        if (fd >= 0) ::close(fd);
        ::unlink(m_path.constData());
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;

    bool made() const { return m_made; }
    // Whether someone other than the feeder opened the pipe for reading.
    bool opened() const { return m_opened; }

private:
    QByteArray m_path;
    QByteArray m_bytes;
    bool m_made = false;
    std::atomic<bool> m_releasing{false};
    std::atomic<bool> m_opened{false};
    std::thread m_writer;
};
