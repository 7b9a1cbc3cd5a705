// Settings files are checked before Qt reads them: values Qt would decode from
// a data stream into anything but what the program stores are taken out, the
// rest of the file stays as it was.

#include "prefs/SettingsGuard.h"
#include "testing/TestEnvironment.h"

#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(text);
}

// A serialised list nested the given number of levels deep, written the way
// the settings file escapes it.
QByteArray nestedLists(int levels)
{
    QByteArray text = "@Variant(";
    for (int i = 0; i < levels; ++i) text += "\\0\\0\\0\\t\\0\\0\\0\\x1";  // a list of one item
    text += "\\0\\0\\0\\x2\\0\\0\\0\\x5)";                                 // the int 5
    return text;
}

}  // namespace

TEST(SettingsGuard, WhatTheProgramStoresPassesUnchanged)
{
    QTemporaryDir dir(TestEnvironment::root() + "/guard-XXXXXX");
    const QString path = dir.filePath("stored.conf");
    {
        QSettings settings(path, QSettings::NativeFormat);
        settings.setValue("UI/Geometry", QByteArray("\x01\x02,=\"\\\xff", 8));
        settings.setValue("Preferences/PersistOptions", true);
        settings.setValue("GmZoomWidget/backgroundColour_", 4294967295u);
        settings.setValue("Colors/CustomColor0", QColor(255, 44, 0x2c, 128));
        settings.setValue("Colors/CustomColor1", QColor(10, 20, 30));
        settings.setValue("FileHandling/RecentFiles", QStringList{"/a,b.png", "@c.png", " d "});
        settings.setValue("FileHandling/LastImageDir", "/home/x/@Variant(");
        settings.setValue("Other/rect", QRect(1, 2, 3, 4));
        settings.setValue("Other/list", QVariantList{1, QColor(1, 2, 3)});
    }
    const QByteArray text = readFile(path);
    ASSERT_FALSE(text.isEmpty());
    const settingsguard::Cleaned cleaned = settingsguard::cleanSettingsText(text);
    EXPECT_TRUE(cleaned.refused.isEmpty()) << cleaned.refused.join(", ").toStdString();
    EXPECT_EQ(cleaned.text, text);
}

TEST(SettingsGuard, SerialisedValuesTheProgramNeverStoresAreTakenOut)
{
    const struct {
        const char* name;
        QByteArray line;
    } cases[] = {
        {"nested lists", "bad=" + nestedLists(50)},
        {"a list claiming 2^31-1 items", R"v(bad=@Variant(\0\0\0\t\x7f\xff\xff\xff))v"},
        {"a string", R"v(bad=@Variant(\0\0\0\n\0\0\0\x2\0\x41))v"},
        {"a date", R"v(bad=@DateTime(\0\0\0\x10\0\0\0\0\0\0%\x8e\xce\0\x13\x9f\x93\0))v"},
        {"a marker spelt with an escape", R"v(bad=\x40Variant(\0\0\0\t\x7f\xff\xff\xff))v"},
        {"a marker spelt in octal", R"v(bad=\100Variant(\0\0\0\t\x7f\xff\xff\xff))v"},
        {"an item of a list", R"v(bad=1, "two", @Variant(\0\0\0\t\x7f\xff\xff\xff))v"},
        {"quoted", R"v(bad="@Variant(\0\0\0\t\x7f\xff\xff\xff)")v"},
        {"over an escaped line end", "bad=@Variant(\\0\\0\\0\\t\\\n\\x7f\\xff\\xff\\xff)"},
        {"a colour too long", R"v(bad=@Variant(\0\0\0\x43\x1\xff\xff\0\0\0\0\0\0\0\0\0\0\0))v"},
        {"a colour-sized string", R"v(bad=@Variant(\0\0\0\n\x1\xff\xff\0\0\0\0\0\0\0\0))v"},
        {"an unknown marker", R"v(bad=@Image(abc))v"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray text = "[Group]\nbefore=1\n" + c.line + "\nafter=@Rect(1 2 3 4)\n\n[Other]\nkept=x\n";
        const settingsguard::Cleaned cleaned = settingsguard::cleanSettingsText(text);
        EXPECT_EQ(cleaned.refused, QStringList{"Group/bad"});
        EXPECT_EQ(cleaned.text, "[Group]\nbefore=1\n\nafter=@Rect(1 2 3 4)\n\n[Other]\nkept=x\n");
    }
}

// The crafted file that crashed every start: read through the guard, the
// refused setting falls back to its default and the others are kept.
TEST(SettingsGuard, AUsersFileIsRewrittenWithoutTheRefusedValues)
{
    TestEnvironment::applyNames();
    const QString path = TestEnvironment::configHome() + "/" + QCoreApplication::organizationName() + "/" +
                         QCoreApplication::applicationName() + ".conf";
    const QString backup = readFile(path);
    writeFile(path, "[General]\nTransDir=/somewhere\n\n[UI]\nMaximized=" + nestedLists(200000) + "\nScreenMode=2\n");
    settingsguard::guardSettingsFiles(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    EXPECT_EQ(readFile(path), "[General]\nTransDir=/somewhere\n\n[UI]\n\nScreenMode=2\n");
    {
        QSettings settings;
        settings.sync();
        EXPECT_EQ(settings.value("UI/Maximized", "default").toString(), "default");
        EXPECT_EQ(settings.value("UI/ScreenMode").toInt(), 2);
        EXPECT_EQ(settings.value("TransDir").toString(), "/somewhere");
        settings.remove("UI");
        settings.remove("TransDir");
    }
    if (!backup.isEmpty()) writeFile(path, backup.toUtf8());
}

// A pipe in place of a settings file would keep Qt's read waiting at start:
// it is moved aside, unopened.
TEST(SettingsGuard, AUsersFileThatIsNotARegularFileIsMovedAside)
{
    TestEnvironment::applyNames();
    const QString path = TestEnvironment::configHome() + "/" + QCoreApplication::organizationName() + ".conf";
    ASSERT_FALSE(QFileInfo::exists(path));
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    settingsguard::guardSettingsFiles(QCoreApplication::organizationName(), QCoreApplication::applicationName());
    EXPECT_FALSE(QFileInfo::exists(path));
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(path + ".refused").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    QFile::remove(path + ".refused");
    EXPECT_EQ(QSettings().value("TransDir", "default").toString(), "default");
}
