#pragma once
// The product's names and web addresses, used by window titles, message
// boxes, the settings store, the log folder and the web checks.

#include <QString>

QString productName();       // "Tessaly™"
QString organisationName();  // "OrvaneTech"
QString organisationDomain();
QString organisationSiteUrl();
QString updatesFolder();      // "current"
QString applicationName();    // "Tessaly"
QString shortName();          // "vyb"
QString nonBreakingSpaces();  // productName() with "&nbsp;" for every space
QString productSiteUrl();
QString productPageUrl(const QString& page);  // empty for an empty page or no site
QString productPageUrl(const QString& site, const QString& page);
QString tutorialsPageUrl();
QString homePageUrl();  // empty
QString newsPageUrl();
QString upgradeProductName();    // empty
QString edgeBlendingTitle();     // "Edge Blending"
QString problemReportAddress();  // where users send crash reports

// The setting "TutorialsRoot" (default: the tutorials next to the program) as a
// file address when that file exists, the tutorials page otherwise.
QString tutorialsIndexUrl();
// The setting "TransDir", by default the program's folder.
QString translationsFolder();
// A name taken relative to the program's folder, absolute and cleaned.
QString programFilePath(const QString& name);
// The current locale's name up to its last "_".
QString languageCode();
QString languageCode(const QString& localeName);
