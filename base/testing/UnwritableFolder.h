#pragma once
// A folder that the process and its children cannot write, as on a read-only
// mount or in a folder the user may not write: bind-mounted read-only onto
// itself where this process may mount, otherwise (not as root, whom mode
// bits do not stop) with its write permission taken away. Undone when it
// goes. Put the files in first.

#include <QString>

class UnwritableFolder {
public:
    explicit UnwritableFolder(const QString& path);
    ~UnwritableFolder();
    UnwritableFolder(const UnwritableFolder&) = delete;
    UnwritableFolder& operator=(const UnwritableFolder&) = delete;

    // False when neither way was open here; why() says why, for a skip.
    bool isValid() const { return m_how != How::None; }
    QString why() const { return m_why; }

private:
    enum class How { None, ReadOnlyMount, Mode };
    QString m_path;
    How m_how = How::None;
    unsigned m_mode = 0;
    QString m_why;
};
