#pragma once
// Folders of the user's own: the log folder, and where temporary files go.
// Such a folder is made when missing, is a folder (not a link to one) that
// belongs to the user, and only the user may enter it.

#include <QString>
#include <QStringList>

// Makes the folder (and missing parents), opens it without following a link
// at its name and keeps it private to the user (mode 0700). Returns the open
// folder's descriptor, for the caller to close; -1 when it cannot be made, or
// is a link or someone else's. why, when given, says what went wrong; it is
// also set when only the mode could not be changed (the folder is kept).
int openPrivateFolder(const QString& path, QString* why = nullptr);

// The folder for the program's temporary files: the system's temporary
// folder when it is a folder the user may write into, otherwise a private
// folder of the user's under the runtime folder, else under the cache folder.
// Empty when there is none: then no temporary file can be made, and none is
// to be made elsewhere (a name built on "" would begin at the root). tried,
// when given, gets the folders looked at, in order.
QString temporaryFolder(QStringList* tried = nullptr);
