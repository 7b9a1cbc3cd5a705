#include "shell/RunApplication.h"

#include "fileio/BaseDirectories.h"
#include "files/PhotographPrefetch.h"
#include "import/BoundedImageReading.h"
#include "jobs/BackgroundJob.h"
#include "log/Log.h"
#include "mainwindow/SnMainWindow.h"
#include "memory/FreedMemory.h"
#include "prefs/SettingsGuard.h"
#include "shell/CrashGuard.h"
#include "shell/SnApp.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
// What the process ends with when it cannot wait for the decodes given up:
// the event loop's result, or 12 when the loop did not end normally.
int endCode = 12;

// How long the application waits, as it goes, for the decodes given up. A
// decoder that hears the stop ends within a few hundredths of a second; one
// that cannot be reached (Qt's GIF, icon and WebP readers decode what they
// hold whatever the stop says) may need seconds more.
constexpr std::chrono::milliseconds kJobEndWait(1000);

// Run as the Qt application goes, before Qt takes its threads and plug-ins
// down, and after the application object has written everything it keeps
// (the settings, the log). Every job was given up as the program quit; one
// still running now cannot be stopped (a picture's decoder), and it may be
// inside a plug-in of Qt or use Qt's thread pool: the process ends here, at
// once, rather than tear Qt down around it or wait for it. It holds nothing
// the user would lose: a decode reads into memory of its own, and a save
// given up has left the old file as it was.
void endJobs()
{
    if (BackgroundJob::endAll(kJobEndWait)) return;
    logStream() << "Ending without waiting for " << BackgroundJob::running()
                << " background job(s) that could not be stopped";
    logEndLine();
    // The run's settings are written by now, and nothing writes them after:
    // its folder goes, as it would once the application object has gone.
    settingsguard::endSettings();
    std::fflush(nullptr);
    std::_Exit(endCode);
}
}  // namespace

int runApplication(int& argc, char** argv, RunHooks* hooks)
{
    RunHooks none;
    RunHooks& added = hooks ? *hooks : none;
    // Before any thread reads a picture: Qt's limit is one setting for all.
    usePictureAllocationLimit();
    try {
        SnAppStandAlone app(SnApp::startMode(argc, argv));
        // A crash dump goes only into the folder the log accepted.
        setCrashDumpFolder(app.log().folderDescriptor(),
                           QFile::encodeName(QFileInfo(crashDumpFileName()).fileName()).constData());
        app.SnApp::init(argc, argv);
        // A quit gives every background job up; none is waited for longer
        // than kJobEndWait as the application goes.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &BackgroundJob::stopAll);
        qAddPostRoutine(endJobs);
        added.beforeMainWindow(*qApp);
        // The main window opens the photograph the command line names; it is
        // read meanwhile. Declared after the application: given up before it goes.
        const QStringList arguments = QCoreApplication::arguments();
        PhotographPrefetch prefetch(app.mode() == 0 && arguments.size() > 1 ? arguments.at(1) : QString());
        app.createMainWindow();
        added.afterMainWindow(app.mainWindow());
        endCode = app.exec();
        return endCode;
    } catch (const std::bad_alloc&) {
        return 11;
    } catch (...) {
        return 12;
    }
}

int runProgram(int argc, char** argv, RunHooks* hooks)
{
    if (hooks) hooks->atProcessStart();
    // The run's time stamp is taken here, at the start of the process.
    runTimestamp();
    freedmemory::shareFreedMemoryBetweenThreads();
    // Before any thread runs and before Qt reads them.
    basedirs::ignoreRelativePaths();
    installCrashGuard();
    return runApplication(argc, argv, hooks);
}
