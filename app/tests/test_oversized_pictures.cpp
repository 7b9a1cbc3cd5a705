// Pictures whose decoder would make far more than the 160 megapixels a
// picture may have, though their header says otherwise: a 35-byte GIF whose
// screen is 16000 x 16000, an icon whose directory says 16 x 16 and an Apple
// icon that says nothing, both holding a PNG of 17000 x 17000, and an MNG
// animation whose frame (which Qt's reader does not tell) is 30000 x 10000.
// And pictures within the cap whose decoder would take gigabytes besides
// them: progressive JPEGs of 12500 x 12500 of three and four components, a
// few hundred bytes each, whose coefficients libjpeg keeps for the whole
// picture. On every way a picture comes in (the command line, "Add
// Cut-out...", a local drop, a fetched address, another program's image
// data, the backdrop) each is refused with its box, the log says why, and the
// process's memory hardly grows (decoded, each took over a gigabyte): but
// for the one of three components from a file (the command line, "Add
// Cut-out..."), which is read at a quarter of its size, 39 MB of pixels with
// its 939 MB of coefficients, within what one decode may take; it opens, the
// memory grown by no more than that.

#include "LocalHttpServer.h"
#include "WaysIn.h"
#include "import/DecodingWork.h"
#include "jobs/BackgroundJob.h"
#include "log/Log.h"
#include "testing/HostilePictures.h"
#include "testing/OversizedPictures.h"
#include "testing/ProcessMemory.h"

#include <QFile>

using namespace mwtest;

namespace {

class OversizedPictures : public WaysInTest {
protected:
    Logger log;  // the run's log, which says why a picture was refused
};

}  // namespace

TEST_F(OversizedPictures, AreRefusedWhereverTheyPassTheBoundWithTheMemoryHardlyGrown)
{
    if (!processmemory::resetPeak()) GTEST_SKIP() << "the peak memory cannot be measured here (/proc/self/clear_refs)";
    const QByteArray huge = oversized::zeroPng(17000, 17000);
    struct Picture {
        const char* name;
        QByteArray bytes;
        const char* type;                // as the server and a drop of its bytes name it
        const char* size;                // what the log or the box says of it
        bool fitsReadFromAFile = false;  // read reduced from a file, it is within the bound
    };
    const Picture pictures[] = {
        {"screen.gif", oversized::gifWithScreen(16000, 16000), "image/gif", "16000 x 16000"},
        {"held.ico", oversized::iconHolding(huge), "image/vnd.microsoft.icon", "17000 x 17000"},
        {"held.icns", oversized::appleIconHolding(huge), "image/x-icns", "17000 x 17000"},
        {"frame.mng", oversized::mngWithFrame(30000, 10000), "image/x-mng", "30000 x 10000"},
        {"inks.jpg", hostile::emptyProgressiveJpeg(12500, 12500, 4), "image/jpeg", "1251 MB besides its pixels"},
        {"colours.jpg", hostile::emptyProgressiveJpeg(12500, 12500, 3), "image/jpeg", "939 MB besides its pixels",
         true},
    };
    // What one decode may take, and what the sanitizer adds to it.
    qint64 boundKb = kMaxDecodingBytes / 1024 + 64 * 1024;
    if (processmemory::kUnderSanitizer) boundKb += boundKb / 8 + 256 * 1024;
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    for (const Picture& picture : pictures) {
        const QString file = write(QLatin1String(picture.name), picture.bytes);
        const QByteArray route = "/" + QByteArray(picture.name);
        server.route(route, LocalHttpServer::Reply::ok(picture.type, picture.bytes));
        for (const Way way : kEveryWay) {
            SCOPED_TRACE(std::string(picture.name) + ", " + wayName(way));
            ASSERT_TRUE(waitForWindow([] { return BackgroundJob::running() == 0; }, "earlier decodes to end"));
            model()->closeImage();
            prefetch.reset();
            const qsizetype asked = prompt.asked().size();
            const qsizetype logged = logText().count(QLatin1String(picture.size));
            const qint64 before = processmemory::statusKilobytes("VmRSS:");
            ASSERT_TRUE(processmemory::resetPeak());
            if (picture.fitsReadFromAFile && (way == Way::CommandLine || way == Way::AddCutout)) {
                bringIn(way, file);
                ASSERT_TRUE(
                    waitForWindow([&] { return model()->photo() || prompt.asked().size() > asked; }, "the photograph"));
                ASSERT_NE(model()->photo(), nullptr) << "refused: " << prompt.asked().constLast().text.toStdString();
                ASSERT_TRUE(waitIdle(thread()));
                const qint64 grownKb = processmemory::statusKilobytes("VmHWM:") - before;
                EXPECT_LT(grownKb, boundKb);
                std::printf("%s, %s: opened, the memory grown by %lld kB at its peak\n", picture.name, wayName(way),
                            grownKb);
                ASSERT_NO_FATAL_FAILURE(backToStart());
                continue;
            }
            const QImage taken = bringIn(way, file, server.url(QString::fromLatin1(route)), QLatin1String(picture.type),
                                         QMessageBox::Ok);
            ASSERT_TRUE(taken.isNull()) << "taken as the backdrop rather than refused";
            // The box, and why it was refused in the box or the log; a picture
            // opened instead ends the wait too.
            ASSERT_TRUE(waitForWindow(
                [&] {
                    const auto& all = prompt.asked();
                    return model()->photo() || std::any_of(all.begin() + asked, all.end(), [](const auto& a) {
                               return a.icon == QMessageBox::Warning;
                           });
                },
                "the box that refuses the picture"));
            ASSERT_EQ(model()->photo(), nullptr) << "opened rather than refused";
            ASSERT_TRUE(waitForWindow([] { return BackgroundJob::running() == 0; }, "the decode to end"));
            const qint64 grownKb = processmemory::statusKilobytes("VmHWM:") - before;
            const bool boxSaysWhy = prompt.asked().constLast().text.contains(QLatin1String(picture.size));
            EXPECT_TRUE(boxSaysWhy || logText().count(QLatin1String(picture.size)) > logged)
                << "neither the box nor the log says why: " << prompt.asked().constLast().text.toStdString();
            EXPECT_LT(grownKb, 64 * 1024);
            std::printf("%s, %s: refused, the memory grown by %lld kB at its peak\n", picture.name, wayName(way),
                        grownKb);
        }
    }
    EXPECT_EQ(prompt.unexpected(), 0);
}
