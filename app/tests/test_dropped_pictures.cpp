// Pictures dropped on the real main window: a camera-sized photograph opens,
// one over the program's size limit is refused with a message, a drop that
// names hundreds of local files keeps the window responsive, and the password
// of a dropped address goes to its server and nowhere else.

#include "LocalFtpServer.h"
#include "LocalHttpServer.h"
#include "MainWindowFixture.h"
#include "import/ImageReceiver.h"
#include "jobs/WorkWithProgress.h"
#include "log/Log.h"
#include "testing/ClaimingJpeg.h"
#include "testing/ThreadTime.h"

#include <QStatusBar>

#include <QBuffer>
#include <QDropEvent>
#include <QFile>
#include <QImageReader>
#include <QMimeData>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <time.h>

using namespace mwtest;

namespace {

// A photograph-like picture: fine noise over a gradient, so that decoding it
// costs what decoding a real photograph of its size costs.
QImage noisyPhoto(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random.bounded(64));
            line[x] = qRgb((x * 191 / width + n) & 255, (y * 191 / height + n) & 255, (n * 3) & 255);
        }
    }
    return image;
}

bool writeJpeg(const QImage& image, const QString& path, int quality = 90)
{
    return image.save(path, "JPEG", quality);
}

class DroppedPictures : public MainWindowTest {
protected:
    // Drops the addresses on the composition view, where the window starts,
    // as the X server's drop would deliver them.
    void drop(const QList<QUrl>& urls)
    {
        m_boxesBeforeDrop = prompt.asked().size();
        QMimeData data;
        data.setUrls(urls);
        QWidget* target = window->blingWidget()->viewport();
        const QPointF at = QPointF(target->rect().center());
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent event(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
        ASSERT_TRUE(event.isAccepted());
    }
    QSize photoSize() const { return model()->photo() ? model()->photo()->fullImage().size() : QSize(); }
    // Waits for the dropped photograph, or for a box saying it could not be
    // opened.
    bool waitForPhoto()
    {
        return waitForWindow([&] { return model()->photo() || prompt.asked().size() > m_boxesBeforeDrop; }) &&
               model()->photo() && waitIdle(thread());
    }

    Logger log;
    QTemporaryDir dir;
    qsizetype m_boxesBeforeDrop = 0;
};

}  // namespace

// A photograph of 6000 x 6000 pixels (an ordinary camera's) is well under the
// program's limit of 160 megapixels and opens whole; one whose header claims
// just over the limit is refused before it is decoded, with the box and the
// reason in the log.
TEST_F(DroppedPictures, ACameraSizedPhotographOpensAndOneOverTheLimitIsRefused)
{
    const QString camera = dir.filePath("camera.jpg");
    QImage picture(6000, 6000, QImage::Format_RGB32);
    picture.fill(QColor(40, 70, 200));
    QPainter(&picture).fillRect(1500, 1200, 3000, 2100, QColor(220, 40, 30));
    ASSERT_TRUE(writeJpeg(picture, camera));
    drop({QUrl::fromLocalFile(camera)});
    ASSERT_TRUE(waitForPhoto());
    EXPECT_EQ(photoSize(), QSize(6000, 6000));
    EXPECT_EQ(prompt.asked().size(), 0);

    const QString huge = dir.filePath("huge.jpg");
    QFile file(huge);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(jpegClaiming(16000, 10001));  // 160,016,000 pixels
    file.close();
    drop({QUrl::fromLocalFile(huge)});
    ASSERT_TRUE(waitForWindow([this] { return prompt.asked().size() == 1; }));
    EXPECT_EQ(prompt.asked()[0].title, QStringLiteral("Image dropped"));
    EXPECT_EQ(prompt.asked()[0].text, QStringLiteral("Image could not be opened"));
    EXPECT_EQ(photoSize(), QSize(6000, 6000));
    EXPECT_TRUE(logText().contains(QStringLiteral("has 16000 x 10001 pixels, more than the 160 megapixels")))
        << logText().toStdString();
}

// Hundreds of links to one large photograph: the GUI thread decodes none of
// them. What the GUI thread spends, in its own CPU time, while the drop is
// handled and between any two turns of its event loop until the drop hands
// its picture over, stays far below what one decode of the photograph costs.
// Opening the picture handed over, which any open does (its set-up, waited
// for with a dialog of its own), is left out. The processor time of a turn
// also takes in what the machine charges to whichever thread runs (its
// interrupts, a host that takes the processor away), now and then far more
// than a turn's own work: the drop is made three times and its least is
// judged, since a decode on the GUI thread holds up each of them.
TEST_F(DroppedPictures, HundredsOfLocalLinksDoNotHoldUpTheWindow)
{
    const QString photo = dir.filePath("photo.jpg");
    ASSERT_TRUE(writeJpeg(noisyPhoto(2400, 1800), photo));
    double oneDecode = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double before = threadCpuMs();
        QImageReader reader(photo);
        ASSERT_FALSE(reader.read().isNull());
        oneDecode = std::min(oneDecode, threadCpuMs() - before);
    }

    QList<QUrl> urls;
    for (int i = 0; i < 300; ++i) {
        QUrl url = QUrl::fromLocalFile(photo);
        url.setFragment(QString::number(i));  // each link is its own address
        urls.append(url);
    }
    double longest = 0;
    double last = 0;
    bool handedOver = false;
    const auto turnEnds = [&] {
        const double now = threadCpuMs();
        if (!handedOver) longest = std::max(longest, now - last);
        last = now;
    };
    // The set-up of the picture handed over begins: the turn that handed it
    // over ends here, and nothing after it is the drop's.
    workwithprogress::setWaitStartedForTests([&] {
        if (!handedOver) turnEnds();
        handedOver = true;
    });
    const auto unhook = qScopeGuard([] { workwithprogress::setWaitStartedForTests({}); });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &tick, turnEnds);

    double leastInDrop = 1e9;
    double leastLongest = 1e9;
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(testing::Message() << "drop " << round);
        model()->closeImage();
        // What the window still has to do (layout, polish, letting go of
        // what the drop before used) is not this drop's.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
        }
        longest = 0;
        handedOver = false;
        last = threadCpuMs();
        tick.start(0);
        const double beforeDrop = threadCpuMs();
        drop(urls);
        const double inDrop = threadCpuMs() - beforeDrop;
        ASSERT_TRUE(waitForPhoto());
        tick.stop();
        EXPECT_TRUE(handedOver) << "the photograph opened without a set-up of its own";
        EXPECT_EQ(photoSize(), QSize(2400, 1800));
        EXPECT_EQ(prompt.asked().size(), 0);
        leastInDrop = std::min(leastInDrop, inDrop);
        leastLongest = std::min(leastLongest, longest);
    }
    // A decode on the GUI thread would hold a turn for at least one decode's
    // work; the bound keeps a margin below that, since a turn's own work
    // takes longer on a busy machine (caches shared with other processes).
    EXPECT_LT(leastInDrop, oneDecode * 3 / 4) << "one decode: " << oneDecode << " ms";
    EXPECT_LT(leastLongest, oneDecode * 3 / 4) << "one decode: " << oneDecode << " ms";
}

// Addresses with a user's name and password, dropped: whether the fetch
// fails or brings the picture, over http or ftp, and when the drop has more
// addresses than it fetches, the password reaches the server and nothing
// else: not the log (which names each address, its user included), a box,
// the status bar, nor the name the photograph is kept under (which its
// saved masking state keeps).
TEST_F(DroppedPictures, NoPasswordOfADroppedAddressReachesTheLogOrTheWindow)
{
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(noisyPhoto(120, 80).save(&buffer, "PNG"));
    }
    LocalHttpServer http;
    ASSERT_TRUE(http.listening());
    http.route("/p.png", LocalHttpServer::Reply::ok("image/png", png));
    LocalFtpServer ftp;
    ASSERT_TRUE(ftp.listening());
    ftp.addFile("/f/p.png", png);
    const auto withCredentials = [](QUrl url, const QString& user, const QString& password) {
        url.setUserName(user);
        url.setPassword(password);
        return url;
    };
    const QStringList passwords{QStringLiteral("S3cretPW"), QStringLiteral("FtpPW77")};
    struct Case {
        const char* name;
        QUrl url;
        bool arrives;
    };
    const Case cases[] = {
        {"http, fetched", withCredentials(http.url("/p.png"), "alice", passwords[0]), true},
        {"http, not found", withCredentials(http.url("/f/nonexist.jpg"), "alice", passwords[0]), false},
        {"ftp, fetched", withCredentials(ftp.url("/f/p.png"), "carol", passwords[1]), true},
        {"ftp, not found", withCredentials(ftp.url("/f/nonexist.png"), "carol", passwords[1]), false},
    };
    const auto shows = [&](const QString& text) {
        return std::any_of(passwords.begin(), passwords.end(), [&](const QString& p) { return text.contains(p); });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model()->closeImage();
        if (!c.arrives) prompt.answerButton(QMessageBox::Ok);
        drop({c.url});
        ASSERT_TRUE(waitForWindow([&] { return model()->photo() || prompt.asked().size() > m_boxesBeforeDrop; }));
        ASSERT_EQ(model()->photo() != nullptr, c.arrives);
        if (c.arrives) {
            ASSERT_TRUE(waitIdle(thread()));
            EXPECT_EQ(photoSize(), QSize(120, 80));
            EXPECT_FALSE(shows(model()->photo()->fileName())) << model()->photo()->fileName().toStdString();
            EXPECT_TRUE(model()->photo()->fileName().contains(c.url.userName()));
            const QString status = window->statusBar()->currentMessage();
            EXPECT_FALSE(shows(status)) << status.toStdString();
        }
    }
    // One address more than a drop fetches: the rest is ignored, and the
    // log names where.
    QList<QUrl> many;
    for (int i = 0; i <= ImageReceiver::kMaxFetches; ++i) {
        QUrl url = cases[1].url;
        url.setFragment(QString::number(i));
        many << url;
    }
    model()->closeImage();
    prompt.answerButton(QMessageBox::Ok);
    drop(many);
    ASSERT_TRUE(waitForWindow([&] { return prompt.asked().size() > m_boxesBeforeDrop; }));

    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to load image http://alice@"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("SnSourceImage::init ftp://carol@"))) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("too many addresses in one drop, ignored http://alice@")))
        << log.toStdString();
    EXPECT_FALSE(shows(log)) << log.toStdString();
    for (const auto& asked : prompt.asked()) EXPECT_FALSE(shows(asked.title + asked.text + asked.informativeText));
}
