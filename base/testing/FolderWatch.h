#pragma once
// Records what is created in folders while it lives (inotify), for checks that
// a run leaves nothing where it must not write: a file made and removed again
// is seen as well. Not recursive: only the folders' own entries count.

#include <QHash>
#include <QString>
#include <QStringList>

class FolderWatch {
public:
    explicit FolderWatch(const QStringList& folders);
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Whether every folder is watched.
    bool isValid() const { return m_valid; }
    // Everything created in or moved into the folders so far, as
    // "folder/name", in order; the same name twice when it was made twice.
    QStringList created();

private:
    int m_fd = -1;
    bool m_valid = false;
    QHash<int, QString> m_folders;  // watch descriptor -> folder
    QStringList m_created;
};
