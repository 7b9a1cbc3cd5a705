#pragma once
// Writes the run's settings to the user's files soon after they change, so
// that a run that is killed loses only its last moments. Qt writes a change
// into the run's working copy at once (at the next turn of the event loop, or
// as the settings object goes); a watch on the folders of the working copies
// sees it, and after a short pause the change, with any that came during the
// pause, goes to the user's files (settingsguard::writeSettings). The write
// does not wait for the lock: while another instance holds it, the write is
// tried again after another pause. The quit writes what is left.

#include "timing/PauseTimer.h"

#include <QFileSystemWatcher>
#include <QObject>

class SettingsWriter : public QObject {
    Q_OBJECT
public:
    // The pause between a change and its write.
    static constexpr int kPauseMs = 2000;

    // Watches the working copies that settingsguard::guardSettingsFiles made;
    // does nothing when the run's settings are not written.
    explicit SettingsWriter(QObject* parent = nullptr);

    // The pause after a change, for tests to hold and fire.
    PauseTimer& pause() { return m_pause; }
    // How many writes the pause has started.
    int writes() const { return m_writes; }

private:
    void changed();
    void write();

    QFileSystemWatcher m_watch;
    PauseTimer m_pause;
    int m_writes = 0;
};
