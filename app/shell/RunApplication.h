#pragma once
// The process around the application object: the program's folder, the crash
// guard, and the run itself with its exit codes.

#include <QString>

// The folder of the program file, found before any Qt object exists
// (empty when the system cannot tell).
QString programFolder();

// Runs the program: start mode from the command line, application object,
// main window, event loop. The loop's result; 11 when memory ran out, 12 for
// any other escaping exception.
int runApplication(int& argc, char** argv);
