#pragma once
// The private folder a run makes in the temporary folder: "<stem>-XXXXXX",
// holding a file "lock" that the run keeps locked (flock) as long as it
// lives. The system lets go of the lock when the process ends, however it
// ends, so a later run tells a folder whose run still lives by trying the
// lock without waiting: in any process-id namespace (a container, a sandbox
// sharing the temporary folder) and across reboots, where a process id and
// its start time tell nothing. A run that was killed or crashed cannot remove
// its folder; the next run removes it.
//
// Folders of the earlier naming, "<stem>-<process id>-<start time>-XXXXXX",
// which carry no lock, are left as they are: whether their run lives cannot
// be told.

#include <QString>
#include <QStringList>

namespace runfolders {

// A run's private folder, made and locked on construction (in the folder
// given, which must exist) and removed, with everything in it, when the
// object goes. It is made private to the user (mode 0700).
class RunFolder {
public:
    RunFolder(const QString& parent, const QString& stem);
    ~RunFolder();
    RunFolder(const RunFolder&) = delete;
    RunFolder& operator=(const RunFolder&) = delete;

    // Whether the folder was made and is this run's.
    bool isValid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    QString filePath(const QString& name) const;
    // Removes the folder now; the object is then no longer valid.
    void remove();

private:
    QString m_path;
    int m_lock = -1;
};

// The run folder of this process that temporary files of the run belong in:
// the one made last that has not gone yet; empty when there is none.
QString currentRunFolder();

// The name of the lock file in a run's folder.
QString lockFileName();

// Removes from the folder the run folders of the stem whose run is known to
// have ended: their lock can be taken at once. A folder whose lock is held
// lives; one whose lock cannot be tried (a file system without such locks)
// or that holds anything but no lock file is left as it is, as is every
// other name. An empty folder without a lock, as a run leaves that ends
// between making its folder and its lock, goes. Only folders (not links) that
// belong to the user are removed, with everything in them; no link is
// followed, and a tree deeper than a few levels or larger than a few thousand
// entries is left as it is. Answers the names removed.
QStringList removeFoldersOfEndedRuns(const QString& folder, const QString& stem);

}  // namespace runfolders
