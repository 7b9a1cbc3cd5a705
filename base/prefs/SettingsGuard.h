#pragma once
// Guarding the settings files before Qt reads them. Qt decodes a value
// written as "@Variant(...)" from a data stream when it first reads the
// value's section (and every section before it writes the file): a crafted
// value can nest lists deep enough to overflow the stack or claim billions of
// entries, and it would do so at every start. The program stores only plain
// values, byte arrays and colours, so any other serialised value is refused:
// its line is taken out of the file before Qt sees it, the setting falls
// back to its default, and the log says so. Values are judged by the strings
// Qt reads from them, decoded as Qt decodes them (a byte-order mark in front
// of a value is dropped there), never by their raw bytes.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace settingsguard {

// The largest settings file read; the program's own stay far below it.
constexpr qint64 kMaxSettingsBytes = 4 * 1024 * 1024;

struct Cleaned {
    QByteArray text;      // the settings text without the refused lines
    QStringList refused;  // the refused keys, "section/key" as written in the file
};

// Takes every line whose value Qt would decode into anything but a plain
// value, a byte array, a rectangle, size or point, or a colour out of the
// text of a settings file. Everything else stays byte for byte.
Cleaned cleanSettingsText(const QByteArray& text);

// How long a write of the settings waits for the lock on the user's file at
// most: another instance holds it only while it writes the file.
constexpr int kLockWaitMs = 2000;

// Checks the program's settings files (the user's and the system's, for the
// application and for the organisation) before the first settings access.
// Under the lock Qt writes the user's files with, one with refused values is
// rewritten without them, and one that is not a regular file or is too large
// is moved aside to "<name>.refused". The system's files, which the program
// cannot rewrite, are read from cleaned copies instead. The user's files
// (with the file Qt's own dialogs keep their state in) are then read and
// written through working copies in a private folder of the run, so that no
// write of Qt's ever waits on a lock someone else holds: writeSettings takes
// what changed to the user's files. When one of them cannot be changed or the
// lock is held elsewhere (a folder of that name, a lock kept fresh, another
// host's), the user's files stay as they are and the run's settings are not
// written at all. Each refusal is logged.
//
// The run's folder (prefs/RunFolders.h) carries a lock the run holds, so that
// a later run can tell whether it still lives; the folders of runs that ended
// without removing theirs (killed, crashed) are removed here. The folder is
// the run's for its other temporary files too (runfolders::currentRunFolder). Without a temporary
// folder for the working copies, the user's files are read (as they stand,
// once clean) and the run's settings are never written; the log names the
// folders tried.
void guardSettingsFiles(const QString& organisation, const QString& application);

// A key whose value is a list that instances of the program add items to in
// front: a write takes the items the run put in front since its last write,
// then those of the user's file as it is now, each once, at most maxItems.
// Other keys are merged whole (the run's value wins).
void mergeListItems(const QString& key, int maxItems);

// Writes what the run changed in its settings since the last write to the
// user's files, each under its lock, which it waits for lockWaitMs at most:
// a key the run changed takes the run's value, every other key stays as the
// file has it now (another instance may have written it meanwhile). Without
// the lock in time, or when the run's settings are not to be written, the
// files stay as they are, the changes are kept for a later write, the log
// says so (a lock held elsewhere once while it lasts), and the answer is
// false; lockBusy then tells whether a lock held elsewhere was the reason.
// Before guardSettingsFiles, Qt writes the user's files itself and this does
// nothing.
bool writeSettings(int lockWaitMs = kLockWaitMs, bool* lockBusy = nullptr);

// Whether the run's settings are written to the user's files at all.
bool writesSettings();
// The folders Qt writes the run's working copies into, to be watched for
// changes; none when there are no working copies.
QStringList workingFolders();
// Whether a working copy differs from what the user's file last took of it
// (what Qt has not yet synced is not looked at).
bool hasUnwrittenChanges();

// The end of the run's settings: its folder is removed, and a settings
// object made or synced later has nowhere to write. Call it after the last
// writeSettings.
void endSettings();

}  // namespace settingsguard
