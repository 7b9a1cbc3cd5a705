#pragma once
// The built program as a child process, timed from its start until it says a
// line on standard error (what its TESSALY_TEST_* switch prints).

#include <QString>
#include <QStringList>

struct ProgramRun {
    double secondsToLine = 0;  // from the start until the line was read
    double cpuMs = 0;          // the child's CPU time to its exit
    bool ok = false;           // the line came and the program ended with 0
};

// Starts program with arguments and the test switch set to 1, and waits for
// the line, then for the program's exit (at most a minute each).
ProgramRun runProgramUntil(const QString& program, const QStringList& arguments, const char* testSwitch,
                           const QByteArray& line);
