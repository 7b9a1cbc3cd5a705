#pragma once
// The photograph named on the command line, read on a thread of its own while
// the main window is being built and shown, so that the engine can start on
// it sooner and the window never waits for it. The thread touches nothing of
// the GUI (SnSourceImage::decodeFile); the file handler takes the picture
// when it opens that name, waiting with a progress dialog and Cancel while
// the read goes on. The object gives the read up as it goes, on every way
// out, and leaves it to end on its own thread (BackgroundJob).

#include "jobs/BackgroundJob.h"

#include <QImage>
#include <QString>

#include <memory>
#include <optional>

class QWidget;

class PhotographPrefetch {
public:
    // Starts reading fileName; nothing for an empty name.
    explicit PhotographPrefetch(const QString& fileName);
    ~PhotographPrefetch();
    PhotographPrefetch(const PhotographPrefetch&) = delete;
    PhotographPrefetch& operator=(const PhotographPrefetch&) = delete;

    // The picture read for fileName (null when the file cannot be read, and
    // then why), waiting for the read to end while the event loop turns (with
    // a progress dialog over parent); once only, and nothing for another name
    // or when no read runs. givenUp: the user cancelled or the program quit.
    struct Read {
        QImage image;
        QString why;
        bool givenUp = false;
    };
    static std::optional<Read> take(const QString& fileName, QWidget* parent = nullptr);

private:
    QString m_fileName;
    bool m_taken = false;
    std::unique_ptr<BackgroundJob> m_decode;
};
