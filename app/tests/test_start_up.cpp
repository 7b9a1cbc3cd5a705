/*
 * These tests exercise the program's start: the mode chosen from the command line, the
 * installation ID kept in the settings, and the loading of a translation file. The mode tests only
 * pass argument lists in and compare numbers. The installation tests write a system and a user
 * settings store, call the sync and read the user's store back, so both stores have to be cleared
 * around each test. The translation tests build an application object and then look in the log
 * file for the outcome of the load.
 */
#include "log/Log.h"
#include "shell/SnApp.h"
#include "testing/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <gtest/gtest.h>
#include <vector>

namespace {
// Takes the list by value, so putting the program name in front as argv[0] leaves the caller's
// table row as it was. The counts in the table therefore exclude that name: "--xmlgp" with one
// file reaches startMode as argc 3.
int modeOf(std::vector<const char*> arguments)
{
    arguments.insert(arguments.begin(), "tessaly");
    return SnApp::startMode(int(arguments.size()), const_cast<char**>(arguments.data()));
}
}  // namespace

TEST(StartMode, CommandLineTable)
{
    const struct {
        std::vector<const char*> arguments;
        int mode;
    } cases[] = {
        {{}, 0},
        {{"photo.jpg"}, 0},
        // "--gp" and eight further arguments, as the host program passes them.
        {{"--gp", "1", "2", "3", "4", "5", "6", "7", "8"}, 2},
        {{"--gp", "1", "2", "3", "4", "5", "6", "7"}, 0},
        {{"--gp", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, 0},
        {{"--GP", "1", "2", "3", "4", "5", "6", "7", "8"}, 0},
        {{"1", "--gp", "2", "3", "4", "5", "6", "7", "8"}, 0},
        {{"--xmlgp", "control.zrkc"}, 3},
        {{"--XMLGP", "control.zrkc"}, 0},
        {{"--xmlgp"}, 0},
        {{"--xmlgp", "a", "b"}, 0},
        {{"x", "--xmlgp"}, 0},
    };
    // The rows pin exact, case-sensitive matching: the switch must come first, and one argument
    // too few or too many gives mode 0.
    for (const auto& c : cases) {
        EXPECT_EQ(modeOf(c.arguments), c.mode)
            << (c.arguments.empty() ? "" : c.arguments[0]) << " with " << c.arguments.size() << " arguments";
    }
}

namespace {
class InstallationId : public testing::Test {
protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear()
    {
        system().clear();
        user().clear();
    }
    static QSettings system() { return QSettings(QSettings::SystemScope, "OrvaneTech", "Tessaly"); }
    // By default QSettings looks up a key missing from the user's store in the system store too,
    // so value("ID") can return an ID written only through system().
    static QSettings user() { return QSettings(QSettings::UserScope, "OrvaneTech", "Tessaly"); }
    static void fillUser(const QString& id)
    {
        QSettings settings = user();
        // A null id leaves the key out altogether, whereas an empty one would be stored as an
        // empty value.
        if (!id.isNull()) settings.setValue("ID", id);
        settings.setValue("UI/Geometry", QByteArray("layout"));
        settings.setValue("UI/SubWindows/a", 1);
        settings.setValue("PersistVersion", 3);
        settings.setValue("FileHandling/LastImageDir", "/photos");
    }
};
}  // namespace

TEST_F(InstallationId, NewSystemIdClearsTheUsersLayoutOnce)
{
    system().setValue("ID", "build-2");
    fillUser("build-1");
    EXPECT_TRUE(SnApp::syncInstallationId());
    QSettings settings = user();
    EXPECT_EQ(settings.value("ID").toString(), "build-2");
    EXPECT_FALSE(settings.contains("UI/Geometry"));
    EXPECT_FALSE(settings.contains("UI/SubWindows/a"));
    EXPECT_FALSE(settings.contains("PersistVersion"));
    // A key outside the layout has to survive the clearing.
    EXPECT_EQ(settings.value("FileHandling/LastImageDir").toString(), "/photos");

    // The second start removes nothing.
    fillUser("build-2");
    EXPECT_FALSE(SnApp::syncInstallationId());
    EXPECT_TRUE(user().contains("UI/Geometry"));
    EXPECT_TRUE(user().contains("PersistVersion"));
}

TEST_F(InstallationId, MissingUserIdCountsAsDifferent)
{
    system().setValue("ID", "build-2");
    fillUser(QString());
    EXPECT_TRUE(SnApp::syncInstallationId());
    EXPECT_EQ(user().value("ID").toString(), "build-2");
    EXPECT_FALSE(user().contains("UI/Geometry"));
}

TEST_F(InstallationId, MissingOrEmptySystemIdChangesNothing)
{
    // The null string stands for no ID key at all, the empty one for a key holding nothing. SetUp
    // runs once per test, not per pass, hence the clear() inside the loop.
    for (const QString& systemId : {QString(), QString("")}) {
        clear();
        if (!systemId.isNull()) system().setValue("ID", systemId);
        fillUser("build-1");
        EXPECT_FALSE(SnApp::syncInstallationId());
        EXPECT_EQ(user().value("ID").toString(), "build-1");
        EXPECT_TRUE(user().contains("UI/Geometry"));
        EXPECT_TRUE(user().contains("PersistVersion"));
    }
}

TEST(Translations, AMissingFileIsLoggedAndTheProgramRunsUntranslated)
{
    SnApp app(0);
    EXPECT_EQ(SnApp::instance(), &app);
    EXPECT_TRUE(app.isStandAlone());
    app.loadTranslations("Tessaly_de");
    QFile file(logFileBaseName() + ".txt");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(log.contains("Loading translation file ")) << log.toStdString();
    EXPECT_TRUE(log.contains("/Tessaly_de - failed.")) << log.toStdString();
}

TEST(Translations, AFileInTheTranslationsFolderIsInstalled)
{
    // A translation file with no messages: Qt's magic number alone.
    const QString folder = TestEnvironment::root() + "/translations";
    QDir().mkpath(folder);
    QFile qm(folder + "/Tessaly_xx.qm");
    ASSERT_TRUE(qm.open(QIODevice::WriteOnly));
    const unsigned char magic[] = {0x3C, 0xB8, 0x64, 0x18, 0xCA, 0xEF, 0x9C, 0x95,
                                   0xCD, 0x21, 0x1C, 0xBF, 0x60, 0xA1, 0xBD, 0xDD};
    qm.write(reinterpret_cast<const char*>(magic), sizeof magic);
    // Closing writes out the buffered bytes before the application opens the file.
    qm.close();
    QSettings().setValue("TransDir", folder);
    {
        SnApp app(0);
        app.loadTranslations("Tessaly_xx");
        QFile file(logFileBaseName() + ".txt");
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString log = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(log.contains("Loading translation file " + folder + "/Tessaly_xx - ok.")) << log.toStdString();
    }
    // The setting outlives the application object, so it is removed to keep later tests from using
    // this folder.
    QSettings().remove("TransDir");
}
