// Photographs as phones store them: on their side, with an EXIF orientation
// that says how they were held. Each of the eight orientations arrives
// upright, as Qt's own reader turns it when asked to, on every way a picture
// comes in (the command line, "Add Cut-out...", a local drop, a fetched
// address, another program's image data, the backdrop); and Edit Cutout
// brings back the upright photograph the cut-out was made from, not turned a
// second time. So do the first of two EXIF blocks that disagree, and the
// orientation of a TIFF, a PNG and a WebP; a thumbnail's orientation turns
// nothing.

#include "ExifFixtures.h"
#include "LocalHttpServer.h"
#include "WaysIn.h"
#include "flow/SavedCutoutState.h"
#include "import/JpegInfo.h"

#include <QBuffer>
#include <QImageReader>

using namespace mwtest;

namespace {

// The picture as Qt's reader makes it, turned by its orientation.
QImage turnedByQt(const QByteArray& jpeg)
{
    QBuffer buffer;
    buffer.setData(jpeg);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "jpeg");
    reader.setAutoTransform(true);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

class UprightPictures : public WaysInTest {
protected:
    void SetUp() override
    {
        WaysInTest::SetUp();
        setJpegDiagnosticsEcho(false);
    }
    void TearDown() override
    {
        setJpegDiagnosticsEcho(true);
        WaysInTest::TearDown();
    }

    // The photograph that came in, once it has; null when a box came instead.
    QImage arrivedPhoto(qsizetype boxesBefore)
    {
        const bool came = waitForWindow([&] { return model()->photo() || prompt.asked().size() > boxesBefore; },
                                        "the photograph or a box");
        if (!came || !model()->photo() || !waitIdle(thread())) return QImage();
        return model()->photo()->fullImage();
    }

    // The file dropped, a cut-out made of it and finished, and Edit Cutout
    // chosen for it: the photograph it brings back; null when any step failed.
    QImage broughtBackByEditCutout(const QString& file)
    {
        const qsizetype boxes = prompt.asked().size();
        bringIn(Way::LocalDrop, file);
        EXPECT_FALSE(arrivedPhoto(boxes).isNull());
        stroke(QRect(0, 0, 8, 8), 4);
        if (!waitIdle(thread())) return QImage();
        const QList<QGraphicsItem*> before = cutoutItems();
        window->createCutoutItemDone();
        if (!waitForWindow([this] { return !window->isFinishPending(); }, "the finish") || !waitIdle(thread()))
            return QImage();
        CutoutItem* item = nullptr;
        for (QGraphicsItem* made : cutoutItems())
            if (!before.contains(made)) item = dynamic_cast<CutoutItem*>(made);
        EXPECT_TRUE(item && item->savedState());
        if (!item || !item->savedState()) return QImage();
        window->editCutoutItem(item->savedState());
        if (!waitIdle(thread()) || !model()->photo()) return QImage();
        return model()->photo()->fullImage();
    }
};

void expectUpright(const QImage& arrived, const QImage& expected)
{
    ASSERT_FALSE(arrived.isNull());
    EXPECT_EQ(arrived.size(), expected.size()) << arrived.width() << " x " << arrived.height() << " arrived, "
                                               << expected.width() << " x " << expected.height() << " upright";
    EXPECT_TRUE(arrived.convertToFormat(QImage::Format_RGB32) == expected) << "the pixels differ";
}

}  // namespace

TEST_F(UprightPictures, EveryOrientationArrivesUprightOnEveryWayIn)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    QList<QString> files;
    QList<QImage> expected;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        // Both byte orders of the EXIF block, in turn.
        const QByteArray jpeg = fixtures::jpegWithOrientation(orientation, orientation % 2 == 0);
        files << write(QStringLiteral("o%1.jpg").arg(orientation), jpeg);
        expected << turnedByQt(jpeg);
        const QByteArray route = "/o" + QByteArray::number(orientation) + ".jpg";
        server.route(route, LocalHttpServer::Reply::ok("image/jpeg", jpeg));
        for (const Way way : kEveryWay) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", " << wayName(way));
            ASSERT_NO_FATAL_FAILURE(backToStart());
            const qsizetype boxes = prompt.asked().size();
            const QImage backdrop = bringIn(way, files.last(), server.url(QString::fromLatin1(route)), "image/jpeg");
            expectUpright(way == Way::Backdrop ? backdrop : arrivedPhoto(boxes), expected.last());
        }
    }

    // A finished cut-out keeps its upright photograph, and Edit Cutout reads
    // it back as it was kept.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(testing::Message() << "orientation " << orientation << ", Edit Cutout");
        ASSERT_NO_FATAL_FAILURE(backToStart());
        expectUpright(broughtBackByEditCutout(files[orientation - 1]), expected[orientation - 1]);
    }
    ASSERT_NO_FATAL_FAILURE(backToStart());
    EXPECT_EQ(prompt.unexpected(), 0);
}

// A JPEG with two EXIF blocks that disagree is turned by the first (6 then
// 1 turned, 1 then 6 not, as Qt's reader takes them), one whose only
// orientation is its thumbnail's (IFD1) is not turned, and a TIFF (its
// orientation tag), a PNG (its eXIf chunk) and a WebP (its EXIF chunk), each
// stored on its side (6), arrive upright on every way a picture comes in;
// Edit Cutout brings back the photograph as it arrived.
TEST_F(UprightPictures, TheFirstExifBlockAndEveryFormatsOrientationHoldOnEveryWayIn)
{
    LocalHttpServer server;
    ASSERT_TRUE(server.listening());
    const QByteArray turnedTiff = fixtures::tiffWithOrientation(6);
    QBuffer tiffBuffer;
    tiffBuffer.setData(turnedTiff);
    tiffBuffer.open(QIODevice::ReadOnly);
    QImageReader tiffReader(&tiffBuffer, "tiff");
    tiffReader.setAutoTransform(true);
    // The quarters stored on their side, as Qt turns the TIFF itself.
    const QImage upright = tiffReader.read().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(upright.size(), QSize(32, 64));
    const QByteArray sixThenOne = fixtures::jpegWithExifBlocks({6, 1});
    const QByteArray oneThenSix = fixtures::jpegWithExifBlocks({1, 6});
    struct Picture {
        const char* name;
        QByteArray bytes;
        const char* type;
        QImage expected;
    };
    const Picture pictures[] = {
        {"first6.jpg", sixThenOne, "image/jpeg", turnedByQt(fixtures::jpegWithExifBlocks({6}))},
        {"first1.jpg", oneThenSix, "image/jpeg", turnedByQt(fixtures::jpegWithExifBlocks({1}))},
        {"thumbnail6.jpg",
         fixtures::withSection(fixtures::jpegBytes(fixtures::quarters()),
                               fixtures::exifSection(fixtures::mainAndThumbnailTiff(0, 6, false))),
         "image/jpeg", turnedByQt(fixtures::jpegWithExifBlocks({0}))},
        {"six.tif", turnedTiff, "image/tiff", upright},
        {"six.png", fixtures::pngWithExif(fixtures::orientationTiff(6, true)), "image/png", upright},
        {"six.webp", fixtures::webpWithExif(fixtures::orientationTiff(6, false)), "image/webp", upright},
    };
    ASSERT_EQ(pictures[0].expected.size(), QSize(32, 64));
    ASSERT_EQ(pictures[1].expected.size(), QSize(64, 32));
    ASSERT_EQ(pictures[2].expected.size(), QSize(64, 32));
    for (const Picture& picture : pictures) {
        const QString file = write(QLatin1String(picture.name), picture.bytes);
        const QByteArray route = "/" + QByteArray(picture.name);
        server.route(route, LocalHttpServer::Reply::ok(picture.type, picture.bytes));
        for (const Way way : kEveryWay) {
            SCOPED_TRACE(testing::Message() << picture.name << ", " << wayName(way));
            ASSERT_NO_FATAL_FAILURE(backToStart());
            const qsizetype boxes = prompt.asked().size();
            const QImage backdrop = bringIn(way, file, server.url(QString::fromLatin1(route)),
                                            QLatin1String(picture.type));
            expectUpright(way == Way::Backdrop ? backdrop : arrivedPhoto(boxes), picture.expected);
        }
        SCOPED_TRACE(testing::Message() << picture.name << ", Edit Cutout");
        ASSERT_NO_FATAL_FAILURE(backToStart());
        expectUpright(broughtBackByEditCutout(file), picture.expected);
    }
    ASSERT_NO_FATAL_FAILURE(backToStart());
    EXPECT_EQ(prompt.unexpected(), 0);
}
