#include "prefs/SettingsWriter.h"

#include "prefs/SettingsGuard.h"

SettingsWriter::SettingsWriter(QObject* parent) : QObject(parent), m_pause(kPauseMs)
{
    connect(&m_pause, &PauseTimer::timeout, this, &SettingsWriter::write);
    if (!settingsguard::writesSettings()) return;
    const QStringList folders = settingsguard::workingFolders();
    if (!folders.isEmpty()) m_watch.addPaths(folders);
    connect(&m_watch, &QFileSystemWatcher::directoryChanged, this, &SettingsWriter::changed);
    // What the start changed before the watch.
    changed();
}

void SettingsWriter::changed()
{
    // A write in the pause rides along with the first; Qt's lock file, and
    // a working copy written back as it was, are no change.
    if (!m_pause.isActive() && settingsguard::hasUnwrittenChanges()) m_pause.start();
}

void SettingsWriter::write()
{
    ++m_writes;
    bool lockBusy = false;
    if (!settingsguard::writeSettings(0, &lockBusy) && lockBusy) m_pause.start();
}
