#pragma once
// Crash dumps left by earlier runs. At start the first dump found in the log
// folder is moved with its log into the folder "Event", the others are deleted
// (their logs stay), so that the user can send the reports in.

#include <QString>
#include <QStringList>

struct ProblemReports {
    bool found = false;
    QString eventFolder;  // absolute path of the "Event" folder
    QStringList moved;    // the files moved into it
};

// Gathers the dumps of the given log folder (the run's log folder by default).
// Failed renames or removals are ignored. Only this user's regular files with
// the names of a run's files are touched, and no link is followed: a log folder
// or "Event" folder that is a link or someone else's is left alone.
ProblemReports gatherProblemReports(const QString& logFolder = QString());
