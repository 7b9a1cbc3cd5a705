#pragma once
// An address as the program writes it anywhere (the log, a box, the status
// bar, a saved name): without the password it may carry ("ftp://user:pw@host")
// and which the transfer alone uses. Every address the program shows or
// writes goes through here.

#include <QString>
#include <QUrl>

QString shownAddress(const QUrl& url);
// The same for an address given as text.
QString shownAddress(const QString& address);
