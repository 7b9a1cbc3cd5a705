#pragma once
// The run itself: start mode, application object, main window, event loop.

class QApplication;
class QWidget;

// What a caller adds to a run at its steps; each does nothing unless
// overridden. The program a user starts adds nothing.
struct RunHooks {
    virtual ~RunHooks() = default;
    // First thing in the process, before the run's time stamp is taken.
    virtual void atProcessStart() {}
    // The application object is made and set up; nothing has been read or
    // shown yet (the photograph of the command line is read after this).
    virtual void beforeMainWindow(QApplication&) {}
    // The main window is made; the event loop does not run yet. An exception
    // thrown here ends the run as one from the program's own code would.
    virtual void afterMainWindow(QWidget*) {}
};

// Runs the program: start mode from the command line, application object,
// main window, event loop. The loop's result; 11 when memory ran out, 12 for
// any other escaping exception.
int runApplication(int& argc, char** argv, RunHooks* hooks = nullptr);

// The whole process from main: the run's time stamp, what must be set before
// any thread runs, the crash guard, then runApplication.
int runProgram(int argc, char** argv, RunHooks* hooks = nullptr);
