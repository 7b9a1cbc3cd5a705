#pragma once
// Opening files that come from outside for reading. A name may stand for a
// pipe or a device whose open or read would wait forever, and the file may be
// swapped between a check and the open: only a regular file is opened, and
// the open itself never waits.

#include <QString>

class QFile;

// Opens path read-only into file (which must be closed) if it is a regular
// file. Returns false, with why set when given, for anything else: a missing
// file, a folder, a pipe, a socket or a device.
bool openRegularFile(QFile& file, const QString& path, QString* why = nullptr);
