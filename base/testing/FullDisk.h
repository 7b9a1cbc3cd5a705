#pragma once
// A folder where writing fails for lack of room, for tests of saving: the
// kernel refuses the writes, so the program meets a real error.
//
// As a small file system: a 64 KB tmpfs mounted on a temporary folder and,
// once the test has put its files there, filled to the last block (this needs
// the right to mount; where it is missing the folder is not valid).
// As a file-size limit: a plain temporary folder, and the process's file-size
// limit (RLIMIT_FSIZE) lowered to 0, so that no file anywhere can grow; the
// signal that would end the process is ignored meanwhile. The limit is the
// fallback where mounting is not allowed.

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <sys/resource.h>

class FullDisk {
public:
    enum Kind { SmallFileSystem, FileSizeLimit };

    explicit FullDisk(Kind kind);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    Kind kind() const { return m_kind; }
    // False when the folder could not be made (a tmpfs without the right to mount).
    bool isValid() const { return m_valid; }
    QString why() const { return m_why; }
    QString filePath(const QString& name) const { return m_dir.filePath(name); }

    // Puts a file there while there is room.
    bool place(const QString& name, const QByteArray& bytes);
    // From now on writes fail: the file system is filled, or the limit lowered.
    bool fill();
    // Room again: the filler goes, the limit is restored.
    void release();

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    bool m_valid = false;
    bool m_mounted = false;
    bool m_limited = false;
    QString m_why;
    rlimit m_savedLimit{};
    void (*m_savedSignal)(int) = nullptr;
};

// Runs the check on each kind of full disk that can be made here, under a
// trace naming it: the small file system where mounting is allowed (a note
// says when it is not), and the file-size limit always.
void forEachFullDisk(const std::function<void(FullDisk&)>& check);
