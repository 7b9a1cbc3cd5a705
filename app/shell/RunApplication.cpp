#include "shell/RunApplication.h"

#include "log/Log.h"
#include "mainwindow/SnMainWindow.h"
#include "shell/CrashGuard.h"
#include "shell/SnApp.h"
#include "shell/TestHooks.h"

#include <QFile>
#include <QFileInfo>
#include <new>

int runApplication(int& argc, char** argv)
{
    try {
        SnAppStandAlone app(SnApp::startMode(argc, argv));
        // A crash dump goes only into the folder the log accepted.
        setCrashDumpFolder(app.log().folderDescriptor(),
                           QFile::encodeName(QFileInfo(crashDumpFileName()).fileName()).constData());
        app.SnApp::init(argc, argv);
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
