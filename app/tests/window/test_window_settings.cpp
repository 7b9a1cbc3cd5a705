// The settings lock that appears while the program runs in a real window (run
// under xvfb-run): Qt waited for it without end when the quit wrote the
// settings, so the window went and the process stayed for ever. A folder of
// the lock's name, and another host's lock kept fresh, are made after the
// program has opened its photograph (and written the settings once, soon
// after); then the user quits with the key. The program ends, its log says
// that the settings were not written, and the settings file and the lock
// stay as they were.

#include "WindowPhotograph.h"

#include "KeptFresh.h"
#include "ProgramRun.h"
#include "testing/WaitUntil.h"
#include "testing/XServer.h"
#include "testing/Xdotool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

namespace {

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct LockCase {
    const char* name;
    bool folder;  // a folder of the lock's name, else another host's lock file kept fresh
};

void PrintTo(const LockCase& c, std::ostream* out)
{
    *out << c.name;
}

class WindowSettingsLock : public testing::TestWithParam<LockCase> {};

}  // namespace

TEST_P(WindowSettingsLock, ALockThatAppearsWhileTheProgramRunsDoesNotHoldTheQuit)
{
    TESSALY_NEEDS_X_SERVER(!qEnvironmentVariableIsEmpty("DISPLAY"));
    const LockCase& c = GetParam();
    ProgramRun program;
    useRealWindow(program);
    program.environment().insert("TESSALY_TEST_REPORT", "1");
    const QString photo = program.home() + "/photo.png";
    ASSERT_TRUE(photograph().save(photo));
    const QString settings = program.home() + "/config/OrvaneTech/Tessaly.conf";
    const QString lock = settings + ".lock";

    QProcess tessaly;
    const QString windowId = startInWindow(tessaly, program.environment(), {photo});
    StderrReader reader(tessaly);
    ASSERT_FALSE(windowId.isEmpty()) << whyNoWindow(tessaly, reader.all());
    ASSERT_TRUE(reader.waitFor(idleOnPhotograph).hasMatch()) << reader.all().toStdString();

    // The photograph is remembered: the settings were written (soon after
    // it opened), and the lock was given up again.
    ASSERT_TRUE(waitUntil([&] { return readBytes(settings).contains("RecentFiles") && !QFileInfo::exists(lock); }))
        << readBytes(settings).toStdString();
    std::unique_ptr<KeptFresh> fresh;
    if (c.folder) {
        ASSERT_TRUE(QDir().mkpath(lock));
    } else {
        QFile file(lock);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(anotherHostsLock());
        file.close();
        fresh = std::make_unique<KeptFresh>(lock);
    }
    const QByteArray before = readBytes(settings);

    ASSERT_TRUE(xdotool({"windowfocus", "--sync", windowId}));
    xdotool({"key", "--clearmodifiers", "ctrl+q"});
    const bool finished = waitForEnd(tessaly);
    const std::string said = reader.all().right(3000).toStdString();
    if (!finished) tessaly.kill(), tessaly.waitForFinished();
    fresh.reset();
    ASSERT_TRUE(finished) << "the program did not end\n" << said;
    EXPECT_EQ(tessaly.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(tessaly.exitCode(), 0) << said;

    QString log;
    for (const QString& name : program.files(program.logFolder(), "*.txt"))
        log += ProgramRun::readAll(program.logFolder() + "/" + name);
    EXPECT_TRUE(log.contains("Exiting Tessaly")) << log.toStdString();
    EXPECT_TRUE(log.contains("Settings: " + lock + " could not be taken; the settings are not written"))
        << log.toStdString();
    EXPECT_EQ(readBytes(settings), before);
    if (c.folder) {
        EXPECT_TRUE(QFileInfo(lock).isDir());
    } else {
        EXPECT_EQ(readBytes(lock), anotherHostsLock());
    }
}

INSTANTIATE_TEST_SUITE_P(Locks, WindowSettingsLock,
                         testing::Values(LockCase{"Folder", true}, LockCase{"AnotherHostsLockKeptFresh", false}),
                         [](const testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });
