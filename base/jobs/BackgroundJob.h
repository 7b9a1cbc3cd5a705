#pragma once
// Long work (decoding a picture, setting a photograph up, finishing a
// cut-out, saving or printing the composition) done on a thread of its own,
// so that the GUI thread never holds while it runs and never waits for work
// that was given up. A job given up (Cancel, a quit, its owner going) is
// abandoned: it hears the stop (JobControl) and stops soon where its work can
// be reached, or runs to its end on its own thread where it cannot, and its
// result is dropped. What the job reads and writes is its own, shared with
// its thread rather than owned by the caller, so nothing it touches is gone
// when it ends, however late. The application gives every job up as it quits
// and waits a short, bounded while for their threads (endAll) before it goes.

#include "jobs/JobControl.h"

#include <QImage>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QEvent;
class QObject;
class QWidget;

class BackgroundJob {
public:
    // Does the work; a job that makes a picture answers it, or a null one and
    // why (work with results of its own answers a null picture).
    using Work = std::function<QImage(const JobControl& control, QString& why)>;

    // Starts the job; when no thread can be started, it runs in the call.
    explicit BackgroundJob(Work work);
    // Gives the job up and leaves it to end on its own thread: never waits.
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob&) = delete;
    BackgroundJob& operator=(const BackgroundJob&) = delete;

    // Gives the job up; it ends soon after (or, where its work cannot be
    // stopped, when it is through), with a null picture. Work past its
    // point of no return (JobControl::passPointOfNoReturn) is not given
    // up: it goes on to its end.
    void stop();
    bool isDone() const;
    int permille() const;

    // Waits for the job while the event loop turns, under the wait cursor,
    // showing after a moment a progress dialog over parent with this label
    // and a Cancel button (the dialog keeps the arrow cursor). Cancel, a
    // quitting application, the quit key and the close button of parent's
    // window give the job up, and the wait returns at once, leaving the
    // job behind; the quit key and the close request are then passed on
    // to that window. Work given up past its point of no return is waited
    // for to its end. False when it was given up: the picture is then null.
    // From its first moment, before the dialog shows, the wait takes every
    // key, click and drop meant for the program's other windows, so that
    // nothing the user does starts other work meanwhile; the quit key still
    // quits. A modal window raised over the wait while it runs (a box, a
    // question, another wait's progress) is answered as it would be without
    // the wait, and the quit key there quits too, closing it (in the dialog
    // of a wait raised over a box as in the box); the dialog does not show
    // while such a window is up, only once it has gone. A popup opened over
    // the wait (a menu, a completer's list) takes its keys and clicks as
    // well. Once the job is over, its dialog goes and nothing is held back
    // any longer, though the wait returns only after a window raised over
    // it has gone. The keyboard then goes back to the window that had it.
    bool wait(QWidget* parent, const QString& label);
    // Whether the last wait was given up by a quit (the quit key, the close
    // button of a window behind, the application quitting) rather than by
    // Cancel or its owner.
    bool quitGaveUp() const { return m_quitGaveUp; }

    // Calls done in context's thread once the job is done, at once (in the
    // next turn of context's event loop) when it is already. Nothing is
    // called once this object is gone; context must not go before it.
    void whenDone(QObject* context, std::function<void()> done);

    // While held, jobs started wait before they begin (until given up):
    // tests see long work without a large file.
    static void holdForTests(bool hold);
    // While held, a job that is through waits before it hands its result
    // over (until given up): tests of the whole program give a job up
    // while it runs, however fast the machine does it.
    static void holdDoneForTests(bool hold);
    // For tests: the window manager asks the window to close (its close
    // button), heard by the innermost wait that listens for the window as
    // it hears such a request under X11; false when no wait listens.
    static bool requestCloseForTests(QWidget* window);
    // For tests: told of each key press and click a wait holds back from
    // the window it was meant for.
    static void setInputHeldBackForTests(std::function<void(QObject* watched, QEvent* event)> told);
    // For tests: told each time a wait's progress dialog is due to show,
    // whether it shows then or is put off behind a window raised over the
    // wait.
    static void setProgressDueForTests(std::function<void(QWidget* progress)> told);

    // The job's picture (moved out) and why it is null; once the job is done.
    QImage takeImage();
    QString why() const;

    // The job threads of the process that have not ended yet, given up or not.
    static int running();
    // Gives every job of the process up.
    static void stopAll();
    // Gives every job up and waits at most bound for their threads to end
    // (each joined); true when none is left. A job still running after
    // that is one whose work cannot be stopped (a picture's decoder, say).
    static bool endAll(std::chrono::milliseconds bound);

    // What a job shares with its thread.
    struct Shared;

private:
    std::shared_ptr<Shared> m_shared;
    bool m_quitGaveUp = false;
};
