// What a drop of several large pictures on the web costs in memory: their
// decodes are bounded together, at most what one decode may hold in flight,
// so that six progressive photographs of 56 megapixels decode two at a time;
// and the bodies fetched wait for their decodes with their fetch's turn, so
// that a drop of many addresses holds no more bodies than fetches run at
// once. The child process drops the addresses, the server here answers, and
// the child's peak memory during the drop is read from /proc.

#include "LocalHttpServer.h"
#include "import/BoundedImageReading.h"
#include "import/ImageReceiver.h"
#include "import/NetworkImageGetter.h"
#include "jobs/BackgroundJob.h"
#include "testing/LargePictures.h"
#include "testing/ProcessMemory.h"
#include "testing/ScriptedPrompt.h"
#include "testing/WaitUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

namespace {
struct DropResult {
    qint64 grownKb = -1;
    QSize delivered;
    int boxes = -1;
};

// Runs the child below on the addresses, the server answering from this
// event loop meanwhile, with the decodes held until no fetch transfers when
// holdDecodes; what it reports.
DropResult dropInAChild(const QStringList& urls, bool holdDecodes)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSALY_TEST_DROP_URLS", urls.join('\n'));
    if (holdDecodes) environment.insert("TESSALY_TEST_HOLD_DECODES", "1");
    // The address sanitizer holds freed memory back to catch its later use;
    // what it holds is not the program's.
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "quarantine_size_mb=0");
    child.setProcessEnvironment(environment);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=FetchedDecodeMemoryChild.DISABLED_DropsTheAddresses"});
    DropResult result;
    // The server answers from this event loop while the child runs.
    if (!waitUntil([&] { return child.state() == QProcess::NotRunning; }, "the dropping child to end")) return result;
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression("fetched decodes: before (\\d+) peak (\\d+) delivered (\\d+)x(\\d+) boxes (\\d+)")
            .match(output);
    EXPECT_TRUE(m.hasMatch()) << output.toStdString();
    if (!m.hasMatch()) return result;
    result.grownKb = m.captured(2).toLongLong() - m.captured(1).toLongLong();
    result.delivered = QSize(m.captured(3).toInt(), m.captured(4).toInt());
    result.boxes = m.captured(5).toInt();
    return result;
}
}  // namespace

// Run only by the tests below, in a process of its own: drops the addresses
// named in the environment and reports its memory before the drop and at its
// peak, and the size of the picture delivered. Asked to, it holds the decodes
// (as a decode waits for its turn behind a large one) until no fetch is left
// transferring, then lets them go.
TEST(FetchedDecodeMemoryChild, DISABLED_DropsTheAddresses)
{
    QList<QUrl> urls;
    for (const QString& a : qEnvironmentVariable("TESSALY_TEST_DROP_URLS").split('\n', Qt::SkipEmptyParts))
        urls << QUrl(a);
    ASSERT_FALSE(urls.isEmpty());
    const bool hold = qEnvironmentVariableIsSet("TESSALY_TEST_HOLD_DECODES");
    ScriptedPrompt prompt;
    QMimeData data;
    data.setUrls(urls);
    QObject context;
    QSize delivered;
    ASSERT_TRUE(processmemory::resetPeak()) << "cannot reset the peak";
    const qint64 before = processmemory::statusKilobytes("VmRSS:");
    {
        std::optional<HeldWork> held;
        if (hold) {
            BackgroundJob::holdForTests(true);
            held.emplace([] { BackgroundJob::holdForTests(false); }, "every fetch that may run to have run");
        }
        QPointer<ImageReceiver> receiver = ImageReceiver::receive(
            &data, &context, [&](const NamedImage& image) { delivered = image.size(); });
        if (hold) {
            ASSERT_TRUE(waitUntil([] { return NetworkImageGetter::transfersRunning() == 0; },
                                  "every fetch that may run to have run"));
            held->letGo();
        }
        ASSERT_TRUE(waitUntil(
            [&] {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return receiver.isNull();
            },
            "the drop to end"));
    }
    const qint64 peak = processmemory::statusKilobytes("VmHWM:");
    std::printf("fetched decodes: before %lld peak %lld delivered %dx%d boxes %lld\n", before, peak, delivered.width(),
                delivered.height(), qint64(prompt.asked().size()));
}

// Six progressive photographs of 56 megapixels: each decode holds its picture
// (4 bytes a pixel) and libjpeg's coefficients (3 bytes a pixel for its
// subsampled colours) until it ends. Decoded as they came they took 2 GB; held
// to the budget (what one decode may hold, each counted at 8 bytes a pixel at
// least) the decodes in flight hold at most 160 megapixels at 7 bytes
// (1.1 GB), beside the best picture kept and the replies' bodies.
TEST(FetchedDecodeMemory, ADropOfSixLargePicturesIsDecodedWithinTheBudget)
{
    const largepictures::Picture picture = largepictures::fetchedPhotograph();
    const QString path = largepictures::file(picture);
    ASSERT_FALSE(path.isEmpty());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray body = file.readAll();
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    constexpr int kPictures = 6;
    QStringList urls;
    for (int i = 0; i < kPictures; ++i) {
        const QString route = QStringLiteral("/photo%1.jpg").arg(i);
        server.route(route.toLatin1(), LocalHttpServer::Reply::ok("image/jpeg", body));
        urls << server.url(route).toString();
    }
    const DropResult dropped = dropInAChild(urls, false);
    EXPECT_EQ(dropped.delivered, picture.size);
    EXPECT_EQ(dropped.boxes, 0);
    const qint64 grownKb = dropped.grownKb;
    const qint64 pixels = qint64(picture.size.width()) * picture.size.height();
    qint64 boundKb = (kMaxPicturePixels * 7 + pixels * 4 + kPictures * body.size()) / 1024 + 64 * 1024;
    if (processmemory::kUnderSanitizer) boundKb += boundKb / 8;  // the sanitizer's shadow of it
    std::printf("a drop of %d pictures of %lld pixels: grown %lld kB at the peak, bound %lld kB\n", kPictures, pixels,
                grownKb, boundKb);
    EXPECT_LT(grownKb, boundKb);
}

// A drop of 32 addresses of a large picture whose decodes have to wait: each
// fetch keeps its turn until its picture is decoded, so no more bodies are
// fetched than fetches may run at once (4), and the drop holds at most their
// bodies, the others waiting their turn unfetched. Fetched while the decodes
// waited, the 32 bodies of a 63 MB picture took 3 GB; here the pictures are
// small and their bodies 8 MB, held as long as the decodes wait.
TEST(FetchedDecodeMemory, BodiesWaitingForTheirDecodesAreNoMoreThanTheFetchesThatRun)
{
    QImage small(64, 48, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray body;
    {
        QBuffer buffer(&body);
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(small.save(&buffer, "JPEG"));
    }
    // Segments an application keeps for itself, which a decoder passes over.
    const QByteArray padding = QByteArray("\xff\xef\xff\xff", 4) + QByteArray(0xfffd, 'p');
    QByteArray segments;
    while (segments.size() < (8 << 20)) segments += padding;
    body.insert(2, segments);
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    QStringList urls;
    for (int i = 0; i < ImageReceiver::kMaxFetches; ++i) {
        const QString route = QStringLiteral("/padded%1.jpg").arg(i);
        server.route(route.toLatin1(), LocalHttpServer::Reply::ok("image/jpeg", body));
        urls << server.url(route).toString();
    }
    const DropResult dropped = dropInAChild(urls, true);
    EXPECT_EQ(dropped.delivered, small.size());
    EXPECT_EQ(dropped.boxes, 0);
    EXPECT_EQ(server.requests().size(), urls.size());
    // The bodies of the fetches that may run, and a margin for the rest.
    const qint64 boundKb = NetworkImageGetter::limits().maxRunning * body.size() / 1024 + 32 * 1024;
    std::printf("a drop of %d addresses of %lld bytes whose decodes wait: grown %lld kB at the peak, bound %lld kB\n",
                int(urls.size()), qint64(body.size()), dropped.grownKb, boundKb);
    EXPECT_LT(dropped.grownKb, boundKb);
}
