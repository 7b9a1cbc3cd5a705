/*
 * Redirects the process's folders through environment variables, so the call must come before
 * anything reads them; later calls only return the path.
 */
#include "TemporaryHome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdlib>

QString pointFoldersAtTemporaryHome()
{
    static QTemporaryDir home;
    // The static initialiser runs the set-up once, after home exists.
    static const bool pointed = [] {
        for (const char* name :
             {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
            setenv(name, (home.path() + "/" + name).toLocal8Bit().constData(), 1);
        // Only the runtime folder is created here; the others are just named.
        const QString runtime = home.path() + "/runtime";
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        setenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit().constData(), 1);
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return true;
    }();
    (void)pointed;
    return home.path();
}
