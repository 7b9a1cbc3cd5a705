#pragma once
// A picture decoded on a thread of its own, so that the GUI thread never
// holds while a large or hostile file is read. The decode hears a stop
// (DecodeControl) and stops soon after it: the object stops and joins its
// thread when it goes, so nothing of it outlives its owner, on every way out.

#include "import/DecodingWork.h"

#include <QImage>
#include <QString>

#include <atomic>
#include <functional>
#include <thread>

class QWidget;

class BackgroundDecode {
public:
    // Turns what decode reads into the picture, or a null one and why.
    using Decode = std::function<QImage(const DecodeControl& control, QString& why)>;

    // Starts the decode; when no thread can be started, it runs in the call.
    explicit BackgroundDecode(Decode decode);
    ~BackgroundDecode();
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;

    // Gives the decode up; it ends soon after, with a null picture.
    void stop() { m_stop.store(true); }
    bool isDone() const { return m_done.load(); }
    int permille() const { return m_permille.load(); }

    // Waits for the decode while the event loop turns, showing after a moment
    // a progress dialog over parent with this label and a Cancel button. The
    // Cancel button and a quitting application give the decode up. False
    // when it was given up: the picture is then null and why says so.
    bool wait(QWidget* parent, const QString& label);

    // While held, decodes started wait before they read (until given up):
    // tests see a long decode without a large file.
    static void holdForTests(bool hold);

    // The decoded picture (moved out) and why it is null; once the decode is done.
    QImage takeImage();
    QString why() const { return m_why; }

private:
    void join();

    std::atomic<bool> m_stop{false};
    std::atomic<int> m_permille{0};
    std::atomic<bool> m_done{false};
    QImage m_image;
    QString m_why;
    std::thread m_thread;
};
