/*
 * Holds the one installed application pointer, null until install sets it.
 */
#include "mainwindow/MainWindowApp.h"

namespace {
MainWindowApp* installedApp = nullptr;
}

MainWindowApp* MainWindowApp::instance()
{
    return installedApp;
}

void MainWindowApp::install(MainWindowApp* app)
{
    installedApp = app;
}
