// What a drop of several large pictures on the web costs in memory: their
// decodes are bounded together, at most one largest picture's pixels
// (160 megapixels) in flight, so that six progressive photographs of 56
// megapixels decode two at a time. The child process drops the addresses,
// the server here answers, and the child's peak memory during the drop is
// read from /proc.

#include "LocalHttpServer.h"
#include "import/BoundedImageReading.h"
#include "import/ImageReceiver.h"
#include "testing/LargePictures.h"
#include "testing/ProcessMemory.h"
#include "testing/ScriptedPrompt.h"
#include "testing/WaitUntil.h"

#include <QCoreApplication>
#include <QFile>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cstdio>

// Run only by the test below, in a process of its own: drops the addresses
// named in the environment and reports its memory before the drop and at its
// peak, and the size of the picture delivered.
TEST(FetchedDecodeMemoryChild, DISABLED_DropsTheAddresses)
{
    QList<QUrl> urls;
    for (const QString& a : qEnvironmentVariable("TESSALY_TEST_DROP_URLS").split('\n', Qt::SkipEmptyParts))
        urls << QUrl(a);
    ASSERT_FALSE(urls.isEmpty());
    ScriptedPrompt prompt;
    QMimeData data;
    data.setUrls(urls);
    QObject context;
    QSize delivered;
    ASSERT_TRUE(processmemory::resetPeak()) << "cannot reset the peak";
    const qint64 before = processmemory::statusKilobytes("VmRSS:");
    {
        QPointer<ImageReceiver> receiver = ImageReceiver::receive(
            &data, &context, [&](const NamedImage& image) { delivered = image.size(); });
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
// to the budget the decodes in flight hold at most the budget's pixels at 7
// bytes (1.1 GB), beside the best picture kept and the replies' bodies.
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
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TESSALY_TEST_DROP_URLS", urls.join('\n'));
    // The address sanitizer holds freed memory back to catch its later use;
    // what it holds is not the program's.
    const QString asan = environment.value("ASAN_OPTIONS");
    environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "quarantine_size_mb=0");
    child.setProcessEnvironment(environment);
    child.start(
        QCoreApplication::applicationFilePath(),
        {"--gtest_also_run_disabled_tests", "--gtest_filter=FetchedDecodeMemoryChild.DISABLED_DropsTheAddresses"});
    // The server answers from this event loop while the child runs.
    ASSERT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, "the dropping child to end"));
    const QString output = QString::fromUtf8(child.readAllStandardOutput());
    ASSERT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
    const QRegularExpressionMatch m =
        QRegularExpression("fetched decodes: before (\\d+) peak (\\d+) delivered (\\d+)x(\\d+) boxes (\\d+)")
            .match(output);
    ASSERT_TRUE(m.hasMatch()) << output.toStdString();
    EXPECT_EQ(QSize(m.captured(3).toInt(), m.captured(4).toInt()), picture.size);
    EXPECT_EQ(m.captured(5).toInt(), 0);
    const qint64 grownKb = m.captured(2).toLongLong() - m.captured(1).toLongLong();
    const qint64 pixels = qint64(picture.size.width()) * picture.size.height();
    qint64 boundKb = (kMaxPicturePixels * 7 + pixels * 4 + kPictures * body.size()) / 1024 + 64 * 1024;
    if (processmemory::kUnderSanitizer) boundKb += boundKb / 8;  // the sanitizer's shadow of it
    std::printf("a drop of %d pictures of %lld pixels: grown %lld kB at the peak, bound %lld kB\n", kPictures, pixels,
                grownKb, boundKb);
    EXPECT_LT(grownKb, boundKb);
}
