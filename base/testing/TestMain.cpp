// The main of every Qt test program: settings, state and data folders in a
// fresh temporary folder (never the user's own), the offscreen platform unless
// a window test asks for a real one, and one QApplication for all tests.

#include "testing/TestEnvironment.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestEnvironment::applyNames();
    const int result = RUN_ALL_TESTS();
    // End as the program ends: aboutToQuit lets long-lived objects stop their
    // worker threads while the application and Qt's plug-ins still exist.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    return result;
}
