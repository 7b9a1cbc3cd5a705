#include "shell/RunApplication.h"

#include "mainwindow/SnMainWindow.h"
#include "shell/SnApp.h"
#include "shell/TestHooks.h"

#include <new>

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
