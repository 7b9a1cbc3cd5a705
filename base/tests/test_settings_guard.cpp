// Settings files are checked before Qt reads them: values Qt would decode from
// a data stream into anything but what the program stores are taken out, the
// rest of the file stays as it was.

#include "prefs/RunFolders.h"
#include "prefs/SettingsGuard.h"
#include "prefs/SettingsWriter.h"
#include "testing/EnvironmentVariables.h"
#include "testing/NestedLists.h"
#include "testing/TestEnvironment.h"
#include "testing/WaitUntil.h"

#include <QColor>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRect>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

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

void guard()
{
    settingsguard::guardSettingsFiles(QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

// The user's settings file with this text, then guarded; its path.
QString guardedUsersFile(const QByteArray& text)
{
    TestEnvironment::applyNames();
    const QString path = TestEnvironment::configHome() + "/OrvaneTech/Tessaly.conf";
    writeFile(path, text);
    guard();
    return path;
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
        {"nested lists", "bad=" + nestedListsValue(50)},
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

namespace {

// Whether a value Qt read is one the program stores: text, lists of text,
// byte arrays, colours (or nothing). Anything else came out of a data stream.
// mayGo tells whether the guard may take it out all the same: a colour is
// kept only as Qt writes it, and a text that looks like a marker ("@...)")
// is one the program never writes.
bool isStoredKind(const QVariant& value, bool* mayGo)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        if (text.startsWith('@') && text.endsWith(')')) *mayGo = true;
        return true;
    }
    case QMetaType::UnknownType:
    case QMetaType::QByteArray: return true;
    case QMetaType::QStringList:
        for (const QString& item : value.toStringList()) isStoredKind(item, mayGo);
        return true;
    case QMetaType::QColor: *mayGo = true; return true;
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            if (!isStoredKind(item, mayGo)) return false;
        return true;
    default: return false;
    }
}

// A settings text made of the things Qt's reader treats specially around a
// value's marker: byte-order marks whole, doubled and split, unfinished and
// wide UTF-8, the marker spelt raw, escaped in hexadecimal or octal (also
// past 16 bits) or dropped by an unknown escape, quotes, list commas,
// escaped line ends, trailing blanks and escapes at the value's end,
// comments, sections and line ends of every kind.
class SettingsTextMaker {
public:
    explicit SettingsTextMaker(unsigned seed) : m_random(seed) {}

    QByteArray text()
    {
        QByteArray text = pick({"", "", "\xef\xbb\xbf"});
        const int lines = 1 + int(m_random() % 5);
        for (int k = 0; k < lines; ++k) {
            text += pick({"", "", "", "[S]\n", "[T]\n", ";c\n", "  ;c = 1\n  ", "\n"});
            text += "k" + QByteArray::number(k) + pick({"=", "=", " = ", "\t="});
            const int items = 1 + int(m_random() % 3);
            for (int i = 0; i < items; ++i) {
                if (i > 0) text += pick({",", ", ", " ,\t"});
                text += item();
            }
            text += pick({"\n", "\n", "\r\n", "\r", "\n\n"});
        }
        return text;
    }

private:
    QByteArray item()
    {
        static const QByteArray integer = "Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)";
        static const QByteArray colour = "Variant(\\0\\0\\0\\x43\\x1\\xff\\xff\\x12\\x12\\x34\\x34\\x56\\x56\\0\\0)";
        QByteArray item;
        const int prefixes = int(m_random() % 3);
        for (int i = 0; i < prefixes; ++i)
            item += pick({" ",        "\t",    "\xef\xbb\xbf", "\xef\xbb", "\xbf", "\xe2",          "\xe2\x82",
                          "\xc3\xa9", "\\x41", "\\xfeff",      "\\",       "\"",   "\"\"",          "\\\n",
                          "\\\r\n",   "\\q",   "\\x",          "\\0",      ",",    "\xef\xbb,\xbf", "\xef,\xbb\xbf",
                          ";"});
        item += pick({"@", "@", "@", "\\x40", "\\100", "\\x0040", "\\x10040", "\\0100", "@@", "\\@", ""});
        item += pick({integer, integer, colour, "ByteArray(abc)", "String(x)", "plain text"});
        const int suffixes = int(m_random() % 3);
        for (int i = 0; i < suffixes; ++i)
            item += pick({" ", "\t", " \\", "\\x", "\\t", "\\x20", "\"", "\xef\xbb\xbf", "\xe2", ";c", "\n", "\\\n",
                          "\n[", "=", "\\", " \\x4"});
        return item;
    }

    QByteArray pick(std::initializer_list<QByteArray> choices)
    {
        return *(choices.begin() + m_random() % choices.size());
    }

    std::mt19937 m_random;
};

QVariantMap readWithQt(const QString& path)
{
    QSettings settings(path, QSettings::IniFormat);
    QVariantMap values;
    for (const QString& key : settings.allKeys())
        if (!key.isEmpty()) values.insert(key, settings.value(key));
    return values;
}

std::string described(const QVariant& value)
{
    QString text;
    QDebug(&text) << value;
    return text.toStdString();
}

std::string shown(const QByteArray& text)
{
    return QString::fromLatin1(text.toPercentEncoding(" =,;\"\\[]@()")).toStdString();
}

}  // namespace

// The guard judges a value by the strings Qt decodes from it. Each generated
// text is read by Qt itself before and after cleaning: after cleaning Qt
// decodes nothing the program never stores, and every setting of the
// program's kinds is still there with the same value (but for a colour not
// written as Qt writes it, and a text that looks like a marker).
TEST(SettingsGuard, CleanedTextsAsQtReadsThemHoldOnlyStoredKindsAndLoseNoneOfThem)
{
    QTemporaryDir dir(TestEnvironment::root() + "/generated-XXXXXX");
    const QRegularExpression generatedKey(R"(^(?:[ST]/)?k\d$)");
    SettingsTextMaker maker(20240611);
    int decodedRefused = 0;
    int decodedBehindAMark = 0;
    int kept = 0;
    for (int n = 0; n < 3000; ++n) {
        const QByteArray text = maker.text();
        const QString original = dir.filePath(QString("original-%1.conf").arg(n));
        const QString cleanedPath = dir.filePath(QString("cleaned-%1.conf").arg(n));
        writeFile(original, text);
        writeFile(cleanedPath, settingsguard::cleanSettingsText(text).text);
        const QVariantMap before = readWithQt(original);
        const QVariantMap after = readWithQt(cleanedPath);
        SCOPED_TRACE(shown(text));

        for (auto it = after.begin(); it != after.end(); ++it) {
            bool mayGo = false;
            EXPECT_TRUE(isStoredKind(it.value(), &mayGo))
                << it.key().toStdString() << " is a " << it.value().typeName();
        }
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (!generatedKey.match(it.key()).hasMatch()) continue;
            bool mayGo = false;
            if (!isStoredKind(it.value(), &mayGo)) {
                ++decodedRefused;
                if (text.contains("\xbf@") || text.contains("\xbf\\x40")) ++decodedBehindAMark;
                EXPECT_FALSE(after.contains(it.key())) << it.key().toStdString();
            } else if (!mayGo || after.contains(it.key())) {
                ++kept;
                EXPECT_EQ(after.value(it.key()), it.value())
                    << it.key().toStdString() << ": " << described(after.value(it.key())) << " for "
                    << described(it.value());
            }
        }
        for (auto it = after.begin(); it != after.end(); ++it) {
            if (generatedKey.match(it.key()).hasMatch()) {
                EXPECT_TRUE(before.contains(it.key())) << it.key().toStdString();
            }
        }
        if (HasFailure()) return;
    }
    // The texts held what the guard is there for.
    EXPECT_GT(decodedRefused, 100);
    EXPECT_GT(decodedBehindAMark, 10);
    EXPECT_GT(kept, 100);
}

// The crafted file that crashed every start: read through the guard, the
// refused setting falls back to its default and the others are kept.
TEST(SettingsGuard, AUsersFileIsRewrittenWithoutTheRefusedValues)
{
    TestEnvironment::applyNames();
    const QString path = TestEnvironment::configHome() + "/" + QCoreApplication::organizationName() + "/" +
                         QCoreApplication::applicationName() + ".conf";
    const QString backup = readFile(path);
    writeFile(path,
              "[General]\nTransDir=/somewhere\n\n[UI]\nMaximized=" + nestedListsValue(200000) + "\nScreenMode=2\n");
    guard();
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
    if (backup.isEmpty())
        QFile::remove(path);
    else
        writeFile(path, backup.toUtf8());
}

// A pipe in place of a settings file would keep Qt's read waiting at start:
// it is moved aside, unopened.
TEST(SettingsGuard, AUsersFileThatIsNotARegularFileIsMovedAside)
{
    TestEnvironment::applyNames();
    const QString path = TestEnvironment::configHome() + "/" + QCoreApplication::organizationName() + ".conf";
    ASSERT_FALSE(QFileInfo::exists(path));
    ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    guard();
    EXPECT_FALSE(QFileInfo::exists(path));
    struct stat st;
    ASSERT_EQ(lstat(QFile::encodeName(path + ".refused").constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    QFile::remove(path + ".refused");
    EXPECT_EQ(QSettings().value("TransDir", "default").toString(), "default");
}

namespace {

// How long a write that finds the lock held elsewhere may take here: it
// gives up on the lock after two seconds, and this leaves room for a loaded
// machine and the sanitizer build.
constexpr int kWriteBoundMs = 20000;

// writeSettings on a thread of its own, so that a write that waits for the
// lock without end fails the test at the bound, with its own message, rather
// than hanging it. The lock is then taken away (release), so that the write
// ends and the thread can be joined.
bool writeSettingsWithinBound(const std::function<void()>& release, const Awaited& awaited = Awaited())
{
    std::atomic<bool> done{false};
    bool written = false;
    std::thread writer([&] {
        written = settingsguard::writeSettings();
        done = true;
    });
    if (!waitUntil([&] { return done.load(); }, kWriteBoundMs,
                   awaited.orSay("writeSettings to give up on a lock held elsewhere within its bound of two seconds")))
        release();
    writer.join();
    return written;
}

}  // namespace

// Once guarded, the run's settings reach the user's file only through
// writeSettings, under the lock: a key another instance wrote meanwhile is
// kept beside the run's changes. While a lock that is not given up stands (a
// folder of its name, another host's) nothing is written, the answer comes
// within the bound, and the changes wait for a later write.
TEST(SettingsGuard, TheRunsChangesAreWrittenUnderTheLockOrKeptForLater)
{
    const QString path = guardedUsersFile("[General]\nKept=1\nChanged=1\nRemoved=1\n");
    const QString lock = path + ".lock";
    {
        QSettings settings;
        EXPECT_EQ(settings.value("Changed").toInt(), 1);
        settings.setValue("Changed", 2);
        settings.remove("Removed");
        settings.setValue("Added", 3);
    }
    const QByteArray meanwhile = "[General]\nKept=1\nChanged=1\nRemoved=1\nOther=4\n";
    writeFile(path, meanwhile);
    EXPECT_EQ(QSettings().value("Changed").toInt(), 2) << "the run reads its own changes";

    for (const bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "a folder" : "another host's lock");
        if (folder) {
            ASSERT_TRUE(QDir().mkpath(lock));
        } else {
            writeFile(lock, "4242\ntessaly\nanother-host.example\n0123456789abcdef0123456789abcdef\n"
                            "01234567-89ab-cdef-0123-456789abcdef\n");
        }
        const auto release = [&] { folder ? QDir().rmdir(lock) : QFile::remove(lock); };
        EXPECT_FALSE(writeSettingsWithinBound(release));
        EXPECT_EQ(readFile(path), meanwhile);
        ASSERT_TRUE(folder ? QDir().rmdir(lock) : QFile::remove(lock));
    }

    EXPECT_TRUE(settingsguard::writeSettings());
    EXPECT_FALSE(QFileInfo::exists(lock));
    {
        const QSettings written(path, QSettings::IniFormat);
        EXPECT_EQ(written.value("Kept").toInt(), 1);
        EXPECT_EQ(written.value("Changed").toInt(), 2);
        EXPECT_FALSE(written.contains("Removed"));
        EXPECT_EQ(written.value("Added").toInt(), 3);
        EXPECT_EQ(written.value("Other").toInt(), 4);
    }
    // With nothing new to write, the lock is not looked at.
    const QByteArray written = readFile(path);
    ASSERT_TRUE(QDir().mkpath(lock));
    EXPECT_TRUE(settingsguard::writeSettings());
    EXPECT_EQ(readFile(path), written);
    QDir().rmdir(lock);
    QFile::remove(path);
}

// The run's working copies lie in a folder named after the run's process;
// the folders that runs which ended left behind go at the start, and the
// run's own goes at its end.
TEST(SettingsGuard, TheRunsFolderIsItsProcesssAndThoseOfEndedRunsGo)
{
    TestEnvironment::applyNames();
    QTemporaryDir place(TestEnvironment::root() + "/temporary-XXXXXX");
    const quint64 start = runfolders::processStartTime(getpid());
    ASSERT_NE(start, 0u);
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const QString ended = place.filePath(QString("tessaly-settings-%1-%2-abcdef").arg(child).arg(start));
    writeFile(ended + "/user/OrvaneTech/Tessaly.conf", "[General]\nOld=1\n");
    QStringList made;
    {
        EnvironmentVariables variables;
        variables.set("TMPDIR", place.path());
        guard();
        made = QDir(place.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    EXPECT_FALSE(QFileInfo::exists(ended));
    ASSERT_EQ(made.size(), 1);
    EXPECT_TRUE(made.first().startsWith(QString("tessaly-settings-%1-%2-").arg(getpid()).arg(start)))
        << made.first().toStdString();
    settingsguard::endSettings();
    EXPECT_TRUE(QDir(place.path()).isEmpty());
    guard();
}

// Without any temporary folder for working copies, the user's settings are
// read all the same (they were ignored: the defaults were used), the run's
// changes hold while it runs, and nothing is written.
TEST(SettingsGuard, WithoutATemporaryFolderTheUsersSettingsAreReadAndNotWritten)
{
    TestEnvironment::applyNames();
    const QString path = TestEnvironment::configHome() + "/OrvaneTech/Tessaly.conf";
    const QString organisation = TestEnvironment::configHome() + "/OrvaneTech.conf";
    const QString dialogs = TestEnvironment::configHome() + "/QtProject.conf";
    const QByteArray text = "[General]\nKept=1\n\n[FileHandling]\nRecentFiles=/a, /b\n";
    writeFile(path, text);
    writeFile(organisation, "[General]\nShared=5\n");
    writeFile(dialogs, "[FileDialog]\nviewMode=Detail\n");
    QTemporaryDir place(TestEnvironment::root() + "/nowhere-XXXXXX");
    writeFile(place.filePath("file"), "not a folder");
    {
        EnvironmentVariables variables;
        variables.set("TMPDIR", place.filePath("none"));
        variables.set("XDG_RUNTIME_DIR", place.filePath("file/runtime"));
        variables.set("XDG_CACHE_HOME", place.filePath("file/cache"));
        guard();
    }
    {
        QSettings settings;
        EXPECT_EQ(settings.value("Kept").toInt(), 1);
        EXPECT_EQ(settings.value("FileHandling/RecentFiles").toStringList(), QStringList({"/a", "/b"}));
        EXPECT_EQ(settings.value("Shared").toInt(), 5);
        settings.setValue("Kept", 2);
        settings.setValue("Added", 3);
    }
    EXPECT_EQ(QSettings().value("Kept").toInt(), 2) << "the run reads its own changes";
    EXPECT_EQ(QSettings(QSettings::UserScope, "QtProject").value("FileDialog/viewMode").toString(), "Detail");
    EXPECT_FALSE(settingsguard::writesSettings());
    EXPECT_FALSE(settingsguard::writeSettings());
    EXPECT_EQ(readFile(path), text);
    EXPECT_EQ(QDir(place.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"file"});
    QFile::remove(path);
    QFile::remove(organisation);
    QFile::remove(dialogs);
    // Back to working copies, for what runs next in this process.
    guard();
}

// Two instances that open photographs each put theirs in front of the list
// of recent files: a write takes the run's own items first, then those the
// file holds now (another instance's among them), each once, and the list
// keeps its length. Other keys are taken whole.
TEST(SettingsGuard, ListsAreMergedItemByItemWithWhatAnotherInstanceWrote)
{
    const QString key = "FileHandling/RecentFiles";
    settingsguard::mergeListItems(key, 3);
    const QString path = guardedUsersFile("[FileHandling]\nRecentFiles=/a, /b\nLastImageDir=/x\n");
    const auto written = [&] { return QSettings(path, QSettings::IniFormat).value(key).toStringList(); };

    QSettings().setValue(key, QStringList{"/c", "/a", "/b"});
    QSettings().setValue("FileHandling/LastImageDir", "/mine");
    // Another instance opened /d meanwhile.
    writeFile(path, "[FileHandling]\nRecentFiles=/d, /a, /b\nLastImageDir=/theirs\n");
    EXPECT_TRUE(settingsguard::writeSettings());
    EXPECT_EQ(written(), QStringList({"/c", "/d", "/a"}));
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("FileHandling/LastImageDir").toString(), "/mine");

    // The run opens /a again: it moves up, in front of what the file has.
    QSettings().setValue(key, QStringList{"/a", "/c", "/b"});
    EXPECT_TRUE(settingsguard::writeSettings());
    EXPECT_EQ(written(), QStringList({"/a", "/c", "/d"}));
    QFile::remove(path);
}

// A change reaches the user's file after a short pause without a photograph
// or a quit, with whatever else changed in the pause; a lock held elsewhere
// makes the write try again after another pause instead of waiting for it.
// The pause is about two seconds, and nothing is written before it ends.
TEST(SettingsGuard, ChangesAreWrittenAfterAShortPause)
{
    const QString path = guardedUsersFile("[General]\nKept=1\n");
    const QString lock = path + ".lock";
    SettingsWriter writer;
    writer.pause().hold();
    EXPECT_GE(writer.pause().interval(), 1500) << "the pause between a change and its write is about two seconds";
    EXPECT_LE(writer.pause().interval(), 3000) << "the pause between a change and its write is about two seconds";

    QElapsedTimer seen;
    seen.start();
    QSettings().setValue("Changed", 2);
    // A change written at once, without its pause, shows in the user's file.
    const auto written = [&] { return readFile(path).contains("Changed"); };
    ASSERT_TRUE(waitUntil([&] { return writer.pause().isActive() || written(); },
                          "the change to start the pause (or to be written)"));
    ASSERT_FALSE(written()) << "the change was written at once, before its pause ended";
    ASSERT_TRUE(writer.pause().isActive());
    const qint64 toStart = seen.elapsed();
    QSettings().setValue("AlsoChanged", 3);
    EXPECT_FALSE(written());
    ASSERT_TRUE(writer.pause().fire());
    EXPECT_EQ(writer.writes(), 1);
    {
        const QSettings written(path, QSettings::IniFormat);
        EXPECT_EQ(written.value("Changed").toInt(), 2);
        EXPECT_EQ(written.value("AlsoChanged").toInt(), 3);
        EXPECT_EQ(written.value("Kept").toInt(), 1);
    }
    // The write itself is no change: nothing starts the pause again, in many
    // times the span a change took to start it.
    EXPECT_TRUE(expectNothingWithin([&] { return writer.pause().isActive(); },
                                    int(std::max<qint64>(1000, 10 * toStart)), "a pause started by the write itself"));

    QSettings().setValue("Later", 4);
    ASSERT_TRUE(waitUntil([&] { return writer.pause().isActive(); }, "the later change to start the pause"));
    ASSERT_TRUE(QDir().mkpath(lock));
    ASSERT_TRUE(writer.pause().fire());
    EXPECT_TRUE(writer.pause().isActive()) << "a write that found the lock held elsewhere is tried again";
    EXPECT_FALSE(readFile(path).contains("Later"));
    ASSERT_TRUE(QDir().rmdir(lock));
    ASSERT_TRUE(writer.pause().fire());
    EXPECT_EQ(QSettings(path, QSettings::IniFormat).value("Later").toInt(), 4);
    QFile::remove(path);
}
