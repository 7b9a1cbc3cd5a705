/*
 * Pins down the program's names, page addresses, file paths and language codes by comparing free
 * functions with literal results. Most checks are pure calls, but the path checks depend on the
 * folder of the running test program. The last test also writes to the persistent QSettings store,
 * which the lookups read afresh on each call, so it clears its two keys before and after use.
 */
#include "identity/Identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <gtest/gtest.h>

TEST(Identity, NamesAndPageAddresses)
{
    EXPECT_EQ(productName(), QString::fromUtf8("Tessaly\u2122"));
    EXPECT_EQ(applicationName(), "Tessaly");
    EXPECT_EQ(organisationName(), "OrvaneTech");
    EXPECT_EQ(updatesFolder(), "current");
    EXPECT_EQ(shortName(), "vyb");
    EXPECT_EQ(edgeBlendingTitle(), "Edge Blending");
    EXPECT_TRUE(upgradeProductName().isEmpty());
    EXPECT_TRUE(homePageUrl().isEmpty());
    EXPECT_TRUE(productPageUrl(QString()).isEmpty());
    EXPECT_EQ(productPageUrl("http://site", "a.html"), "http://site/a.html");
    // An empty page name gives no address at all, not the bare site with a trailing slash.
    EXPECT_TRUE(productPageUrl("http://site", "").isEmpty());
    // No web site: no page address at all, so nothing is asked or opened.
    EXPECT_TRUE(productSiteUrl().isEmpty());
    EXPECT_TRUE(organisationSiteUrl().isEmpty());
    EXPECT_TRUE(productPageUrl("a.html").isEmpty());
    EXPECT_TRUE(tutorialsPageUrl().isEmpty());
    EXPECT_TRUE(newsPageUrl().isEmpty());
    EXPECT_FALSE(problemReportAddress().isEmpty());
    // The character sought is the ordinary space U+0020, which would allow a line break; U+00A0
    // does not match it.
    EXPECT_FALSE(nonBreakingSpaces().contains(' '));
}

TEST(Identity, ProgramFilePathIsRelativeToTheProgramsFolder)
{
    const QString folder = QCoreApplication::applicationDirPath();
    const struct {
        QString name;
        QString expected;
    } cases[] = {
        {".", QDir::cleanPath(folder)},
        {"Tutorials/index.htm", QDir::cleanPath(folder + "/Tutorials/index.htm")},
        {"../share/x", QDir::cleanPath(folder + "/../share/x")},
        {"/etc/passwd", "/etc/passwd"},
    };
    // With the program in /opt/app/bin, "../share/x" becomes /opt/app/share/x, while an absolute
    // path ignores the folder.
    for (const auto& c : cases) EXPECT_EQ(programFilePath(c.name), c.expected) << c.name.toStdString();
}

TEST(Identity, LanguageCodeIsTheLocaleUpToItsLastUnderscore)
{
    EXPECT_EQ(languageCode("en_US"), "en");
    EXPECT_EQ(languageCode("de_DE"), "de");
    // Cutting at the first underscore would lose the script and give "sr".
    EXPECT_EQ(languageCode("sr_Latn_RS"), "sr_Latn");
    EXPECT_EQ(languageCode("C"), "C");
}

TEST(Identity, SettingsChooseTranslationsAndTutorials)
{
    QSettings settings;
    // Stored values outlive the process, and a failed ASSERT_TRUE below returns before the final
    // removals, so leftovers would break the default checks.
    settings.remove("TransDir");
    settings.remove("TutorialsRoot");
    EXPECT_EQ(translationsFolder(), programFilePath("."));
    settings.setValue("TransDir", "/opt/translations");
    EXPECT_EQ(translationsFolder(), "/opt/translations");

    // No tutorials next to the test program: the web page.
    EXPECT_EQ(tutorialsIndexUrl(), tutorialsPageUrl());
    QTemporaryDir dir;
    const QString index = dir.path() + "/index.htm";
    QFile file(index);
    // Opening for writing creates the file; it can stay empty because only its address is
    // compared.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    settings.setValue("TutorialsRoot", index);
    EXPECT_EQ(tutorialsIndexUrl(), QUrl::fromLocalFile(index).toString());
    EXPECT_TRUE(tutorialsIndexUrl().startsWith("file:///"));
    settings.remove("TransDir");
    settings.remove("TutorialsRoot");
}
