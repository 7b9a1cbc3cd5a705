// Downloads by every route a dropped address may take: through a proxy named
// in the environment (or past it, where no_proxy names the host), over https
// from a server whose certificate is trusted or not, over ftp; replies in the
// forms servers send (a repeated length, several interim replies, a
// compressed body); every failure says why in the log; and a dropped text is
// read as a list of addresses.

#include "LocalFtpServer.h"
#include "LocalHttpServer.h"
#include "import/ImageReceiver.h"
#include "import/NetworkImageGetter.h"
#include "log/Log.h"
#include "testing/ScriptedPrompt.h"
#include "testing/WaitUntil.h"
#include "web/HttpRequest.h"
#include "web/WebChecks.h"
#include "web/WebGet.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

using Reply = LocalHttpServer::Reply;

QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray gzipped(const QByteArray& bytes)
{
    QProcess gzip;
    gzip.start(QStringLiteral("gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    if (!waitForStarted(gzip)) return QByteArray();
    gzip.write(bytes);
    gzip.closeWriteChannel();
    if (!waitGuarded([&](int ms) { return gzip.waitForFinished(ms); }, "gzip to end")) return QByteArray();
    return gzip.readAllStandardOutput();
}

// The environment's proxies and certificate files, cleared for each test and
// put back after it.
const char* const kEnvironment[] = {"http_proxy",    "HTTP_PROXY",   "https_proxy",   "HTTPS_PROXY", "ftp_proxy",
                                    "FTP_PROXY",     "all_proxy",    "ALL_PROXY",     "no_proxy",    "NO_PROXY",
                                    "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};

class DownloadRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedLimits = NetworkImageGetter::limits();
        for (const char* name : kEnvironment) {
            if (qEnvironmentVariableIsSet(name)) m_savedEnvironment.insert(name, qgetenv(name));
            qunsetenv(name);
        }
        ASSERT_TRUE(m_server.listening());
        m_server.route("/big.png", Reply::ok("image/png", m_png));
        ASSERT_TRUE(m_log.hasFile());
        m_logStart = QFile(logFile()).size();
    }
    void TearDown() override
    {
        NetworkImageGetter::setLimits(m_savedLimits);
        for (const char* name : kEnvironment) {
            if (m_savedEnvironment.contains(name))
                qputenv(name, m_savedEnvironment.value(name));
            else
                qunsetenv(name);
        }
    }

    static QString logFile() { return logFileBaseName() + ".txt"; }
    // What the log got since the test began.
    QString logged() const
    {
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_logStart)) return QString();
        return QString::fromUtf8(file.readAll());
    }

    // Drops the data, waits until the drop is done, and answers what it
    // delivered. A drop that goes on past its bounds (overrun says how, once
    // it has) fails the test at once, saying so, and is given up.
    QList<NamedImage> dropAndWait(const QMimeData& data, const std::function<QString()>& overrun = {})
    {
        QList<NamedImage> delivered;
        QObject context;
        QPointer<ImageReceiver> receiver = ImageReceiver::receive(
            &data, &context, [&delivered](const NamedImage& image) { delivered.append(image); });
        QString over;
        EXPECT_TRUE(waitUntil([&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (overrun && !receiver.isNull()) over = overrun();
            return receiver.isNull() || !over.isEmpty();
        })) << "the drop did not finish";
        EXPECT_TRUE(receiver.isNull()) << over.toStdString();
        return delivered;
    }
    QList<NamedImage> dropAndWait(const QUrl& url, const std::function<QString()>& overrun = {})
    {
        QMimeData data;
        data.setUrls({url});
        return dropAndWait(data, overrun);
    }
    int couldNotOpenBoxes() const
    {
        int n = 0;
        for (const auto& a : m_prompt.asked()) n += a.title == "Image dropped" && a.text == "Image could not be opened";
        return n;
    }

    Logger m_log;
    qint64 m_logStart = 0;
    ScriptedPrompt m_prompt;
    LocalHttpServer m_server;
    const QByteArray m_png = png(40, 30);
    NetworkImageGetter::Limits m_savedLimits;
    QHash<QByteArray, QByteArray> m_savedEnvironment;
};

}  // namespace

// With http_proxy set, a dropped http address goes to the proxy, which gets
// the whole address in its request line, as proxies expect; the update check
// goes the same way. A host that no_proxy names is asked directly.
TEST_F(DownloadRoutes, AProxyFromTheEnvironmentCarriesTheFetchUnlessNoProxyNamesTheHost)
{
    LocalHttpServer proxy;  // answers from its own copy of the pages
    ASSERT_TRUE(proxy.listening());
    proxy.route("/big.png", Reply::ok("image/png", m_png));
    proxy.route("/uptodate.htm", Reply::ok("text/html", "<html>uptodate</html>"));
    qputenv("http_proxy", proxy.url("").toEncoded());
    const QUrl address = m_server.url("/big.png");

    QList<NamedImage> delivered = dropAndWait(address);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].size(), QSize(40, 30));
    EXPECT_EQ(proxy.requestLines(), QList<QByteArray>{"GET " + address.toEncoded() + " HTTP/1.1"});
    EXPECT_TRUE(m_server.requests().isEmpty());

    const QString page = m_server.url("/uptodate.htm").toString();
    WebChecks checks({"Tessa Test", page, page, QString()});
    checks.updateChecker()->kickOffTransfer(true);
    ASSERT_TRUE(waitUntil([&] { return !checks.updateChecker()->isPending(); }));
    EXPECT_EQ(proxy.requestLines().value(1), "GET " + page.toLatin1() + " HTTP/1.1");

    qputenv("no_proxy", "127.0.0.1");
    delivered = dropAndWait(address);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(m_server.requests(), QList<QByteArray>{"/big.png"});
    EXPECT_EQ(proxy.requestLines().size(), 2);
    EXPECT_EQ(m_prompt.asked().size(), 0);
}

// An https address: refused, with the reason in the log and in the box, while
// the server's certificate is not trusted; fetched once the certificate is
// among those trusted. A redirection from there to http is refused.
TEST_F(DownloadRoutes, HttpsIsFetchedFromATrustedServerOnly)
{
    QTemporaryDir dir;
    const QString certificate = dir.filePath("server.pem"), key = dir.filePath("key.pem");
    QProcess openssl;
    openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                              "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                              "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(waitForStarted(openssl)) << "openssl (Debian's package of that name) makes the test's certificate";
    ASSERT_TRUE(waitGuarded([&](int ms) { return openssl.waitForFinished(ms); }, "openssl to end"));
    ASSERT_EQ(openssl.exitCode(), 0) << openssl.readAllStandardError().toStdString();
    QFile certificateFile(certificate), keyFile(key);
    ASSERT_TRUE(certificateFile.open(QIODevice::ReadOnly) && keyFile.open(QIODevice::ReadOnly));
    LocalHttpServer secure(certificateFile.readAll(), keyFile.readAll());
    ASSERT_TRUE(secure.listening());
    secure.route("/big.png", Reply::ok("image/png", m_png));
    secure.route("/to-http", Reply::redirect(m_server.url("/big.png").toEncoded()));
    const QUrl address = secure.url("/big.png");
    ASSERT_EQ(address.scheme(), "https");

    // The system's store knows nothing of the test's certificate.
    EXPECT_TRUE(dropAndWait(address).isEmpty());
    ASSERT_EQ(couldNotOpenBoxes(), 1);
    EXPECT_TRUE(m_prompt.asked().constLast().informativeText.contains("The certificate of 127.0.0.1 is not trusted"))
        << m_prompt.asked().constLast().informativeText.toStdString();
    const QString refused = "NetworkImageGetter: Failed to load image " + address.toString() +
                            " The server's certificate is not trusted: SSL certificate problem";
    EXPECT_TRUE(logged().contains(refused)) << logged().toStdString();
    EXPECT_TRUE(secure.requests().isEmpty());

    qputenv("SSL_CERT_FILE", QFile::encodeName(certificate));
    const QList<NamedImage> delivered = dropAndWait(address);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].size(), QSize(40, 30));
    EXPECT_EQ(secure.requests(), QList<QByteArray>{"/big.png"});

    EXPECT_TRUE(dropAndWait(secure.url("/to-http")).isEmpty());
    EXPECT_TRUE(logged().contains("a redirection from https to http refused")) << logged().toStdString();
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_EQ(couldNotOpenBoxes(), 2);
}

// An ftp address brings its picture; a file larger than the cap is refused
// whether the server tells its size first, keeps it to itself, or sends
// without end; a server that never says the file is complete is given up at
// the stall limit.
TEST_F(DownloadRoutes, FtpAddressesAreFetchedWithinTheCap)
{
    LocalFtpServer ftp;
    ASSERT_TRUE(ftp.listening());
    ftp.addFile("/pics/big.png", m_png);
    const QByteArray large = m_png + QByteArray(512 * 1024, 'x');
    ftp.addFile("/pics/large.png", large);
    ftp.addFile("/pics/quiet.png", large, false);
    ftp.addEndlessFile("/pics/endless.png");
    ftp.addUnfinishedFile("/pics/unfinished.png", m_png);

    const QList<NamedImage> delivered = dropAndWait(ftp.url("/pics/big.png"));
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].size(), QSize(40, 30));
    EXPECT_TRUE(ftp.commands().contains("RETR big.png"));
    EXPECT_EQ(m_prompt.asked().size(), 0);

    // A fetch cut off at the cap takes no more than the cap; what the server
    // sends besides waits in the system's buffers until the connection goes
    // (a few megabytes here, a few tens at most anywhere). One that goes on
    // far past that was not cut off: the test fails as soon as the server has
    // sent that much, not at the transfer's time limit.
    const qint64 cap = 256 * 1024;
    const qint64 farPastTheCap = cap + (qint64(64) << 20);
    NetworkImageGetter::setLimits({cap, 30000, 5, 120000});
    for (const char* path : {"/pics/large.png", "/pics/quiet.png", "/pics/endless.png"}) {
        SCOPED_TRACE(path);
        const QUrl address = ftp.url(path);
        const qint64 sentBefore = ftp.bytesSent();
        EXPECT_TRUE(dropAndWait(address, [&] {
                        const qint64 sent = ftp.bytesSent() - sentBefore;
                        return sent > farPastTheCap ? QStringLiteral("the download went on past the cap of %1 bytes: "
                                                                     "the server has sent %2 bytes and still sends")
                                                          .arg(cap)
                                                          .arg(sent)
                                                    : QString();
                    }).isEmpty());
        EXPECT_TRUE(
            logged().contains("Failed to load image " + address.toString() + " Reply larger than 262144 bytes refused"))
            << logged().toStdString();
    }
    EXPECT_EQ(couldNotOpenBoxes(), 3);

    // curl itself would wait a minute for the word, inside the transfer
    // where the thread's own watch does not run: the stall limit of half a
    // second ends it there too, and says so (the whole transfer's limit, far
    // beyond, would say "not done within").
    NetworkImageGetter::setLimits({256 * 1024, 500, 5, 120000});
    const QUrl unfinished = ftp.url("/pics/unfinished.png");
    EXPECT_TRUE(dropAndWait(unfinished).isEmpty());
    EXPECT_TRUE(
        logged().contains("Failed to load image " + unfinished.toString() + " Transfer timed out (no data for 500 ms)"))
        << logged().toStdString();
}

// An ftp server that never answers the goodbye of a connection kept for
// later transfers does not hold up the end of the downloads: a quit gives
// every connection up at once.
TEST_F(DownloadRoutes, AnFtpServerSilentOnQuitDoesNotHoldUpTheEnd)
{
    LocalFtpServer ftp;
    ASSERT_TRUE(ftp.listening());
    ftp.addFile("/big.png", m_png);
    ftp.answerQuit(false);
    ASSERT_EQ(dropAndWait(ftp.url("/big.png")).size(), 1);

    // The server keeps its answer to the goodbye for as long as the end of
    // the downloads runs (it answers on this thread): an end that waited for
    // the answer would wait until curl gave up, two minutes later. The
    // server's side of the connection is cut only if the end has not come
    // long after, and the test then fails saying so.
    EXPECT_TRUE(returnsWhileHeld([] { WebGet::shutdown(); }, [&ftp] { ftp.cutConnections(); },
                                 "the end of the downloads, while the ftp server keeps its answer to the goodbye"));
    ASSERT_EQ(dropAndWait(m_server.url("/big.png")).size(), 1) << "a new transfer thread starts on demand";
}

// Replies that servers send and browsers take: the same length twice in one
// field, several interim replies before the real one, a body compressed with
// gzip. A compressed body is bounded by what it unpacks to.
TEST_F(DownloadRoutes, RepliesInTheFormsServersSendBringThePicture)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
    const QByteArray length = QByteArray::number(m_png.size());
    const QByteArray packed = gzipped(m_png);
    ASSERT_FALSE(packed.isEmpty());
    m_server.route("/twice.png",
                   Reply::rawBytes(head + "Content-Length: " + length + ", " + length + "\r\n\r\n" + m_png));
    m_server.route("/interim.png", Reply::rawBytes(QByteArray("HTTP/1.1 100 Continue\r\n\r\n").repeated(6) + head +
                                                   "Content-Length: " + length + "\r\n\r\n" + m_png));
    m_server.route("/packed.png", Reply::rawBytes(head + "Content-Encoding: gzip\r\nContent-Length: " +
                                                  QByteArray::number(packed.size()) + "\r\n\r\n" + packed));
    for (const char* path : {"/twice.png", "/interim.png", "/packed.png"}) {
        SCOPED_TRACE(path);
        const QList<NamedImage> delivered = dropAndWait(m_server.url(path));
        ASSERT_EQ(delivered.size(), 1);
        EXPECT_EQ(delivered[0].size(), QSize(40, 30));
    }
    EXPECT_EQ(m_prompt.asked().size(), 0);

    // Two megabytes packed into a few kilobytes, against a cap of 256 kB.
    const QByteArray bomb = gzipped(m_png + QByteArray(2 * 1024 * 1024, '\0'));
    ASSERT_LT(bomb.size(), 64 * 1024);
    m_server.route("/bomb.png", Reply::rawBytes(head + "Content-Encoding: gzip\r\nContent-Length: " +
                                                QByteArray::number(bomb.size()) + "\r\n\r\n" + bomb));
    NetworkImageGetter::setLimits({256 * 1024, 30000, 5, 120000});
    EXPECT_TRUE(dropAndWait(m_server.url("/bomb.png")).isEmpty());
    EXPECT_TRUE(logged().contains("Reply larger than 262144 bytes refused")) << logged().toStdString();
    EXPECT_EQ(couldNotOpenBoxes(), 1);
}

// Each download that fails leaves its address and the reason in the log.
TEST_F(DownloadRoutes, EveryFailedDownloadSaysWhyInTheLog)
{
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
    const QByteArray length = QByteArray::number(m_png.size());
    struct Case {
        const char* path;
        Reply reply;
        QString why;  // empty: any reason curl gives
    };
    QByteArray many = head;
    for (int i = 0; i < 500; ++i) many += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
    const Case cases[] = {
        {"/two-lengths", Reply::rawBytes(head + "Content-Length: " + length + "\r\nContent-Length: 5\r\n\r\n" + m_png),
         "a malformed Content-Length"},
        {"/to-file", Reply::rawBytes("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n\r\n"),
         "a redirection from http to file refused"},
        {"/many-headers", Reply::rawBytes(many + "\r\n" + m_png), "too many header fields"},
        {"/missing", Reply::withStatus(404, "Not Found", "image/png", m_png), "HTTP status 404 Not Found"},
        {"/loop", Reply::redirect("/loop"), "too many redirections"},
        {"/garbage", Reply::rawBytes("SMTP ready\r\n\r\n" + m_png), ""},
        {"/short", Reply::rawBytes(head + "Content-Length: 100000\r\n\r\n" + m_png), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        m_server.route(c.path, c.reply);
        const QUrl address = m_server.url(c.path);
        EXPECT_TRUE(dropAndWait(address).isEmpty());
        const QString prefix = "NetworkImageGetter: Failed to load image " + address.toString() + " ";
        const qsizetype at = logged().indexOf(prefix);
        ASSERT_GE(at, 0) << logged().toStdString();
        const QString why = logged().mid(at + prefix.size()).section('\n', 0, 0).trimmed();
        if (QString(c.why).isEmpty())
            EXPECT_FALSE(why.isEmpty());
        else
            EXPECT_EQ(why, c.why);
    }
}

// A dropped text is a list of addresses: each line trimmed (a drag source's
// CR LF is no part of an address), each line fetched.
TEST_F(DownloadRoutes, ADroppedTextIsReadLineByLine)
{
    m_server.route("/small.png", Reply::ok("image/png", png(20, 10)));
    QMimeData data;
    data.setText("  " + m_server.url("/small.png").toString() + "\r\n\r\n" + m_server.url("/big.png").toString() +
                 "\r\n");
    const QList<NamedImage> delivered = dropAndWait(data);
    ASSERT_EQ(delivered.size(), 1);
    EXPECT_EQ(delivered[0].url(), m_server.url("/big.png"));
    QList<QByteArray> requests = m_server.requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (QList<QByteArray>{"/big.png", "/small.png"}));
    EXPECT_EQ(m_prompt.asked().size(), 0);
}
