#pragma once
// The photograph named on the command line, read on a thread of its own while
// the main window is being built, so that the engine can start on it sooner.
// The thread touches nothing of the GUI (SnSourceImage::decodeFile); the file
// handler takes the picture when it opens that name, and the object waits for
// the thread on every way out, before the application object goes.

#include <QImage>
#include <QString>

#include <optional>
#include <thread>

class PhotographPrefetch {
public:
    // Starts reading fileName; nothing for an empty name.
    explicit PhotographPrefetch(const QString& fileName);
    ~PhotographPrefetch();
    PhotographPrefetch(const PhotographPrefetch&) = delete;
    PhotographPrefetch& operator=(const PhotographPrefetch&) = delete;

    // The picture read for fileName (null when the file cannot be read, and
    // then why), waiting for the read to end; once only, and nothing for
    // another name, when no read runs, or when the read threw.
    struct Read {
        QImage image;
        QString why;
    };
    static std::optional<Read> take(const QString& fileName);

private:
    void join();

    QString m_fileName;
    QImage m_image;
    QString m_why;
    bool m_failed = false;
    bool m_taken = false;
    std::thread m_thread;
};
