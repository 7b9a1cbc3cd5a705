#pragma once
// Long work (the set-up of a photograph after a drop or a download, the
// read-back of a saved cut-out, the finish of a cut-out, a save or a print of
// the composition) done on a thread of its own (a BackgroundJob) while the
// window waits: the event loop turns, a progress dialog with Cancel shows
// after a moment, the wait cursor shows, and Cancel, the quit key or a quit
// give the work up (from the wait's first moment, nothing else the user does
// reaches the program's windows). The work must own or share everything it
// touches (it may outlive the wait once given up) and look at its control's
// stop between slices of a few milliseconds. Work that may only run on the GUI thread (a
// render of the composition's scene) goes first, in steps, one in each turn
// of the wait's event loop.

#include "jobs/JobControl.h"

#include <QString>

#include <functional>

class QWidget;

namespace workwithprogress {

// Fills its results (which it owns or shares) and answers whether it
// succeeded; when not, why says what went wrong.
using Work = std::function<bool(const JobControl& control, QString& why)>;

// One step of the work on the GUI thread: answers whether more steps follow,
// and may set how much of the whole is done by then (0 to 1000). The steps
// are done before the work on the thread begins; once the wait is given up,
// no step follows.
using Step = std::function<bool(int& permille)>;

enum class Outcome { Done, Failed, GivenUp };

// Runs the steps, then the work, and waits for them, with the dialog over
// parent showing label.
Outcome run(QWidget* parent, const QString& label, Work work, QString* why = nullptr, Step step = {});

// Whether a wait of run() is under way (its event loop turns below the caller's).
bool isWaiting();
// Whether a wait of run() was given up in this pass of the event loop. The
// quit key, pressed during a wait, gives the work up and quits once the wait
// is over: the close that follows should not start long work of its own.
bool justGivenUp();
// Whether that wait was given up by a quit (the quit key, the close button of
// the window behind, the application quitting, giveUpAll) rather than by
// Cancel.
bool justGivenUpByQuit();
// Gives up the work of every wait under way, for a quit: each run() returns
// GivenUp soon after, once its event loop sees it.
void giveUpAll();

// For tests: while held, work started waits on its thread before it
// begins, deaf to its stop, as work that cannot be stopped would run on, so
// that a test sees it given up and never waited for. heldForTests: the
// works waiting there now.
void holdForTests(bool hold);
int heldForTests();
// For tests: called on the GUI thread as each call of run() begins, before
// its work starts and its wait sets up.
void setWaitStartedForTests(std::function<void()> started);
// For tests: called on the GUI thread as each wait of run() ends, before
// run() returns (nothing the user does is held back by that wait any more).
void setWaitEndedForTests(std::function<void()> ended);

}  // namespace workwithprogress
