#pragma once
// Opening a page of the web site in the system's web browser.

#include <QString>
#include <QUrl>

#include <functional>

// Opens the address in the browser; an empty address opens nothing. False
// when nothing was opened.
bool openWebPage(const QString& address);

// What opens a page; by default Qt's desktop services. Tests (and nothing
// else) put their own in; an empty function restores the default.
void setWebPageOpener(std::function<bool(const QUrl&)> opener);
