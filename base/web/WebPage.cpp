/*
 * Hands an address to the opener held in one function-local static, or to QDesktopServices as long
 * as that opener is empty.
 */
#include "web/WebPage.h"

#include <QDesktopServices>

namespace {
std::function<bool(const QUrl&)>& opener()
{
    static std::function<bool(const QUrl&)> f;
    return f;
}
}  // namespace

void setWebPageOpener(std::function<bool(const QUrl&)> f)
{
    opener() = std::move(f);
}

bool openWebPage(const QString& address)
{
    if (address.isEmpty()) return false;
    const QUrl url(address);
    if (opener()) return opener()(url);
    return QDesktopServices::openUrl(url);
}
