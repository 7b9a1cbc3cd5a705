/*
 * Runs the update and news checks against a local HTTP server, with scripted answers in place of
 * message boxes and a URL handler in place of the browser. A test builds the checks from page
 * addresses on that server, starts a transfer, and waits in settle() while the event loop delivers
 * the reply. It then compares three records: requests the server received, questions asked and
 * pages opened. Scripted answers have to be queued before settle(), because the question appears
 * while it is waiting. QSettings, the "http" URL handler and the transfer limits outlive a single
 * test, so the fixture resets or restores them.
 */
#include "LocalHttpServer.h"
#include "testing/ScriptedPrompt.h"
#include "testing/WaitUntil.h"
#include "web/HttpRequest.h"
#include "web/WebChecks.h"
#include "web/WebPage.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDesktopServices>
#include <QSettings>
#include <QSignalSpy>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using Reply = LocalHttpServer::Reply;

// Catches the pages that would go to the browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // Has to stay a slot named "open", since QDesktopServices calls the handler by that name
    // through the meta-object system.
    void open(const QUrl& url) { opened << url; }
};

// The DOCTYPE line and "trailer" lie outside the <html>...</html> part, so a test can change the
// page with or without changing that part.
const QByteArray kNews = "<!DOCTYPE x>\n<html><body>News of the day</body></html>\ntrailer";

class WebChecksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_server.listening());
        QSettings settings;
        // QSettings persists between tests, so a suppression time or cached hash left by an
        // earlier test would silence the checks of the next one.
        for (const char* key : {"UpdateSupressUntil", "NewsSupressUntil", "UpdateCache", "NewsCache"})
            settings.remove(key);
        QDesktopServices::setUrlHandler("http", &m_catcher, "open");
        m_savedLimits = HttpRequest::limits();
        // "uptodate" is also contained in "notuptodate", so the two update pages differ only in
        // the leading "not".
        m_server.route("/current/vyb.1.0.1-win.htm", Reply::ok("text/html", "<html>notuptodate</html>"));
        m_server.route("/uptodate.htm", Reply::ok("text/html", "<html>uptodate</html>"));
        m_server.route("/latest_news.html", Reply::ok("text/html", kNews));
        // Shown so that a later isVisible() tells whether the check closed the window.
        m_window.show();
    }
    void TearDown() override
    {
        // The handler points at m_catcher, which dies with the fixture, so it is unregistered
        // first.
        QDesktopServices::unsetUrlHandler("http");
        HttpRequest::setLimits(m_savedLimits);
    }

    // The update path alone varies; the download and news pages stay the same. The site comes from
    // the running server, so the addresses are valid only during the test.
    WebCheckPages pages(const QString& update = "/current/vyb.1.0.1-win.htm") const
    {
        const QString site = m_server.url("").toString();
        return {"Tessa Test", site + update, downloadPageUrl(site, "current", "vyb"), site + "/latest_news.html"};
    }
    // Waits until the request is idle again.
    static void settle(HttpRequest* request)
    {
        // ASSERT_TRUE returns from settle() only. After a timeout the calling test is marked as
        // failed but continues with its next line.
        ASSERT_TRUE(waitUntil([request] { return !request->isPending(); })) << "the transfer did not end";
    }
    static qint64 stored(const QString& key) { return QSettings().value(key).toLongLong(); }

    ScriptedPrompt m_prompt;
    LocalHttpServer m_server;
    UrlCatcher m_catcher;
    QWidget m_window;
    HttpRequest::Limits m_savedLimits;
};

}  // namespace

TEST(WebPages, AddressesFollowTheSiteAndAreEmptyWithoutOne)
{
    EXPECT_EQ(updatePageUrl("http://site.example", "current", "vyb", 1, 0, 1, "", "win"),
              QString("http://site.example/current/vyb.1.0.1-win.htm"));
    EXPECT_EQ(downloadPageUrl("http://site.example", "current", "vyb"),
              QString("http://site.example/current/vyb-download.htm"));
    EXPECT_TRUE(updatePageUrl("", "current", "vyb", 1, 0, 1, "", "win").isEmpty());
    EXPECT_TRUE(downloadPageUrl("", "current", "vyb").isEmpty());
    EXPECT_FALSE(openWebPage(QString()));
}

TEST(WebPages, HtmlPartRunsFromTheFirstOpeningToTheFirstClosingTag)
{
    // The text before the opening tag is dropped and the second closing tag is ignored; attributes
    // in the opening tag do not prevent the match.
    EXPECT_EQ(HttpRequest::htmlPart("x<html a>b</html>y</html>"), QString("<html a>b</html>"));
    EXPECT_TRUE(HttpRequest::htmlPart("no tags").isNull());
    // A closing tag that comes before the opening one does not count, so there is no part to
    // return.
    EXPECT_TRUE(HttpRequest::htmlPart("</html> then <html>").isNull());
    // Tags are matched in lower case only.
    EXPECT_TRUE(HttpRequest::htmlPart("<HTML></HTML>").isNull());
}

TEST_F(WebChecksTest, NoSiteConfiguredSendsNothingAndHasNoNews)
{
    WebChecks checks(WebCheckPages{"Tessa Test", updatePageUrl("", "current", "vyb", 1, 0, 1, "", "win"),
                                   downloadPageUrl("", "current", "vyb"), QString()});
    QSignalSpy news(&checks, &WebChecks::newsAvailability);
    checks.startChecks();
    checks.checkForUpdate(false);
    EXPECT_FALSE(checks.updateChecker()->isPending());
    EXPECT_EQ(checks.newsChecker(), nullptr);
    EXPECT_FALSE(checks.newsAvailable());
    checks.checkForUpdate(true);
    checks.checkForNews();
    EXPECT_FALSE(checks.updateChecker()->isPending());
    // A transfer that does go out, started later, has arrived and been
    // answered: whatever the checks above had sent would have come first.
    WebChecks probe(pages("/uptodate.htm"));
    probe.updateChecker()->kickOffTransfer(true);
    settle(probe.updateChecker());
    // The single request is the probe's own.
    ASSERT_EQ(m_server.requests().size(), 1);
    EXPECT_TRUE(m_catcher.opened.isEmpty());
    EXPECT_EQ(news.count(), 0);
    EXPECT_TRUE(m_prompt.asked().isEmpty());

    // Pages put together from an empty site name no host: not configured either.
    WebChecks relative(
        WebCheckPages{"Tessa Test", "/current/vyb.1.0.1-win.htm", "/current/vyb-download.htm", "/latest_news.html"});
    // The constructor blanks an address without a host, so pages() may differ from what was passed
    // in.
    EXPECT_TRUE(relative.pages().newsPageUrl.isEmpty());
    EXPECT_EQ(relative.newsChecker(), nullptr);
    EXPECT_FALSE(relative.newsAvailable());
    relative.startChecks();
    relative.checkForUpdate(true);
    EXPECT_FALSE(relative.updateChecker()->isPending());
    EXPECT_TRUE(m_catcher.opened.isEmpty());
}

TEST_F(WebChecksTest, SuppressionKeepsUnforcedChecksAtHome)
{
    // One hour ahead, stored as seconds since the epoch.
    QSettings().setValue("UpdateSupressUntil", uint(QDateTime::currentSecsSinceEpoch() + 3600));
    WebChecks checks(pages());
    checks.checkForUpdate(false);
    EXPECT_FALSE(checks.updateChecker()->isPending());
    EXPECT_TRUE(m_server.requests().isEmpty());  // and still none once a forced transfer came (below)

    // "&Check for Updates" still opens the page.
    checks.checkForUpdate(true);
    // A forced check opens the update page itself in the browser and leaves the stored suppression
    // time out of account.
    ASSERT_EQ(m_catcher.opened.size(), 1);
    EXPECT_EQ(m_catcher.opened[0].toString(), pages().updatePageUrl);

    // A forced transfer goes out regardless.
    checks.updateChecker()->kickOffTransfer(true);
    EXPECT_TRUE(checks.updateChecker()->isPending());
    m_prompt.answerCustomButton(1);
    settle(checks.updateChecker());
    // One request in total, the forced one, which confirms that the unforced check above sent
    // nothing that was merely late.
    EXPECT_EQ(m_server.requests().size(), 1);
}

TEST_F(WebChecksTest, RemindMeLaterSuppressesTheUpdateCheckForOneDay)
{
    WebChecks checks(pages());
    checks.setMainWindow(&m_window);
    m_prompt.answerCustomButton(1);  // "Remind Me Later"
    // The stored time is taken somewhere between before and after, so it is checked as a range.
    // With before = 1000 and after = 1002 it must lie from 87400 to 87402.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    checks.checkForUpdate(false);
    settle(checks.updateChecker());
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    ASSERT_EQ(m_prompt.asked().size(), 1);
    EXPECT_EQ(m_prompt.asked()[0].title, QString("Tessa Test - New version available"));
    // The space in the program name becomes &nbsp; in this text, but stays a plain space in the
    // title and in the news question.
    EXPECT_EQ(m_prompt.asked()[0].text,
              QString("<p>Your copy of Tessa&nbsp;Test is out of date. Please download the latest version now.</p>"));
    EXPECT_EQ(m_prompt.asked()[0].parent, &m_window);
    EXPECT_GE(stored("UpdateSupressUntil"), before + 86400);
    EXPECT_LE(stored("UpdateSupressUntil"), after + 86400);
    EXPECT_TRUE(m_window.isVisible());
    EXPECT_TRUE(m_catcher.opened.isEmpty());
    EXPECT_EQ(m_prompt.unexpected(), 0);
}

TEST_F(WebChecksTest, DownloadNowOpensTheDownloadPageAndClosesTheWindow)
{
    WebChecks checks(pages());
    checks.setMainWindow(&m_window);
    // Answers are used up in the order they are queued: first the update question, then the exit
    // message.
    m_prompt.answerCustomButton(0);          // "Download Now"
    m_prompt.answerButton(QMessageBox::Ok);  // "... - Exiting"
    checks.checkForUpdate(false);
    settle(checks.updateChecker());

    ASSERT_EQ(m_prompt.asked().size(), 2);
    EXPECT_EQ(m_prompt.asked()[1].title, QString("Tessa Test - Exiting"));
    EXPECT_EQ(m_prompt.asked()[1].parent, nullptr);
    ASSERT_EQ(m_catcher.opened.size(), 1);
    EXPECT_EQ(m_catcher.opened[0].toString(), pages().downloadPageUrl);
    EXPECT_FALSE(m_window.isVisible());
    // Choosing the download leaves no suppression behind, so the next unforced check is free to
    // ask again.
    EXPECT_FALSE(QSettings().contains("UpdateSupressUntil"));
    EXPECT_EQ(m_prompt.unexpected(), 0);
}

TEST_F(WebChecksTest, AnUpToDatePageAsksNothing)
{
    WebChecks checks(pages("/uptodate.htm"));
    checks.checkForUpdate(false);
    settle(checks.updateChecker());
    // Shows that the page was fetched, so the silence comes from its content and not from a
    // skipped transfer.
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_TRUE(m_prompt.asked().isEmpty());
}

// The news question comes once per page: an unchanged HTML part is silent, a
// change of one byte in it asks again, a change outside it does not.
TEST_F(WebChecksTest, NewsAsksOncePerHtmlPart)
{
    WebChecks checks(pages());
    HttpRequest* news = checks.newsChecker();
    ASSERT_NE(news, nullptr);

    m_prompt.answerCustomButton(0);  // "Yes"
    news->kickOffTransfer();
    settle(news);
    ASSERT_EQ(m_prompt.asked().size(), 1);
    EXPECT_EQ(m_prompt.asked()[0].title, QString("Tessa Test - News Update"));
    EXPECT_EQ(m_prompt.asked()[0].text, QString("<p>Would you like to read the latest Tessa Test news now?</p>"));
    ASSERT_EQ(m_catcher.opened.size(), 1);
    EXPECT_EQ(m_catcher.opened[0].toString(), pages().newsPageUrl);
    // The cache holds the raw MD5 digest of the HTML part in UTF-8, not the page text.
    EXPECT_EQ(
        QSettings().value("NewsCache").toByteArray(),
        QCryptographicHash::hash(HttpRequest::htmlPart(QString::fromLatin1(kNews)).toUtf8(), QCryptographicHash::Md5));

    news->kickOffTransfer();
    settle(news);
    EXPECT_EQ(m_prompt.asked().size(), 1);

    QByteArray outside = kNews;
    outside.replace("trailer", "Trailer");
    m_server.route("/latest_news.html", Reply::ok("text/html", outside));
    news->kickOffTransfer();
    settle(news);
    EXPECT_EQ(m_prompt.asked().size(), 1);

    QByteArray changed = kNews;
    // "day" occurs once, inside the body, so exactly one byte of the HTML part changes and the
    // digest no longer matches.
    changed.replace("day", "daz");
    m_server.route("/latest_news.html", Reply::ok("text/html", changed));
    m_prompt.answerCustomButton(1);  // "Remind Me Later": not cached, suppressed for a day
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    news->kickOffTransfer();
    settle(news);
    EXPECT_EQ(m_prompt.asked().size(), 2);
    EXPECT_GE(stored("NewsSupressUntil"), before + 86400);
    EXPECT_LE(stored("NewsSupressUntil"), QDateTime::currentSecsSinceEpoch() + 86400);
    // First page, same page, changed trailer, changed body: each went to the server, because the
    // comparison needs the fetched page.
    EXPECT_EQ(m_server.requests().size(), 4);

    // Suppressed now: nothing goes out.
    news->kickOffTransfer();
    EXPECT_FALSE(news->isPending());
    EXPECT_EQ(m_prompt.unexpected(), 0);
}

// The news command opens the page and caches it through a forced check,
// without asking; a page without HTML tags caches an empty value.
TEST_F(WebChecksTest, ForcedNewsCheckCachesWithoutAsking)
{
    WebChecks checks(pages());
    checks.checkForNews();
    settle(checks.newsChecker());
    EXPECT_TRUE(m_prompt.asked().isEmpty());
    ASSERT_EQ(m_catcher.opened.size(), 1);
    EXPECT_EQ(QSettings().value("NewsCache").toByteArray().size(), 16);

    m_server.route("/latest_news.html", Reply::ok("text/plain", "no tags"));
    checks.checkForNews();
    settle(checks.newsChecker());
    // contains() tells a stored empty value from a missing key. The first check left 16 bytes, so
    // an empty value also shows that the cache was overwritten.
    EXPECT_TRUE(QSettings().contains("NewsCache"));
    EXPECT_TRUE(QSettings().value("NewsCache").toByteArray().isEmpty());
}

// A second start while one transfer runs changes only its force flag.
TEST_F(WebChecksTest, SecondStartWhilePendingOnlyForces)
{
    WebChecks checks(pages());
    HttpRequest* news = checks.newsChecker();
    news->kickOffTransfer(false);
    // No event loop runs between the two calls, so the first transfer is still pending here.
    news->kickOffTransfer(true);
    settle(news);
    EXPECT_EQ(m_server.requests().size(), 1);
    EXPECT_TRUE(m_prompt.asked().isEmpty());  // answered as forced: no question
    EXPECT_EQ(QSettings().value("NewsCache").toByteArray().size(), 16);
}

TEST_F(WebChecksTest, NewsAvailabilityFollowsTheStatusCode)
{
    WebChecks checks(pages());
    // With a news address configured, news counts as available before any transfer has run.
    EXPECT_TRUE(checks.newsAvailable());
    QSignalSpy spy(&checks, &WebChecks::newsAvailability);

    m_server.route("/latest_news.html", Reply::withStatus(404, "Not Found", "text/html", "<html>gone</html>"));
    // Forced, so that the replies change the availability without raising the news question.
    checks.newsChecker()->kickOffTransfer(true);
    settle(checks.newsChecker());
    ASSERT_EQ(spy.count(), 1);
    EXPECT_FALSE(spy[0][0].toBool());
    EXPECT_FALSE(checks.newsAvailable());
    EXPECT_TRUE(m_prompt.asked().isEmpty());

    m_server.route("/latest_news.html", Reply::ok("text/html", kNews));
    checks.newsChecker()->kickOffTransfer(true);
    settle(checks.newsChecker());
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy[1][0].toBool());
}

// Pages that are too large, servers that stall or trickle and endless
// redirections end the transfer quietly; the user sees nothing.
TEST_F(WebChecksTest, HostilePagesEndQuietly)
{
    // These limits apply to HttpRequest as a whole, so they are set before the transfers start and
    // put back in TearDown().
    HttpRequest::setLimits({64 * 1024, 400, 3, 1500});
    // "notuptodate" stands ahead of 128 KiB of padding, twice the 64 KiB limit. If the part
    // received before the cut-off were evaluated, the update question would appear and the test
    // would fail.
    m_server.route("/big.html", Reply::ok("text/html", "<html>notuptodate" + QByteArray(128 * 1024, ' ') + "</html>"));
    m_server.route("/streamed.html",
                   Reply::streamed("text/html", "<html>notuptodate" + QByteArray(128 * 1024, ' ') + "</html>"));
    m_server.route("/stall.html", Reply::never());
    m_server.route("/loop.html", Reply::redirect("/loop.html"));
    // a byte every 20 ms never stalls: only the limit on the whole transfer ends it
    m_server.route("/trickle.html", Reply::trickle("text/html", "<html>" + QByteArray(16 * 1024, ' ') + "</html>", 20));
    for (const char* path : {"/big.html", "/streamed.html", "/stall.html", "/loop.html", "/trickle.html"}) {
        SCOPED_TRACE(path);
        WebChecks checks(pages(path));
        checks.checkForUpdate(false);
        // Confirms that a transfer really started, so that settle() does not pass on a request
        // that was idle all along.
        EXPECT_TRUE(checks.updateChecker()->isPending());
        settle(checks.updateChecker());
    }
    EXPECT_TRUE(m_prompt.asked().isEmpty());
    // The first request plus at most three followed redirections.
    EXPECT_LE(m_server.requests().count("/loop.html"), 4);
}

#include "test_web_checks.moc"
