#pragma once
#include <QString>
#include <string>

// Points every per-user folder Qt and the program use at a temporary folder
// that is removed again at the end, and selects the offscreen platform unless
// one was chosen. Make one before the Q(Core)Application.
class TestEnvironment {
public:
    TestEnvironment();
    ~TestEnvironment();
    TestEnvironment(const TestEnvironment&) = delete;
    TestEnvironment& operator=(const TestEnvironment&) = delete;

    // The temporary root and the folders under it.
    static QString root();
    static QString configHome();  // XDG_CONFIG_HOME: user-scope settings
    static QString configDirs();  // XDG_CONFIG_DIRS: system-scope settings
    static QString stateHome();   // XDG_STATE_HOME: the log folder lives here
    // The organisation and application names the program's settings use.
    static void applyNames();
    // The exit code of a test program whose run answered result: a run whose
    // every case skipped says so by its own code (77, the SKIP_RETURN_CODE of
    // the programs that ctest runs whole), and only such a run: one failed
    // case fails it, whatever else skipped.
    static int exitCode(int result);

private:
    std::string m_root;
};
