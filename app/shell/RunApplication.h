#pragma once
// The run itself: start mode, application object, main window, event loop.

// Runs the program: start mode from the command line, application object,
// main window, event loop. The loop's result; 11 when memory ran out, 12 for
// any other escaping exception.
int runApplication(int& argc, char** argv);
