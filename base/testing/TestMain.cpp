// The main of every Qt test program: settings, state and data folders in a
// fresh temporary folder (never the user's own), the offscreen platform unless
// a window test asks for a real one, and one QApplication for all tests.

#include "testing/TestEnvironment.h"

#include <QApplication>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    TestEnvironment environment;
    QApplication app(argc, argv);
    TestEnvironment::applyNames();
    return RUN_ALL_TESTS();
}
