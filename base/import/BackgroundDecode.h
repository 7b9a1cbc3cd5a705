#pragma once
// A picture decoded on a thread of its own, so that the GUI thread never
// holds while a large or hostile file is read, and never waits for a decode
// that was given up. A decode given up (Cancel, a quit, its owner going) is
// abandoned: it hears the stop (DecodeControl) and stops soon where its
// decoder can be reached, or runs to its end on its own thread where it
// cannot, and its result is dropped. What the decode reads and writes is its
// own, shared with its thread rather than owned by the caller, so nothing it
// touches is gone when it ends, however late. The application gives every
// decode up as it quits and waits a short, bounded while for their threads
// (endAll) before it goes.

#include "import/DecodingWork.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QObject;
class QWidget;

class BackgroundDecode {
public:
    // Turns what decode reads into the picture, or a null one and why.
    using Decode = std::function<QImage(const DecodeControl& control, QString& why)>;

    // Starts the decode; when no thread can be started, it runs in the call.
    explicit BackgroundDecode(Decode decode);
    // Gives the decode up and leaves it to end on its own thread: never waits.
    ~BackgroundDecode();
    BackgroundDecode(const BackgroundDecode&) = delete;
    BackgroundDecode& operator=(const BackgroundDecode&) = delete;

    // Gives the decode up; it ends soon after (or, where its decoder cannot
    // be stopped, when it is through), with a null picture. Work past its
    // point of no return (DecodeControl::passPointOfNoReturn) is not given
    // up: it goes on to its end.
    void stop();
    bool isDone() const;
    int permille() const;

    // Waits for the decode while the event loop turns, under the wait cursor,
    // showing after a moment a progress dialog over parent with this label
    // and a Cancel button (the dialog keeps the arrow cursor). Cancel, a
    // quitting application, the quit key and the close button of parent's
    // window give the decode up, and the wait returns at once, leaving the
    // decode behind; the quit key and the close request are then passed on
    // to that window. Work given up past its point of no return is waited
    // for to its end. False when it was given up: the picture is then null.
    bool wait(QWidget* parent, const QString& label);

    // Calls done in context's thread once the decode is done, at once (in the
    // next turn of context's event loop) when it is already. Nothing is
    // called once this object is gone; context must not go before it.
    void whenDone(QObject* context, std::function<void()> done);

    // While held, decodes started wait before they read (until given up):
    // tests see a long decode without a large file.
    static void holdForTests(bool hold);
    // While held, a decode that is through waits before it hands its picture
    // over (until given up): tests of the whole program give a decode up
    // while it runs, however fast the machine decodes.
    static void holdDecodedForTests(bool hold);
    // For tests: the window manager asks the window to close (its close
    // button), heard by the innermost wait that listens for the window as
    // it hears such a request under X11; false when no wait listens.
    static bool requestCloseForTests(QWidget* window);

    // The decoded picture (moved out) and why it is null; once the decode is done.
    QImage takeImage();
    QString why() const;

    // The decode threads of the process that have not ended yet, given up or not.
    static int running();
    // Gives every decode of the process up.
    static void stopAll();
    // Gives every decode up and waits at most bound for their threads to end
    // (each joined); true when none is left. A decode still running after
    // that is one whose decoder cannot be stopped.
    static bool endAll(std::chrono::milliseconds bound);

    // What a decode shares with its thread.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
};
