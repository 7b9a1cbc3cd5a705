#pragma once
// The private folders a run makes in the temporary folder are named so that
// a later run can tell whether the run that made one still lives:
// "<stem>-<process id>-<start time>-XXXXXX", where the start time is the
// process's own, in clock ticks after the machine started, as the process
// table (/proc/<pid>/stat) gives it. A run that was killed or crashed cannot
// remove its folder; the next run removes it.
//
// A run in another process-id namespace that shares the temporary folder
// cannot be told from an ended one; such namespaces (containers, sandboxes)
// normally have a temporary folder of their own.

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace runfolders {

// The start time of the process of that id, as the process table gives it;
// 0 when there is no such process or the table cannot be read.
quint64 processStartTime(qint64 pid);

// The template of a folder of this run for QTemporaryDir:
// "<folder>/<stem>-<pid>-<start>-XXXXXX".
QString templateForThisRun(const QString& folder, const QString& stem);

// Removes from the folder the folders of the stem's pattern whose run no
// longer lives: its process is gone, or has another start time (the id was
// used again). Only folders (not links) that belong to the user are removed,
// with everything in them; no link is followed, and a tree deeper than a few
// levels or larger than a few thousand entries is left as it is. Nothing is
// removed when the process table cannot be read. Answers the names removed.
QStringList removeFoldersOfEndedRuns(const QString& folder, const QString& stem);

}  // namespace runfolders
