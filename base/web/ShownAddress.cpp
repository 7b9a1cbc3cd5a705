#include "web/ShownAddress.h"

#include <QRegularExpression>

QString shownAddress(const QUrl& url)
{
    return url.toDisplayString(QUrl::RemovePassword);
}

QString shownAddress(const QString& address)
{
    const QUrl url(address);
    if (url.isValid()) return shownAddress(url);
    // Text that is no valid address may still carry a password after its
    // user's name.
    static const QRegularExpression password(QStringLiteral("^([^:/?#]+://[^:/?#@]*):[^/?#@]*@"));
    return QString(address).replace(password, QStringLiteral("\\1@"));
}
