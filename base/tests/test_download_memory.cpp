// What a drop of web addresses costs in memory when their server never ends
// its reply: the child process drops the addresses, the server here streams
// chunks without end (or one chunk, or a length, that claims a petabyte), and
// the child's peak memory during the drop is read from /proc.

#include "LocalHttpServer.h"
#include "import/ImageReceiver.h"
#include "import/NetworkImageGetter.h"
#include "log/Log.h"
#include "testing/ProcessMemory.h"
#include "testing/ScriptedPrompt.h"
#include "testing/WaitUntil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMimeData>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct ChildResult {
    qint64 beforeKb = -1;
    qint64 peakKb = -1;
    int refused = -1;
    int boxes = -1;
};

// Drops the addresses and waits until the drop is over; the number of boxes
// it showed.
qsizetype dropAndWait(const QList<QUrl>& urls)
{
    ScriptedPrompt prompt;
    QMimeData data;
    data.setUrls(urls);
    data.setText(urls.first().toString());  // as a browser's drag of links carries it
    QObject context;
    QPointer<ImageReceiver> receiver = ImageReceiver::receive(&data, &context, [](const NamedImage&) {});
    EXPECT_EQ(receiver->fetchCount(), urls.size());
    EXPECT_TRUE(waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return receiver.isNull();
        },
        kHangGuardMs));
    return prompt.asked().size();
}

}  // namespace

// Run only by the test below, in a process of its own: fetches a small
// picture first (what the network costs once, whatever is fetched), then
// drops the addresses named in the environment and reports its memory before
// that drop and at its peak, and how many replies were refused as too large.
TEST(DownloadMemoryChild, DISABLED_DropsTheAddresses)
{
    Logger log;
    NetworkImageGetter::Limits limits = NetworkImageGetter::limits();
    limits.maxBytes = qEnvironmentVariable("TESSALY_TEST_FETCH_CAP").toLongLong();
    ASSERT_GT(limits.maxBytes, 0);
    NetworkImageGetter::setLimits(limits);
    const QStringList addresses = qEnvironmentVariable("TESSALY_TEST_DROP_URLS").split('\n', Qt::SkipEmptyParts);
    ASSERT_FALSE(addresses.isEmpty());
    QList<QUrl> urls;
    for (const QString& a : addresses) urls << QUrl(a);
    EXPECT_EQ(dropAndWait({QUrl(qEnvironmentVariable("TESSALY_TEST_FIRST_URL"))}), 0);
    // The peak is counted from here: what the process held at its start (or
    // at any moment before the drop) is not the drop's.
    {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        ASSERT_TRUE(clear.open(QIODevice::WriteOnly) && clear.write("5") == 1) << "cannot reset the peak";
    }
    const qint64 before = processmemory::statusKilobytes("VmRSS:");
    const qsizetype boxes = dropAndWait(urls);
    const qint64 peak = processmemory::statusKilobytes("VmHWM:");
    QFile logFile(logFileBaseName() + QStringLiteral(".txt"));
    ASSERT_TRUE(logFile.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(logFile.readAll());
    printf("download memory: before %lld peak %lld refused %lld boxes %lld\n", before, peak,
           qint64(text.count(QStringLiteral("bytes refused"))), qint64(boxes));
    printf("%s\n", qPrintable(text));  // the log, for a look when the parent fails
}

// An endless chunked picture is refused at the size cap, and what the process
// holds meanwhile stays near what the cap allows: one fetch takes little more
// than the cap, and a drop of many such addresses no more than a cap for each
// fetch that may run at once, the whole process under 400 MB. A length that
// declares more than the cap is refused before any of the body is held.
TEST(DownloadMemory, EndlessRepliesAreCutOffWithoutBufferingAhead)
{
    QByteArray body("\x89PNG\r\n\x1a\n", 8);
    body.append(QByteArray(64 * 1024 - body.size(), '\x5a'));
    QByteArray smallPng;
    {
        QImage small(8, 8, QImage::Format_RGB32);
        small.fill(Qt::red);
        QBuffer buffer(&smallPng);
        buffer.open(QIODevice::WriteOnly);
        small.save(&buffer, "PNG");
    }
    // The program's own cap; under the address sanitizer, where every byte
    // costs many times its time, a quarter of it: the bounds are in caps.
    const qint64 cap = NetworkImageGetter::limits().maxBytes / (processmemory::kUnderSanitizer ? 4 : 1);
    const qint64 capKb = cap / 1024;
    // What one running fetch may hold besides its body: the transfer's
    // buffers and the fetch's own records (and, under the address sanitizer,
    // its shadow of the body). A cap that acts a tenth late goes past it.
    const qint64 marginKb = 4 * 1024 + (processmemory::kUnderSanitizer ? capKb / 4 : 0);
    // What a fetch refused before its body may cost: its transfer's buffers
    // and records (under the address sanitizer, with their shadows and the
    // sanitizer's own records), nothing of the size it declared.
    const qint64 refusedKb = (processmemory::kUnderSanitizer ? 8 : 4) * 1024;
    const qint64 kStopKb = 1024 * 1024;

    struct Case {
        const char* name;
        LocalHttpServer::Reply reply;
        int fetches;
        bool refusedBeforeBody;
    };
    const Case cases[] = {
        {"endless chunks", LocalHttpServer::Reply::endlessChunks("image/png", body), 1, false},
        {"endless chunks, many addresses", LocalHttpServer::Reply::endlessChunks("image/png", body),
         ImageReceiver::kMaxFetches, false},
        {"one chunk claiming a petabyte", LocalHttpServer::Reply::hugeChunk("image/png", 1000000000000000), 1, false},
        {"a length of a petabyte", LocalHttpServer::Reply::hugeLength("image/png", 1000000000000000), 1, true},
        {"a length of a petabyte, many addresses", LocalHttpServer::Reply::hugeLength("image/png", 1000000000000000),
         ImageReceiver::kMaxFetches, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server of its own: it takes a bounded number of connections.
        LocalHttpServer server;
        ASSERT_TRUE(server.listening());
        server.route("/small.png", LocalHttpServer::Reply::ok("image/png", smallPng));
        const int fetches = c.fetches;
        QStringList urls;
        for (int i = 0; i < fetches; ++i) {
            const QByteArray path = "/endless/" + QByteArray::number(i) + ".png";
            server.route(path, c.reply);
            urls << server.url(QString::fromLatin1(path)).toString();
        }
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TESSALY_TEST_DROP_URLS", urls.join('\n'));
        environment.insert("TESSALY_TEST_FIRST_URL", server.url("/small.png").toString());
        environment.insert("TESSALY_TEST_FETCH_CAP", QString::number(cap));
        // The address sanitizer holds freed memory back to catch its later
        // use; what it holds is not the program's.
        const QString asan = environment.value("ASAN_OPTIONS");
        environment.insert("ASAN_OPTIONS", (asan.isEmpty() ? "" : asan + ":") + "quarantine_size_mb=0");
        child.setProcessEnvironment(environment);
        child.start(
            QCoreApplication::applicationFilePath(),
            {"--gtest_also_run_disabled_tests", "--gtest_filter=DownloadMemoryChild.DISABLED_DropsTheAddresses"});
        // The server answers from this event loop while the child runs. A
        // child that grows far past every bound is stopped before it takes
        // the machine's memory. Its memory is read only while it runs: once
        // it has ended and been reaped, its number may belong to another
        // process.
        const QString pid = QString::number(child.processId());
        qint64 seenKb = 0;
        QByteArray heldWhenStopped;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (child.state() == QProcess::NotRunning) return true;
                seenKb = std::max(seenKb, processmemory::statusKilobytes("VmRSS:", pid));
                if (seenKb > kStopKb && heldWhenStopped.isEmpty()) {
                    heldWhenStopped = readAll(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
                    child.kill();
                }
                return false;
            },
            600000));
        ASSERT_LE(seenKb, kStopKb) << "the child was stopped at " << seenKb << " kB, holding\n"
                                   << heldWhenStopped.toStdString();
        const QString output = QString::fromUtf8(child.readAllStandardOutput());
        ASSERT_EQ(child.exitCode(), 0) << output.toStdString() << child.readAllStandardError().toStdString();
        const QRegularExpressionMatch m =
            QRegularExpression("download memory: before (\\d+) peak (\\d+) refused (\\d+) boxes (\\d+)").match(output);
        ASSERT_TRUE(m.hasMatch()) << output.toStdString();
        ChildResult r{m.captured(1).toLongLong(), m.captured(2).toLongLong(), m.captured(3).toInt(),
                      m.captured(4).toInt()};
        EXPECT_EQ(r.refused, fetches) << output.toStdString();
        EXPECT_EQ(r.boxes, 1);
        // The drop's growth: one cap and a margin for each fetch that may
        // run at once (for a reply refused before its body, a few megabytes
        // whatever the number of fetches); and for many addresses, the whole
        // process too.
        const qint64 grownKb = r.peakKb - r.beforeKb;
        const int atOnce = std::min(fetches, NetworkImageGetter::limits().maxRunning);
        std::printf("%s: grown %lld kB, peak %lld kB\n", c.name, grownKb, r.peakKb);
        EXPECT_LT(grownKb, c.refusedBeforeBody ? refusedKb : atOnce * (capKb + marginKb))
            << "peak " << r.peakKb << " kB";
        if (fetches > 1 && !processmemory::kUnderSanitizer) {
            EXPECT_LT(r.peakKb, 400 * 1024) << "grown " << grownKb << " kB";
        }
    }
}
