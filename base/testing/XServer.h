#pragma once
// Tests of real windows need an X server: each program of them gets one of
// its own (cmake/window-test.sh). Started without one, such a test skips,
// except where CI is set: there a window test that could not get its server
// fails, so that a run of every test never passes without its window tests.

#include <QByteArray>
#include <QtGlobal>
#include <gtest/gtest.h>

inline bool continuousIntegration()
{
    return qgetenv("CI") == "true";
}

// In a test body or SetUp: skips the test (fails it under CI=true) unless
// present says that an X server is there.
#define TESSALY_NEEDS_X_SERVER(present)                                     \
    do {                                                                    \
        if (!(present)) {                                                   \
            if (continuousIntegration())                                    \
                FAIL() << "no X server here, and CI=true: window tests "    \
                          "must run (cmake/window-test.sh gives them one)"; \
            GTEST_SKIP() << "needs an X server (xvfb-run)";                 \
        }                                                                   \
    } while (0)
