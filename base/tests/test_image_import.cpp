#include "LocalHttpServer.h"
#include "import/ImageReceiver.h"
#include "import/NamedImage.h"
#include "import/NetworkImageGetter.h"
#include "log/Log.h"
#include "testing/ClaimingJpeg.h"
#include "testing/ScriptedPrompt.h"
#include "testing/ThreadTime.h"
#include "testing/WaitUntil.h"

#include <QBuffer>
#include <QFileInfo>
#include <QMap>
#include <QMimeData>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

namespace {

using Reply = LocalHttpServer::Reply;

qint64 fileSize(const QString& path)
{
    return QFileInfo(path).size();
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage filled(int width, int height, QColor colour)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// The data of a drop as the window system hands it over: the bytes of each
// format as they came, converted only when asked for (Qt's own QMimeData
// parses a URL list as it is set).
class PlatformDrop : public QMimeData {
public:
    void put(const QString& format, const QByteArray& bytes) { m_formats.insert(format, bytes); }
    QStringList formats() const override { return m_formats.keys(); }
    bool hasFormat(const QString& format) const override { return m_formats.contains(format); }

protected:
    QVariant retrieveData(const QString& format, QMetaType) const override { return m_formats.value(format); }

private:
    QMap<QString, QByteArray> m_formats;
};

// Stands for the main window's slot that receives the dropped picture.
class PictureSink : public QObject {
    Q_OBJECT
public:
    QList<NamedImage> received;
public slots:
    void receivedImageSlot(const NamedImage& image) { received << image; }
};

// Runs one drop through ImageReceiver::receive and waits until it is done.
class Drop : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedLimits = NetworkImageGetter::limits();
        ASSERT_TRUE(m_server.listening());
        m_server.route("/page.html", Reply::ok("text/html", "<html><body>a page</body></html>"));
        m_server.route("/big.png", Reply::ok("image/png", encoded(filled(40, 30, Qt::red), "PNG")));
        m_server.route("/small.jpg", Reply::ok("image/jpeg", encoded(filled(20, 10, Qt::green), "JPEG")));
        m_server.route("/broken.png", Reply::ok("image/png", "not a picture at all"));
        m_server.route("/giant.jpg", Reply::ok("image/jpeg", jpegClaiming(60000, 60000)));
        m_server.route("/silent.png", Reply::never());
        m_server.route("/loop", Reply::redirect("/loop"));
    }
    void TearDown() override { NetworkImageGetter::setLimits(m_savedLimits); }

    // Starts the drop; the receiver is watched until it has deleted itself.
    void drop(QMimeData* data)
    {
        m_receiver = ImageReceiver::receive(data, &m_context,
                                            [this](const NamedImage& image) { m_delivered.append(image); });
        m_watch = m_receiver;
    }
    void waitUntilDone()
    {
        ASSERT_TRUE(waitUntil([this] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return m_watch.isNull();
        })) << "the drop did not finish";
    }
    int couldNotOpenBoxes() const
    {
        int n = 0;
        for (const auto& a : m_prompt.asked()) n += a.title == "Image dropped" && a.text == "Image could not be opened";
        return n;
    }

    QUrl queryTo(const QList<QString>& paths)
    {
        QUrlQuery query;
        for (int i = 0; i < paths.size(); ++i)
            query.addQueryItem(QString("u%1").arg(i),
                               QString::fromLatin1(QUrl::toPercentEncoding(m_server.url(paths[i]).toString())));
        QUrl url = m_server.url("/page.html");
        url.setQuery(query);
        return url;
    }

    ScriptedPrompt m_prompt;
    LocalHttpServer m_server;
    QObject m_context;
    ImageReceiver* m_receiver = nullptr;
    QPointer<ImageReceiver> m_watch;
    QList<NamedImage> m_delivered;
    QTemporaryDir m_dir;
    NetworkImageGetter::Limits m_savedLimits;
};

}  // namespace

TEST(NamedImage, CarriesItsAddressAndNamesItsFile)
{
    const QImage picture = filled(3, 2, Qt::blue);
    const NamedImage plain(picture);
    EXPECT_TRUE(plain.url().isEmpty());
    EXPECT_EQ(plain.displayName(), QString());

    const NamedImage named(picture, QUrl("http://example.org/photos/holiday%20one.jpg?size=2"));
    EXPECT_EQ(named.displayName(), QString("holiday one.jpg"));
    NamedImage copy = named;
    EXPECT_EQ(copy.url(), named.url());
    EXPECT_EQ(copy.constBits(), named.constBits());  // shared, as Qt's images are
    copy = plain;
    EXPECT_TRUE(copy.url().isEmpty());
}

// Image data and local files: delivered without a progress dialog; the
// larger picture wins, and with equal pixel counts the earlier one stays.
TEST_F(Drop, LocalPicturesAreDeliveredWithoutProgressAndTheLargestWins)
{
    const QString wide = m_dir.filePath("wide.png"), tall = m_dir.filePath("tall.png"), big = m_dir.filePath("big.png"),
                  notImage = m_dir.filePath("notes.png");
    filled(20, 10, Qt::red).save(wide);
    filled(10, 20, Qt::green).save(tall);
    filled(30, 30, Qt::blue).save(big);
    QFile text(notImage);
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("plain text");
    text.close();
    const QString pipe = m_dir.filePath("pipe.png");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);

    struct Case {
        const char* name;
        QImage imageData;
        QStringList files;
        QString winner;  // the winning file, or empty for the image data
    };
    const Case cases[] = {
        {"file larger than image data", filled(10, 10, Qt::white), {big}, big},
        {"image data as large as the file", filled(20, 10, Qt::white), {wide}, {}},
        {"two files of equal size", {}, {tall, wide}, tall},
        {"largest of three", {}, {wide, big, tall}, big},
        {"a file that is no picture", filled(5, 5, Qt::white), {notImage}, {}},
        {"a pipe and a folder", filled(5, 5, Qt::white), {pipe, m_dir.path()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_delivered.clear();
        auto* data = new QMimeData;
        if (!c.imageData.isNull()) data->setImageData(c.imageData);
        QList<QUrl> urls;
        for (const QString& f : c.files) urls << QUrl::fromLocalFile(f);
        data->setUrls(urls);
        drop(data);
        EXPECT_EQ(m_receiver->progressDialog(), nullptr);
        delete data;  // the drop is over; the files are read meanwhile
        waitUntilDone();
        ASSERT_EQ(m_delivered.size(), 1);
        EXPECT_EQ(m_delivered[0].url(), c.winner.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.winner));
    }
    EXPECT_EQ(m_prompt.asked().size(), 0);
}

// A search result link: the picture addresses in its query are fetched, not
// the page; text/html is dropped silently, and the largest picture wins.
TEST_F(Drop, QueryAddressesAreFetchedAndTheLargestPictureWins)
{
    QMimeData data;
    data.setUrls({queryTo({"/small.jpg", "/big.png", "/page.html", "/broken.png"})});
    drop(&data);
    ASSERT_NE(m_receiver->progressDialog(), nullptr);
    EXPECT_EQ(m_receiver->progressDialog()->labelText(), QString("Loading images from the internet"));
    EXPECT_EQ(m_receiver->fetchCount(), 4);
    waitUntilDone();

    ASSERT_EQ(m_delivered.size(), 1);
    EXPECT_EQ(m_delivered[0].size(), QSize(40, 30));
    EXPECT_EQ(m_delivered[0].url(), m_server.url("/big.png"));
    EXPECT_EQ(m_delivered[0].displayName(), QString("big.png"));
    EXPECT_EQ(m_prompt.asked().size(), 0);
    QList<QByteArray> requests = m_server.requests();
    std::sort(requests.begin(), requests.end());
    EXPECT_EQ(requests, (QList<QByteArray>{"/big.png", "/broken.png", "/page.html", "/small.jpg"}));
}

// The query of an address that names no other address (a size, a version)
// belongs to the picture: the address is fetched as it stands. A result link
// whose query names a picture's address brings that picture, and the link
// itself is not asked for; links within links are followed only so deep.
TEST_F(Drop, AQueryOfSizesIsFetchedWithItsAddressAndAQueryOfAddressesIsFollowed)
{
    const QString local = m_dir.filePath("local.png");
    ASSERT_TRUE(filled(12, 8, Qt::blue).save(local));
    m_server.route("/photo.jpg", Reply::ok("image/jpeg", encoded(filled(20, 10, Qt::green), "JPEG")));
    m_server.route("/result", Reply::ok("image/png", encoded(filled(60, 60, Qt::white), "PNG")));
    const auto valueOf = [](const QUrl& url) { return QString::fromLatin1(QUrl::toPercentEncoding(url.toEncoded())); };
    // A result link naming the address, within links depth times over.
    const auto nested = [&](QUrl url, int depth) {
        for (int i = 0; i < depth; ++i) url = m_server.url("/result?imgurl=" + valueOf(url) + "&x=1");
        return url;
    };
    const QUrl bigAddress = m_server.url("/big.png");
    const int deepest = ImageReceiver::kMaxQueryDepth;
    struct Case {
        const char* name;
        QUrl dropped;
        QList<QByteArray> asked;  // in any order
        QSize delivered;          // none when empty
    };
    const Case cases[] = {
        {"a query of sizes", m_server.url("/photo.jpg?w=800&h=600"), {"/photo.jpg?w=800&h=600"}, {20, 10}},
        {"a version", m_server.url("/photo.jpg?v=3"), {"/photo.jpg?v=3"}, {20, 10}},
        {"empty items only", m_server.url("/photo.jpg?&&"), {"/photo.jpg?&&"}, {20, 10}},
        {"empty values", m_server.url("/photo.jpg?a=&&b"), {"/photo.jpg?a=&&b"}, {20, 10}},
        {"a relative path",
         m_server.url("/photo.jpg?src=images/other.png&s=./big.png"),
         {"/photo.jpg?src=images/other.png&s=./big.png"},
         {20, 10}},
        {"a value without a host",
         m_server.url("/photo.jpg?u=http:///big.png"),
         {"/photo.jpg?u=http:///big.png"},
         {20, 10}},
        {"a result link", nested(bigAddress, 1), {"/big.png"}, {40, 30}},
        {"a result link naming a local file",
         m_server.url("/result?f=" + valueOf(QUrl::fromLocalFile(local))),
         {},
         {12, 8}},
        {"a result link naming a picture with sizes",
         nested(m_server.url("/photo.jpg?w=8&h=6"), 1),
         {"/photo.jpg?w=8&h=6"},
         {20, 10}},
        {"links within links as deep as followed", nested(bigAddress, deepest), {"/big.png"}, {40, 30}},
        {"links within links deeper than followed", nested(bigAddress, deepest + 1), {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_delivered.clear();
        const qsizetype askedBefore = m_server.requests().size();
        const qsizetype boxesBefore = couldNotOpenBoxes();
        QMimeData data;
        data.setUrls({c.dropped});
        drop(&data);
        waitUntilDone();
        QList<QByteArray> asked = m_server.requests().mid(askedBefore);
        std::sort(asked.begin(), asked.end());
        EXPECT_EQ(asked.join(' ').toStdString(), QByteArrayList(c.asked).join(' ').toStdString());
        if (c.delivered.isEmpty()) {
            EXPECT_TRUE(m_delivered.isEmpty());
            EXPECT_EQ(couldNotOpenBoxes(), boxesBefore + 1);
        } else {
            ASSERT_EQ(m_delivered.size(), 1);
            EXPECT_EQ(m_delivered[0].size(), c.delivered);
            EXPECT_EQ(couldNotOpenBoxes(), boxesBefore);
        }
    }
}

TEST_F(Drop, ImageDataWithFetchesSearchesForALargerPicture)
{
    QMimeData data;
    data.setImageData(filled(50, 50, Qt::white));
    data.setText(m_server.url("/big.png").toString());
    drop(&data);
    ASSERT_NE(m_receiver->progressDialog(), nullptr);
    EXPECT_EQ(m_receiver->progressDialog()->labelText(), QString("Searching for larger image"));
    waitUntilDone();
    ASSERT_EQ(m_delivered.size(), 1);
    EXPECT_EQ(m_delivered[0].size(), QSize(50, 50));
}

// Cancelling a drop that has nothing yet: the transfer is given up at once
// (long before its time-out), and the box is shown once only.
TEST_F(Drop, CancelAbortsTheFetchesAndReportsOnce)
{
    NetworkImageGetter::setLimits({m_savedLimits.maxBytes, 600000, 5, 600000});
    QMimeData data;
    data.setUrls({m_server.url("/silent.png#1"), m_server.url("/silent.png#2")});
    drop(&data);
    ASSERT_NE(m_receiver->progressDialog(), nullptr);
    ASSERT_TRUE(waitUntil([this] { return m_server.requests().size() == 2; }));
    QPushButton* cancel = m_receiver->progressDialog()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    cancel->click();
    EXPECT_TRUE(waitUntil([this] { return couldNotOpenBoxes() == 1; }));
    waitUntilDone();
    EXPECT_TRUE(m_delivered.isEmpty());
    EXPECT_EQ(couldNotOpenBoxes(), 1);
    EXPECT_EQ(m_prompt.asked().size(), 1);
}

// Replies a drop must refuse: each ends with the one "could not be opened" box
// and no picture, and none takes longer than its limits allow.
TEST_F(Drop, HostileRepliesAreRefused)
{
    const QByteArray big(512 * 1024, 'x');
    m_server.route("/oversize.png", Reply::ok("image/png", big));
    m_server.route("/stream.png", Reply::streamed("image/png", big));

    struct Case {
        const char* name;
        QString path;
    };
    const Case cases[] = {
        {"announced length over the cap", "/oversize.png"},
        {"streamed past the cap", "/stream.png"},
        {"header claiming 60000 x 60000 pixels", "/giant.jpg"},
        {"a server that never answers", "/silent.png"},
        {"endless redirection", "/loop"},
        {"not a picture", "/broken.png"},
        {"a page", "/page.html"},
        {"a redirection to a local file", "/to-file"},
        {"not an HTTP reply", "/garbage"},
        {"a header line of 100 kB", "/long-header"},
        {"500 header fields", "/many-headers"},
        {"a chunk-size line without end", "/long-chunk-line"},
        {"a chunk claiming more than the cap", "/huge-chunk"},
        {"a chunk size of 17 hex digits, 2^64 + the picture's size", "/chunk-17-digits"},
        {"a body compressed unasked", "/gzip"},
        {"closed before the announced length", "/short"},
        {"two different lengths", "/two-lengths"},
        {"an error status with a picture", "/missing"},
    };
    const QByteArray png = encoded(filled(40, 30, Qt::red), "PNG");
    const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\n";
    m_server.route("/to-file", Reply::rawBytes("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\n\r\n"));
    m_server.route("/garbage", Reply::rawBytes("SMTP ready\r\n\r\n" + png));
    m_server.route("/long-header", Reply::rawBytes(head + "X-Long: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n" + png));
    QByteArray many = head;
    for (int i = 0; i < 500; ++i) many += "X-Field-" + QByteArray::number(i) + ": 1\r\n";
    m_server.route("/many-headers",
                   Reply::rawBytes(many + "Content-Length: " + QByteArray::number(png.size()) + "\r\n\r\n" + png));
    m_server.route("/long-chunk-line",
                   Reply::rawBytes(head + "Transfer-Encoding: chunked\r\n\r\n" + QByteArray(64 * 1024, '0')));
    m_server.route("/huge-chunk", Reply::hugeChunk("image/png", 1000000000000000));
    // Read in 64 bits, the size wraps round to the picture's own.
    m_server.route("/chunk-17-digits", Reply::rawBytes(head + "Transfer-Encoding: chunked\r\n\r\n1" +
                                                       QByteArray::number(png.size(), 16).rightJustified(16, '0') +
                                                       "\r\n" + png + "\r\n0\r\n\r\n"));
    m_server.route("/gzip", Reply::rawBytes(head + "Content-Encoding: gzip\r\nContent-Length: " +
                                            QByteArray::number(png.size()) + "\r\n\r\n" + png));
    m_server.route("/short", Reply::rawBytes(head + "Content-Length: 100000\r\n\r\n" + png));
    m_server.route("/two-lengths", Reply::rawBytes(head + "Content-Length: " + QByteArray::number(png.size()) +
                                                   "\r\nContent-Length: 5\r\n\r\n" + png));
    m_server.route("/missing", Reply::rawBytes("HTTP/1.1 404 Not Found\r\nContent-Type: image/png\r\nContent-Length: " +
                                               QByteArray::number(png.size()) + "\r\n\r\n" + png));
    NetworkImageGetter::setLimits({256 * 1024, 500, 5, 600000});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = m_prompt.asked().size();
        m_delivered.clear();
        QMimeData data;
        data.setUrls({m_server.url(c.path)});
        drop(&data);
        waitUntilDone();
        EXPECT_TRUE(m_delivered.isEmpty());
        EXPECT_EQ(m_prompt.asked().size(), before + 1);
        EXPECT_EQ(m_prompt.asked().constLast().text, QString("Image could not be opened"));
    }
    // The redirection was followed a bounded number of times.
    EXPECT_LE(m_server.requests().count("/loop"), 7);
}

// Replies a browser takes, read by the program's own HTTP reading: a picture
// in chunks (with an extension and a trailer), after an interim reply, after
// a relative redirection, ended by the close of the connection, or with
// header names in any case.
TEST_F(Drop, EveryFormOfAnHttpReplyBringsThePicture)
{
    const QByteArray png = encoded(filled(40, 30, Qt::red), "PNG");
    const qsizetype half = png.size() / 2;
    QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nTransfer-Encoding: chunked\r\n\r\n";
    chunked += QByteArray::number(half, 16) + ";name=value\r\n" + png.left(half) + "\r\n";
    chunked += QByteArray::number(png.size() - half, 16).toUpper() + "\r\n" + png.mid(half) + "\r\n";
    chunked += "0\r\nX-Trailer: 1\r\n\r\n";
    m_server.route("/chunked.png", Reply::rawBytes(chunked));
    m_server.route("/continue.png",
                   Reply::rawBytes("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: image/png\r\n"
                                   "Content-Length: " +
                                   QByteArray::number(png.size()) + "\r\n\r\n" + png));
    m_server.route("/moved", Reply::redirect("big.png"));
    m_server.route("/closed.png", Reply::rawBytes("HTTP/1.0 200 OK\ncontent-TYPE: image/png\n\n" + png));
    for (const char* path : {"/chunked.png", "/continue.png", "/moved", "/closed.png"}) {
        SCOPED_TRACE(path);
        m_delivered.clear();
        QMimeData data;
        data.setUrls({m_server.url(path)});
        drop(&data);
        waitUntilDone();
        ASSERT_EQ(m_delivered.size(), 1);
        EXPECT_EQ(m_delivered[0].size(), QSize(40, 30));
    }
    EXPECT_EQ(m_prompt.asked().size(), 0);
}

// A server that keeps sending a byte now and then never lets the transfer
// stall, so only the limit on the whole fetch ends it; it is reported like any
// other failed fetch.
TEST_F(Drop, AFetchThatNeverEndsIsGivenUpAtItsOverallLimit)
{
    m_server.route("/trickle.png", Reply::trickle("image/png", QByteArray(1024 * 1024, 'x'), 20));
    // the stall limit is far away; the whole fetch may take a moment
    NetworkImageGetter::setLimits({m_savedLimits.maxBytes, 600000, 5, 300});
    QMimeData data;
    data.setUrls({m_server.url("/trickle.png")});
    drop(&data);
    ASSERT_NE(m_receiver->progressDialog(), nullptr);
    waitUntilDone();
    EXPECT_TRUE(m_delivered.isEmpty());
    EXPECT_EQ(couldNotOpenBoxes(), 1);
    EXPECT_EQ(m_prompt.asked().size(), 1);
    // Asked once at most: on a loaded machine the limit may come before the
    // server has read the request.
    EXPECT_LE(m_server.requests().size(), 1);
    for (const QByteArray& request : m_server.requests()) EXPECT_EQ(request, "/trickle.png");
}

// A drop names at most a bounded number of local files; the largest of those
// wins, and a local file as large as a fetched picture wins over it.
TEST_F(Drop, LocalFilesAreBoundedAndWinTiesWithFetchedPictures)
{
    QList<QUrl> urls{m_server.url("/big.png")};  // 40 x 30
    for (int i = 0; i < ImageReceiver::kMaxLocalFiles + 8; ++i) {
        const QString file = m_dir.filePath(QString("local%1.png").arg(i));
        ASSERT_TRUE(filled(9 + i, 30, Qt::blue).save(file));
        urls << QUrl::fromLocalFile(file);
    }
    QMimeData data;
    data.setUrls(urls);
    drop(&data);
    EXPECT_EQ(m_receiver->localFileCount(), ImageReceiver::kMaxLocalFiles);
    waitUntilDone();
    ASSERT_EQ(m_delivered.size(), 1);
    // The last file read is 40 x 30, as large as the fetched picture.
    EXPECT_EQ(m_delivered[0].url(),
              QUrl::fromLocalFile(m_dir.filePath(QString("local%1.png").arg(ImageReceiver::kMaxLocalFiles - 1))));
    EXPECT_TRUE(m_server.requests().contains("/big.png"));
}

// A camera's photograph of 6000 x 6000 pixels comes over the network whole.
TEST_F(Drop, ACameraSizedPictureIsFetchedWhole)
{
    QImage camera(6000, 6000, QImage::Format_RGB32);
    camera.fill(QColor(200, 180, 40));
    m_server.route("/camera.jpg", Reply::ok("image/jpeg", encoded(camera, "JPEG")));
    QMimeData data;
    data.setUrls({m_server.url("/camera.jpg")});
    drop(&data);
    waitUntilDone();
    ASSERT_EQ(m_delivered.size(), 1);
    EXPECT_EQ(m_delivered[0].size(), QSize(6000, 6000));
    EXPECT_EQ(m_prompt.asked().size(), 0);
}

TEST_F(Drop, OnlyWebAndFtpAddressesWithAHostAreFetched)
{
    EXPECT_TRUE(ImageReceiver::isNetworkImageUrl(QUrl("http://example.org/a.png")));
    EXPECT_TRUE(ImageReceiver::isNetworkImageUrl(QUrl("https://example.org/a.png")));
    EXPECT_TRUE(ImageReceiver::isNetworkImageUrl(QUrl("ftp://example.org/a.png")));
    EXPECT_FALSE(ImageReceiver::isNetworkImageUrl(QUrl("http:///a.png")));
    EXPECT_FALSE(ImageReceiver::isNetworkImageUrl(QUrl("file:///tmp/a.png")));
    EXPECT_FALSE(ImageReceiver::isNetworkImageUrl(QUrl("gopher://example.org/a.png")));

    // A drop of many addresses starts a bounded number of fetches.
    QMimeData data;
    QList<QUrl> urls;
    for (int i = 0; i < ImageReceiver::kMaxFetches + 10; ++i) urls << m_server.url(QString("/small.jpg#%1").arg(i));
    data.setUrls(urls);
    drop(&data);
    EXPECT_EQ(m_receiver->fetchCount(), ImageReceiver::kMaxFetches);
    waitUntilDone();
    ASSERT_EQ(m_delivered.size(), 1);
    EXPECT_EQ(m_delivered[0].size(), QSize(20, 10));
}

// A drop naming a million addresses (a text of a million query items, or a
// list of a million links): the drop is read only as far as its limits, the
// window's thread spends no more on it than on an ordinary drop, and the log
// says once why the rest was ignored.
TEST_F(Drop, AMillionAddressesAreReadOnlyAsFarAsTheLimits)
{
    Logger log;
    ASSERT_TRUE(log.hasFile());
    const QString logFile = logFileBaseName() + ".txt";
    NetworkImageGetter::setLimits({m_savedLimits.maxBytes, 600000, 5, 600000});
    m_server.route("/one.png", Reply::never());
    const QByteArray address = QUrl::toPercentEncoding(m_server.url("/one.png").toString());
    ASSERT_FALSE(address.contains('&'));

    // A search link whose query names the picture n times (every name differs
    // by its fragment, so none is taken for one already seen).
    auto queryText = [&](int n) {
        QByteArray text = m_server.url("/page.html").toEncoded() + "?";
        text.reserve(text.size() + qsizetype(n) * (address.size() + 16));
        for (int i = 0; i < n; ++i) text += "u=" + address + "%23" + QByteArray::number(i) + '&';
        return text;
    };
    auto uriList = [&](int n) {
        QByteArray list;
        const QByteArray one = m_server.url("/one.png").toEncoded();
        list.reserve(qsizetype(n) * (one.size() + 10));
        for (int i = 0; i < n; ++i) list += one + '#' + QByteArray::number(i) + "\r\n";
        return list;
    };
    struct Case {
        const char* name;
        QByteArray text;
        QByteArray list;
        int fetches;
        QString logged;
    };
    // As many query items as a text under the program's bound holds.
    const int fitting = int(ImageReceiver::kMaxTextBytes / (address.size() + 16));
    const Case cases[] = {
        {"a million query items", queryText(1000000), {}, 0, "too long to be an address"},
        {"a text just under the bound", queryText(fitting), {}, ImageReceiver::kMaxFetches, "too many addresses"},
        {"a million links", {}, uriList(1000000), ImageReceiver::kMaxFetches, "too many addresses"},
    };
    // What an ordinary drop of one address costs, for comparison.
    double reference = 0;
    {
        PlatformDrop data;
        data.put("text/plain", queryText(2));
        const double before = threadCpuMs();
        drop(&data);
        reference = threadCpuMs() - before;
        m_receiver->deleteLater();
        waitUntilDone();
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlatformDrop data;
        if (!c.text.isEmpty()) data.put("text/plain", c.text);
        if (!c.list.isEmpty()) data.put("text/uri-list", c.list);
        const qint64 logBefore = fileSize(logFile);
        const double before = threadCpuMs();
        drop(&data);
        const double spent = threadCpuMs() - before;
        EXPECT_EQ(m_receiver->fetchCount(), c.fetches);
        std::printf("%s: %.1f ms of the window's thread (an ordinary drop %.1f ms)\n", c.name, spent, reference);
        // Reading the whole drop costs seconds; the limits keep it to a
        // fraction of one, and an ordinary drop costs a millisecond or two.
        EXPECT_LT(spent, 500 + 50 * reference) << "ms of the window's thread, an ordinary drop " << reference;
        m_receiver->deleteLater();  // gives up the fetches without waiting for them
        waitUntilDone();
        QFile file(logFile);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        file.seek(logBefore);
        const QString written = QString::fromUtf8(file.readAll());
        EXPECT_EQ(written.count("ImageReceiver: "), 1) << written.left(2000).toStdString();
        EXPECT_TRUE(written.contains(c.logged)) << written.left(2000).toStdString();
        EXPECT_LT(written.size(), 4096);
    }
}

// Nothing usable at all: the box, once the drop has been answered (not
// inside the drop's handler), and no picture.
TEST_F(Drop, NothingUsableShowsTheBox)
{
    QMimeData data;
    data.setText("no address at all");
    drop(&data);
    EXPECT_EQ(couldNotOpenBoxes(), 0);
    waitUntilDone();
    EXPECT_EQ(couldNotOpenBoxes(), 1);
    EXPECT_TRUE(m_delivered.isEmpty());
}

// The drop handlers connect the best image to a slot named in the old style.
TEST_F(Drop, ReceiveDeliversToANamedSlotAndDeletesItself)
{
    const QString file = m_dir.filePath("one.png");
    filled(7, 3, Qt::red).save(file);
    PictureSink sink;
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QPointer<ImageReceiver> receiver = ImageReceiver::receive(&data, &sink, SLOT(receivedImageSlot(NamedImage)));
    EXPECT_TRUE(waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return receiver.isNull();
    }));
    ASSERT_EQ(sink.received.size(), 1);
    EXPECT_EQ(sink.received[0].size(), QSize(7, 3));
    EXPECT_EQ(sink.received[0].displayName(), QString("one.png"));
}

#include "test_image_import.moc"
