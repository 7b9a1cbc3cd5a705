// Photographs as phones store them: on their side, with an EXIF orientation
// that says how they were held. Each of the eight orientations arrives
// upright, as Qt's own reader turns it when asked to, on every way a picture
// comes in (the command line, "Add Cut-out...", a local drop, a fetched
// address, another program's image data, the backdrop); and Edit Cutout
// brings back the upright photograph the cut-out was made from, not turned a
// second time.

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
        const qsizetype boxes = prompt.asked().size();
        bringIn(Way::LocalDrop, files[orientation - 1]);
        ASSERT_FALSE(arrivedPhoto(boxes).isNull());
        stroke(QRect(0, 0, 8, 8), 4);
        ASSERT_TRUE(waitIdle(thread()));
        const QList<QGraphicsItem*> before = cutoutItems();
        window->createCutoutItemDone();
        ASSERT_TRUE(waitForWindow([this] { return !window->isFinishPending(); }, "the finish"));
        ASSERT_TRUE(waitIdle(thread()));
        CutoutItem* item = nullptr;
        for (QGraphicsItem* made : cutoutItems())
            if (!before.contains(made)) item = dynamic_cast<CutoutItem*>(made);
        ASSERT_TRUE(item && item->savedState());
        window->editCutoutItem(item->savedState());
        ASSERT_TRUE(waitIdle(thread()));
        ASSERT_NE(model()->photo(), nullptr);
        expectUpright(model()->photo()->fullImage(), expected[orientation - 1]);
    }
    ASSERT_NO_FATAL_FAILURE(backToStart());
    EXPECT_EQ(prompt.unexpected(), 0);
}
