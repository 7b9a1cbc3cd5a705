// The main of every Qt test program: settings, state and data folders in a
// fresh temporary folder (never the user's own), the offscreen platform unless
// a window test asks for a real one, and one QApplication for all tests.
// A run whose every case skipped ends with its own exit code.

#include "import/BoundedImageReading.h"
#include "jobs/BackgroundJob.h"
#include "testing/TestEnvironment.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TestEnvironment environment;
    // Before any thread reads a picture, as the program does at its start:
    // Qt's limit is one setting for all threads.
    usePictureAllocationLimit();
    QApplication app(argc, argv);
    TestEnvironment::applyNames();
    const int result = RUN_ALL_TESTS();
    // End as the program ends: aboutToQuit lets long-lived objects stop their
    // worker threads while the application and Qt's plug-ins still exist.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    app.exec();
    // Work a test gave up ends before the application goes, as the
    // program's own end sees to; work that does not, within a guard that no
    // stoppable work comes near, fails the run.
    if (!BackgroundJob::endAll(std::chrono::seconds(60))) {
        std::fprintf(stderr, "%d background job(s) still running at the end of the tests\n", BackgroundJob::running());
        std::fflush(nullptr);
        std::_Exit(1);
    }
    return TestEnvironment::exitCode(result);
}
