/*
 * Supplies the program's fixed names and works out its web addresses, file paths and language
 * code. Page addresses all pass through the two-argument productPageUrl, so the empty
 * productSiteUrl() empties every one of them. The file lookups read a setting first and fall back
 * on programFilePath, which needs the application object to exist; the settings also depend on the
 * names given to it beforehand.
 */
#include "identity/Identity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSettings>
#include <QUrl>

QString productName()
{
    return QStringLiteral("Tessaly™");
}
QString organisationName()
{
    return QStringLiteral("OrvaneTech");
}
QString organisationDomain()
{
    return QStringLiteral("orvanetech.example");
}
// This build has no web site: with empty site addresses the update and news
// checks send nothing and no web page is offered.
QString organisationSiteUrl()
{
    return QString();
}
QString updatesFolder()
{
    return QStringLiteral("current");
}
QString applicationName()
{
    return QStringLiteral("Tessaly");
}
QString shortName()
{
    return QStringLiteral("vyb");
}

QString nonBreakingSpaces()
{
    QString name = productName();
    return name.replace(QLatin1Char(' '), QStringLiteral("&nbsp;"));
}

QString productSiteUrl()
{
    return QString();
}

QString productPageUrl(const QString& page)
{
    return productPageUrl(productSiteUrl(), page);
}

QString productPageUrl(const QString& site, const QString& page)
{
    // Without this an empty site would give "/latest_news.html", which no longer looks like a
    // missing address.
    if (site.isEmpty() || page.isEmpty()) return QString();
    // One arg() call fills both places, so a "%2F" inside the site is not mistaken for the second.
    return QStringLiteral("%1/%2").arg(site, page);
}

QString tutorialsPageUrl()
{
    return productPageUrl(QStringLiteral("en/tutorials.html"));
}
QString homePageUrl()
{
    return productPageUrl(QString());
}
QString newsPageUrl()
{
    return productPageUrl(QStringLiteral("latest_news.html"));
}
QString upgradeProductName()
{
    return QString();
}
QString edgeBlendingTitle()
{
    return QStringLiteral("Edge Blending");
}
QString problemReportAddress()
{
    return QStringLiteral("problems@orvanetech.example");
}

QString tutorialsIndexUrl()
{
    const QString path = QSettings()
                             .value(QStringLiteral("TutorialsRoot"),
                                    programFilePath(QStringLiteral("Tutorials/index.htm")))
                             .toString();
    // The setting may hold a relative path, so it is made absolute before it becomes a file
    // address.
    if (QFileInfo::exists(path)) return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString();
    return tutorialsPageUrl();
}

QString translationsFolder()
{
    return QSettings().value(QStringLiteral("TransDir"), programFilePath(QStringLiteral("."))).toString();
}

QString programFilePath(const QString& name)
{
    // An absolute name is kept, merely cleaned; "." gives the program's folder itself.
    return QDir::cleanPath(QDir(QCoreApplication::applicationDirPath()).absoluteFilePath(name));
}

QString languageCode(const QString& localeName)
{
    // "de_DE" gives "de", "zh_Hans_CN" gives "zh_Hans", and "C" stays whole.
    const int cut = localeName.lastIndexOf(QLatin1Char('_'));
    return cut < 0 ? localeName : localeName.left(cut);
}

QString languageCode()
{
    return languageCode(QLocale().name());
}
