#pragma once
// Hooks for the program's own tests, switched on by environment variables
// that only the tests set. They are linked only into the program the tests
// start (tessaly-under-test, testing/main.cpp); the program a user starts
// has none of them.
//   TESSALY_TEST_CLOSE_AFTER_SHOW=1  close the main window once it is shown,
//                                    and answer every question on stderr
//   TESSALY_TEST_CLOSE_AFTER_FIRST_CUTOUT=1
//                                    close the main window once the photograph
//                                    of the command line has its first
//                                    cut-out and the engine is idle
//   TESSALY_TEST_FAULT=segv|fatal    fault once the event loop runs
//   TESSALY_TEST_FAULT=segv-before-window
//                                    fault before the main window is made (so
//                                    before it gathers earlier runs' dumps)
//   TESSALY_TEST_FAULT=bad_alloc|exception
//                                    throw once the main window exists
//   TESSALY_TEST_START_TIME=yyyy.MM.dd_hh.mm.ss.zzz
//                                    the run's start time, as its log's name
//                                    says it (runs started in one millisecond)
//   TESSALY_TEST_OPEN=<file>         the answer of every open dialog (with the
//                                    questions answered on stderr)
//   TESSALY_TEST_HOLD_ENCODE=1       start the composition's final-image encode
//                                    once the main window exists and hold it
//                                    until it is aborted (before any fault)
//   TESSALY_TEST_STDIN=1             read commands on standard input, one a
//                                    line: "key <keys>" presses the keys (as
//                                    QKeySequence's portable text names them)
//                                    in the window in front; "echo <text>"
//                                    writes "tessaly: echo <text>" on stderr,
//                                    so that a test knows an event loop
//                                    turned after what it did before
//   TESSALY_TEST_HOLD_SAVE=1         hold every save and print of the picture
//                                    on its thread once its picture is
//                                    rendered ("tessaly: save held" on
//                                    stderr), until it is given up or, under
//                                    TESSALY_TEST_STDIN, the command
//                                    "release save" lets it go on, the
//                                    next ones too ("release one save":
//                                    only the one held now or next)
//   TESSALY_TEST_REAL_BOXES=1        show the message boxes as they are, while
//                                    the file dialogs are answered as
//                                    TESSALY_TEST_SAVE_AS and TESSALY_TEST_OPEN
//                                    say
//   TESSALY_TEST_HOLD_DECODED=1      hold every decode that is through until
//                                    it is given up
//   TESSALY_TEST_HOLD_DECODER=1      hold every decoder inside its decode, at
//                                    its next read once at work, deaf to its
//                                    stop, for the whole run
//   TESSALY_TEST_BOX_BEFORE_LOOP=1   show a box once the main window is made,
//                                    before the program's event loop runs
//   TESSALY_TEST_HOLD_WORK=1         hold all long work on a photograph (a
//                                    set-up, a finish, a save) before it
//                                    begins, deaf to its stop, for the whole
//                                    run

#include "shell/RunApplication.h"

class QObject;
class QWidget;

namespace testhooks {
// The switches above, at the steps of a run.
struct TestRunHooks : RunHooks {
    void atProcessStart() override;
    void beforeMainWindow(QApplication& application) override;
    void afterMainWindow(QWidget* mainWindow) override;
};
// Under TESSALY_TEST_REPORT=1 (which also reports each time the engine goes
// idle, each tool chosen, and each change of where the Undo and Redo buttons
// are shown and whether they can be pressed): each change of the
// composition's text items, on stderr.
void reportTextItems(QObject* parent);
// Under TESSALY_TEST_REPORT=1 too: each time the event loop did not turn for
// a while, each progress dialog shown and hidden and the next turn of the
// event loop after it was hidden, and where the buttons of the canvas
// settings are (TestWaitReports.cpp).
void reportWaits(QObject* parent);
// Under TESSALY_TEST_REPORT too, from before the main window is made: each
// dialog shown and hidden, with its class and title (TestCommands.cpp); and
// "main window made" once it is, before the program's event loop runs.
void reportDialogs(QObject* parent);
// Under TESSALY_TEST_STDIN: the commands on standard input (TestCommands.cpp).
void readCommands(QObject* parent);
// Lets the saves held under TESSALY_TEST_HOLD_SAVE go on, the next ones too.
void releaseHeldSaves();
// Lets the save held now, or the next one held, go on; later ones are held.
void releaseOneHeldSave();
}  // namespace testhooks
