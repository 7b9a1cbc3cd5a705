// The built program, started as a child process the way a desktop starts it.

#include "ProgramRun.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

TEST(Program, StartsShowsItsWindowAndClosesWithStatusZeroLeavingALog)
{
    ProgramRun program;
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult result = program.run();
    ASSERT_TRUE(result.finished);
    EXPECT_EQ(result.status, QProcess::NormalExit);
    EXPECT_EQ(result.exitCode, 0) << result.standardError.toStdString();
    EXPECT_TRUE(result.standardError.contains("tessaly: window shown"));

    const QStringList logs = program.files(program.logFolder(), "*.txt");
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(QRegularExpression(R"(^\d{4}\.\d\d\.\d\d_\d\d\.\d\d\.\d\d\.\d{3}\.txt$)").match(logs[0]).hasMatch());
    const QString log = ProgramRun::readAll(program.logFolder() + "/" + logs[0]);
    for (const char* line : {"Your active language is ", "Version: 1.0.1 (7492); Linux", "Exiting Tessaly"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.toStdString();
    EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty());
}

namespace {
struct FaultCase {
    const char* fault;
    int signal;
    const char* logged;  // a line the crashed run's log must hold, or null
};
class ProgramFault : public testing::TestWithParam<FaultCase> {};
}  // namespace

TEST_P(ProgramFault, LeavesOneDumpThatTheNextStartReports)
{
    const FaultCase& c = GetParam();
    ProgramRun program;
    program.environment().insert("TESSALY_TEST_FAULT", c.fault);
    const ProgramResult crashed = program.run();
    ASSERT_TRUE(crashed.finished);
    EXPECT_EQ(crashed.status, QProcess::NormalExit);
    EXPECT_EQ(crashed.exitCode, 255);
    EXPECT_TRUE(crashed.standardError.contains("has encountered a problem and is exiting"))
        << crashed.standardError.toStdString();

    const QStringList dumps = program.files(program.logFolder(), "*.dmp");
    ASSERT_EQ(dumps.size(), 1);
    const QString dump = ProgramRun::readAll(program.logFolder() + "/" + dumps[0]);
    EXPECT_TRUE(dump.startsWith("Tessaly crash dump\nsignal: " + QString::number(c.signal))) << dump.left(200).toStdString();
    EXPECT_TRUE(dump.contains("backtrace:"));
    EXPECT_TRUE(dump.contains("memory map:"));
    QString crashedLog = dumps[0];
    crashedLog.replace(".dmp", ".txt");
    if (c.logged) {
        EXPECT_TRUE(ProgramRun::readAll(program.logFolder() + "/" + crashedLog).contains(c.logged));
    }

    // The next start gathers the dump with its log and tells the user.
    program.environment().remove("TESSALY_TEST_FAULT");
    program.environment().insert("TESSALY_TEST_CLOSE_AFTER_SHOW", "1");
    const ProgramResult next = program.run();
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(next.exitCode, 0) << next.standardError.toStdString();
    EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty());
    EXPECT_EQ(program.files(program.logFolder() + "/Event", "*"), QStringList({dumps[0], crashedLog}));
    EXPECT_TRUE(next.standardError.contains("Problem Reports Detected")) << next.standardError.toStdString();
    EXPECT_TRUE(next.standardError.contains(program.logFolder() + "/Event"));

    const QStringList logs = program.files(program.logFolder(), "*.txt");
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(ProgramRun::readAll(program.logFolder() + "/" + logs[0]).contains("Problem reports detected"));

    // A third start finds nothing more to report.
    const ProgramResult third = program.run();
    EXPECT_EQ(third.exitCode, 0);
    EXPECT_FALSE(third.standardError.contains("Problem Reports Detected"));
    EXPECT_EQ(program.files(program.logFolder() + "/Event", "*").size(), 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFault,
                         testing::Values(FaultCase{"segv", 11, nullptr},
                                         FaultCase{"fatal", 6, "Test fault requested"}),
                         [](const testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.fault); });

TEST(Program, EscapingExceptionsEndTheRunWithTheirExitCodes)
{
    const struct {
        const char* fault;
        int exitCode;
    } cases[] = {{"bad_alloc", 11}, {"exception", 12}};
    for (const auto& c : cases) {
        ProgramRun program;
        program.environment().insert("TESSALY_TEST_FAULT", c.fault);
        const ProgramResult result = program.run();
        ASSERT_TRUE(result.finished) << c.fault;
        EXPECT_EQ(result.status, QProcess::NormalExit) << c.fault;
        EXPECT_EQ(result.exitCode, c.exitCode) << c.fault << "\n" << result.standardError.toStdString();
        EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty()) << c.fault;
        EXPECT_EQ(program.files(program.logFolder(), "*.txt").size(), 1) << c.fault;
    }
}

// The composition's final-image worker and the encoder nested in it are
// stopped and joined before the application object goes, on every way out: a
// close through the event loop and the early exits. The encode is held until
// it is aborted, so it is running whenever the run ends.
TEST(Program, EveryWayOutJoinsARunningEncodeBeforeTheApplicationGoes)
{
    const struct {
        const char* name;
        const char* variable;
        const char* value;
        int exitCode;
    } cases[] = {{"close", "TESSALY_TEST_CLOSE_AFTER_SHOW", "1", 0},
                 {"bad_alloc", "TESSALY_TEST_FAULT", "bad_alloc", 11},
                 {"exception", "TESSALY_TEST_FAULT", "exception", 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun program;
        program.environment().insert("TESSALY_TEST_HOLD_ENCODE", "1");
        program.environment().insert(c.variable, c.value);
        const ProgramResult result = program.run();
        ASSERT_TRUE(result.finished);
        const std::string errors = result.standardError.toStdString();
        EXPECT_EQ(result.status, QProcess::NormalExit) << errors;
        EXPECT_EQ(result.exitCode, c.exitCode) << errors;
        EXPECT_TRUE(result.standardError.contains("tessaly: encoding\n")) << errors;
        EXPECT_TRUE(result.standardError.contains("tessaly: encode ended with the application\n")) << errors;
        EXPECT_FALSE(result.standardError.contains("tessaly: encode ended after the application")) << errors;
        EXPECT_TRUE(program.files(program.logFolder(), "*.dmp").isEmpty());
    }
}
