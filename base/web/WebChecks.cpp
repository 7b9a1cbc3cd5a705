/*
 * Turns the answers of two HttpRequests into questions to the user. The constructor connects their
 * signals to the callback slots, and each slot's return value travels back through the response
 * signal as the answer that HttpRequest::doneSlot acts on. A refusal postpones the next unforced
 * check by a day, while agreement opens a page in the browser. Addresses are filtered before use,
 * so without a news page there is no news request and m_news stays null.
 */
#include "web/WebChecks.h"

#include "prompt/Prompt.h"
#include "web/WebPage.h"

#include <QCoreApplication>
#include <QUrl>
#include <QWidget>

namespace {
// The boxes are the application's own: their texts are translated in its context.
QString appTr(const char* text)
{
    return QCoreApplication::translate("SnApp", text);
}
}  // namespace

QString updatePageUrl(const QString& site, const QString& folder, const QString& shortName, int major, int minor,
                      int patch, const QString& suffix, const QString& platform)
{
    if (site.isEmpty()) return QString();
    return QStringLiteral("%1/%2/%3.%4.%5.%6%7-%8.htm")
        .arg(site, folder, shortName)
        .arg(major)
        .arg(minor)
        .arg(patch)
        .arg(suffix, platform);
}

QString downloadPageUrl(const QString& site, const QString& folder, const QString& shortName)
{
    if (site.isEmpty()) return QString();
    return QStringLiteral("%1/%2/%3-download.htm").arg(site, folder, shortName);
}

namespace {
// An address without a host ("/latest_news.html" from an empty site) names no
// page: it counts as not configured.
WebCheckPages configured(WebCheckPages pages)
{
    for (QString* address : {&pages.updatePageUrl, &pages.downloadPageUrl, &pages.newsPageUrl})
        if (QUrl(*address).host().isEmpty()) address->clear();
    return pages;
}
}  // namespace

WebChecks::WebChecks(const WebCheckPages& pages, QObject* parent)
    : QObject(parent), m_pages(configured(pages)), m_newsAvailable(!m_pages.newsPageUrl.isEmpty())
{
    // Created even for an empty address, since kickOffTransfer then does nothing; m_update can
    // therefore be used without a null test.
    m_update = new HttpRequest(m_pages.updatePageUrl, QStringLiteral("Update"), false);
    connect(m_update, &HttpRequest::response, this, &WebChecks::updateCheckerCallbackSlot);
    if (!m_pages.newsPageUrl.isEmpty()) {
        m_news = new HttpRequest(m_pages.newsPageUrl, QStringLiteral("News"), true);
        connect(m_news, &HttpRequest::response, this, &WebChecks::newsCheckerCallbackSlot);
        connect(m_news, &HttpRequest::httpStatusCode, this, &WebChecks::newsCheckerHttpStatusCodeSlot);
    }
}

WebChecks::~WebChecks()
{
    // The requests were created without a parent, so they are not deleted as children of this
    // object.
    delete m_update;
    delete m_news;
}

void WebChecks::startChecks()
{
    m_update->kickOffTransfer(false);
    if (m_news) m_news->kickOffTransfer(false);
}

void WebChecks::checkForUpdate(bool openPage)
{
    if (openPage)
        openWebPage(m_pages.updatePageUrl);
    else
        m_update->kickOffTransfer(false);
}

void WebChecks::checkForNews()
{
    openNewsPage();
    // Being forced, the check ignores a suppression date and asks no question. It still renews the
    // availability and stores the digest of the page, so that the next unforced check stays silent
    // about a page just opened.
    if (m_news) m_news->kickOffTransfer(true);
}

void WebChecks::openNewsPage()
{
    openWebPage(m_pages.newsPageUrl);
}

bool WebChecks::updateCheckerCallbackSlot(QString result, bool)
{
    // The page's text is searched for this one word anywhere; without it no box appears.
    if (!result.contains(QLatin1String("notuptodate"))) return true;

    QString nonBreaking = m_pages.productName;
    // Keeps a product name of several words on one line in the box's rich text: "My App" becomes
    // "My&nbsp;App".
    nonBreaking.replace(QLatin1Char(' '), QLatin1String("&nbsp;"));
    PromptMessage question;
    question.parent = m_mainWindow;
    question.icon = QMessageBox::Information;
    question.title = appTr("%1 - New version available").arg(m_pages.productName);
    question.text =
        appTr("<p>Your copy of %1 is out of date. Please download the latest version now.</p>").arg(nonBreaking);
    question.buttons = QMessageBox::NoButton;
    question.customButtons = {{appTr("Download Now"), QMessageBox::AcceptRole},
                              {appTr("Remind Me Later"), QMessageBox::RejectRole}};
    // Index 0 is "Download Now", the first entry of customButtons. Any other way out of the box
    // counts as a postponement of one day.
    if (!Prompt::instance().message(question).isCustom(0)) {
        m_update->supress(1);
        return true;
    }
    Prompt::ask(nullptr, QMessageBox::Information, appTr("%1 - Exiting").arg(m_pages.productName),
                appTr("<p>The download page will be loaded into your web browser, and %1 will exit automatically "
                      "ready for you to install the latest version.</p>")
                    .arg(m_pages.productName));
    openWebPage(m_pages.downloadPageUrl);
    // m_mainWindow is a QPointer and turns null if the window was destroyed while a box was open.
    if (m_mainWindow) m_mainWindow->close();
    return true;
}

bool WebChecks::newsCheckerCallbackSlot(QString, bool forced)
{
    // Returning true has the page's digest stored although no question was asked.
    if (forced) return true;  // the user has the page open already
    PromptMessage question;
    question.parent = m_mainWindow;
    question.icon = QMessageBox::Information;
    question.title = appTr("%1 - News Update").arg(m_pages.productName);
    question.text = appTr("<p>Would you like to read the latest %1 news now?</p>").arg(m_pages.productName);
    question.buttons = QMessageBox::NoButton;
    question.customButtons = {{appTr("Yes"), QMessageBox::AcceptRole},
                              {appTr("Remind Me Later"), QMessageBox::RejectRole}};
    if (Prompt::instance().message(question).isCustom(0)) {
        openNewsPage();
        // The digest is stored, so the user is not asked again until the html part of the page
        // changes.
        return true;
    }
    // Both steps are needed: the suppression keeps the question away for a day, and false leaves
    // the digest unstored, so the same page is offered again afterwards.
    if (m_news) m_news->supress(1);
    return false;
}

void WebChecks::newsCheckerHttpStatusCodeSlot(int code)
{
    // A 200 makes the news available and a 404 makes it unavailable. A transfer that fails without
    // a status code does not get here, so the last known value stands.
    m_newsAvailable = code < 400;
    emit newsAvailability(m_newsAvailable);
}
