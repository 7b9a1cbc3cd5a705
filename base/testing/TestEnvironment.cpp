/*
 * Redirects the process's environment to a newly made folder tree and deletes it on destruction.
 * The constructor sets the variables, so it has to run before anything reads them. The static
 * accessors build their paths from a file-level copy of the root and need no object at hand.
 */
#include "testing/TestEnvironment.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace {
std::string rootPath;

void setDir(const char* variable, const std::string& path)
{
    std::filesystem::create_directories(path);
    setenv(variable, path.c_str(), 1);
}
}  // namespace

TestEnvironment::TestEnvironment()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaly-test-XXXXXX";
    // mkdtemp replaces the six X's in place, so pattern then holds the real path. TMPDIR was read
    // first, as it is pointed inside this root below.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder for the tests");
    m_root = rootPath = pattern;
    setDir("XDG_CONFIG_HOME", m_root + "/config");
    setDir("XDG_CONFIG_DIRS", m_root + "/etc-xdg");
    setDir("XDG_STATE_HOME", m_root + "/state");
    setDir("XDG_DATA_HOME", m_root + "/data");
    setDir("XDG_CACHE_HOME", m_root + "/cache");
    setenv("XDG_DATA_DIRS", (m_root + "/share").c_str(), 1);
    setDir("TMPDIR", m_root + "/tmp");
    setDir("XDG_RUNTIME_DIR", m_root + "/runtime");
    // The XDG specification requires the runtime folder to be accessible by its owner alone.
    std::filesystem::permissions(m_root + "/runtime", std::filesystem::perms::owner_all);
    // The final 0 keeps a platform that is already set.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
}

TestEnvironment::~TestEnvironment()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_root, ignored);
}

QString TestEnvironment::root()
{
    return QString::fromStdString(rootPath);
}
QString TestEnvironment::configHome()
{
    return root() + "/config";
}
QString TestEnvironment::configDirs()
{
    return root() + "/etc-xdg";
}
QString TestEnvironment::stateHome()
{
    return root() + "/state";
}

void TestEnvironment::applyNames()
{
    QCoreApplication::setOrganizationName("OrvaneTech");
    QCoreApplication::setApplicationName("Tessaly");
}

int TestEnvironment::exitCode(int result)
{
    constexpr int kEveryCaseSkipped = 77;
    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    // With 3 tests to run and 3 skipped the code is 77; with 2 skipped, or no tests selected,
    // result passes through.
    if (result == 0 && unit.test_to_run_count() > 0 && unit.skipped_test_count() == unit.test_to_run_count())
        return kEveryCaseSkipped;
    return result;
}
