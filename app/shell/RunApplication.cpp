#include "shell/RunApplication.h"

#include "mainwindow/SnMainWindow.h"
#include "shell/SnApp.h"
#include "shell/TestHooks.h"

#include <climits>
#include <new>
#include <unistd.h>

QString programFolder()
{
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return QString();
    const QString file = QString::fromLocal8Bit(path, int(length));
    return file.left(file.lastIndexOf(QLatin1Char('/')) + 1);
}

int runApplication(int& argc, char** argv)
{
    try {
        SnAppStandAlone app(SnApp::startMode(argc, argv));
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
