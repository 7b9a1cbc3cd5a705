// Pictures whose decoder would make far more than the 160 megapixels a
// picture may have, though their header says otherwise: a 35-byte GIF whose
// screen is 16000 x 16000, an icon whose directory says 16 x 16 and an Apple
// icon that says nothing, both holding a PNG of 17000 x 17000. On every way a
// picture comes in (the command line, "Add Cut-out...", a local drop, a
// fetched address, the backdrop) each is refused with its box, the log says
// why, and the process's memory hardly grows (decoded, each took over a
// gigabyte).

#include "LocalHttpServer.h"
#include "WaysIn.h"
#include "import/BackgroundDecode.h"
#include "log/Log.h"
#include "testing/OversizedPictures.h"
#include "testing/ProcessMemory.h"

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <optional>

using namespace mwtest;

namespace {

QString logText()
{
    QFile file(logFileBaseName() + QStringLiteral(".txt"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class OversizedPictures : public MainWindowTest {
protected:
    // Brings the file in that way, the box that refuses it answered (the
    // open dialog's answer first, then the box's).
    void bringIn(WayIn way, const QString& file, const QUrl& address)
    {
        if (asksForTheFile(way)) prompt.answerFile(file);
        prompt.answerButton(QMessageBox::Ok);
        const bool taken = bringPictureIn(window, prefetch, way, {file, address});
        EXPECT_EQ(taken, way != WayIn::Backdrop) << "the drop was refused, or the backdrop taken";
    }

    Logger log;  // the run's log, which says why a picture was refused
    QTemporaryDir dir;
    std::optional<PhotographPrefetch> prefetch;
};

}  // namespace

TEST_F(OversizedPictures, AreRefusedOnEveryWayInWithTheMemoryHardlyGrown)
{
    if (!processmemory::resetPeak()) GTEST_SKIP() << "the peak memory cannot be measured here (/proc/self/clear_refs)";
    const QByteArray huge = oversized::zeroPng(17000, 17000);
    struct Picture {
        const char* name;
        QByteArray bytes;
        const char* type;
        const char* size;
    };
    const Picture pictures[] = {
        {"screen.gif", oversized::gifWithScreen(16000, 16000), "image/gif", "16000 x 16000"},
        {"held.ico", oversized::iconHolding(huge), "image/x-icon", "17000 x 17000"},
        {"held.icns", oversized::appleIconHolding(huge), "image/icns", "17000 x 17000"},
    };
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    for (const Picture& picture : pictures) {
        const QString file = dir.filePath(QLatin1String(picture.name));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(picture.bytes) == picture.bytes.size());
        out.close();
        const QByteArray route = "/" + QByteArray(picture.name);
        server.route(route, LocalHttpServer::Reply::ok(picture.type, picture.bytes));
        for (const WayIn way :
             {WayIn::AddCutout, WayIn::CommandLine, WayIn::LocalDrop, WayIn::WebAddress, WayIn::Backdrop}) {
            SCOPED_TRACE(std::string(picture.name) + ", " + wayInName(way));
            ASSERT_TRUE(waitForWindow([] { return BackgroundDecode::running() == 0; }, "earlier decodes to end"));
            model()->closeImage();
            prefetch.reset();
            const qsizetype asked = prompt.asked().size();
            const qsizetype logged = logText().count(QLatin1String(picture.size));
            const qint64 before = processmemory::statusKilobytes("VmRSS:");
            ASSERT_TRUE(processmemory::resetPeak());
            bringIn(way, file, server.url(QString::fromLatin1(route)));
            // The box, and why it was refused in the box or the log.
            ASSERT_TRUE(waitForWindow(
                [&] {
                    const auto& all = prompt.asked();
                    return std::any_of(all.begin() + asked, all.end(),
                                       [](const auto& a) { return a.icon == QMessageBox::Warning; });
                },
                "the box that refuses the picture"));
            ASSERT_TRUE(waitForWindow([] { return BackgroundDecode::running() == 0; }, "the decode to end"));
            const qint64 grownKb = processmemory::statusKilobytes("VmHWM:") - before;
            const bool boxSaysWhy = prompt.asked().constLast().text.contains(QLatin1String(picture.size));
            EXPECT_TRUE(boxSaysWhy || logText().count(QLatin1String(picture.size)) > logged)
                << "neither the box nor the log says why: " << prompt.asked().constLast().text.toStdString();
            EXPECT_EQ(model()->photo(), nullptr);
            EXPECT_LT(grownKb, 64 * 1024);
            std::printf("%s, %s: refused, the memory grown by %lld kB at its peak\n", picture.name, wayInName(way),
                        grownKb);
        }
    }
    EXPECT_EQ(prompt.unexpected(), 0);
}
