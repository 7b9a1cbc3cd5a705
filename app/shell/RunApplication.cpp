#include "shell/RunApplication.h"

#include "files/PhotographPrefetch.h"
#include "import/BoundedImageReading.h"
#include "log/Log.h"
#include "mainwindow/SnMainWindow.h"
#include "shell/CrashGuard.h"
#include "shell/SnApp.h"
#include "shell/TestHooks.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <new>

int runApplication(int& argc, char** argv)
{
    // Before any thread reads a picture: Qt's limit is one setting for all.
    usePictureAllocationLimit();
    try {
        SnAppStandAlone app(SnApp::startMode(argc, argv));
        // A crash dump goes only into the folder the log accepted.
        setCrashDumpFolder(app.log().folderDescriptor(),
                           QFile::encodeName(QFileInfo(crashDumpFileName()).fileName()).constData());
        app.SnApp::init(argc, argv);
        // The main window opens the photograph the command line names; it is
        // read meanwhile. Declared after the application: waited for before it goes.
        const QStringList arguments = QCoreApplication::arguments();
        PhotographPrefetch prefetch(app.mode() == 0 && arguments.size() > 1 ? arguments.at(1) : QString());
        testhooks::beforeMainWindow();
        app.createMainWindow();
        testhooks::afterMainWindow(app.mainWindow());
        return app.exec();
    } catch (const std::bad_alloc&) {
        return 11;
    } catch (...) {
        return 12;
    }
}
