// The photograph: size cap on loading, the working image, the fingerprint,
// the saved form, trimming, and a file that cannot be read.

#include "WorkspaceTestSupport.h"
#include "model/SnSourceImage.h"
#include "testing/ScriptedPrompt.h"
#include "testing/TestEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <utility>

namespace {

// CRC-16/X-25 written out bit by bit: reflected polynomial 0x8408, initial
// value 0xFFFF, final complement.
quint16 crcX25(const unsigned char* data, int length)
{
    // The lowest bit goes first: each byte is folded into the low end, and the polynomial is
    // applied whenever a 1 is shifted out. Complementing promotes the value to int, so the result
    // is cut back to 16 bits.
    quint16 crc = 0xFFFF;
    for (int i = 0; i < length; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? quint16((crc >> 1) ^ 0x8408) : quint16(crc >> 1);
    }
    return quint16(~crc);
}

// Opaque pixels that vary along both axes, so that swapped rows or columns show up in a
// comparison. qRgba() keeps the low eight bits of each channel, so larger values wrap round.
QImage patterned(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgba(x * 7 + y, x * 3, 255 - x, 255));
    return image;
}

}  // namespace

TEST(SourceImage, ALoadedPhotographIsCappedAt1280OnItsLongerSide)
{
    QTemporaryDir dir;
    // The longer side becomes 1280 and the other follows in proportion: 4000 x 3000 shrinks by
    // 0.32 to 1280 x 960. A picture whose longer side is exactly 1280 is left alone.
    const struct {
        QSize file;
        QSize held;
    } cases[] = {{{4000, 3000}, {1280, 960}},
                 {{1000, 1280}, {1000, 1280}},
                 {{3000, 4000}, {960, 1280}},
                 {{2000, 2000}, {1280, 1280}}};
    for (const auto& c : cases) {
        const QString name = dir.filePath(QStringLiteral("p%1x%2.png").arg(c.file.width()).arg(c.file.height()));
        // The file is written without an alpha channel, yet the photograph must hold ARGB32.
        QImage file(c.file, QImage::Format_RGB32);
        file.fill(QColor(10, 200, 30));
        ASSERT_TRUE(file.save(name));
        SnSourceImage photo(name);
        ASSERT_TRUE(photo.isValid());
        EXPECT_EQ(photo.fullImage().size(), c.held) << c.file.width() << "x" << c.file.height();
        EXPECT_EQ(photo.fullImage().format(), QImage::Format_ARGB32);
        EXPECT_EQ(photo.fileName(), name);
    }
}

TEST(SourceImage, AnImageHandedOverKeepsItsSize)
{
    // The cap belongs to loading from a file; pixels passed in directly stay at 2000 x 1500,
    // though both sides exceed 1280.
    SnSourceImage photo(wstest::twoColourPhoto(2000, 1500), QStringLiteral("dropped"));
    EXPECT_TRUE(photo.isValid());
    EXPECT_EQ(photo.fullImage().size(), QSize(2000, 1500));
}

TEST(SourceImage, TheWorkingImageIsRoundedUpAndScaledByTheEngine)
{
    // Both sides are divided and rounded up, so a partly filled last column or row is kept: 1279 /
    // 4 = 319.75 gives 320, 957 / 4 = 239.25 gives 240, and 161 / 2 = 80.5 gives 81.
    const struct {
        QSize full;
        int divisor;
        QSize working;
    } cases[] = {{{1280, 960}, 4, {320, 240}},
                 {{1279, 957}, 4, {320, 240}},
                 {{1280, 960}, 1, {1280, 960}},
                 {{161, 121}, 2, {81, 61}},
                 {{1000, 1000}, 8, {125, 125}}};
    for (const auto& c : cases) {
        QImage full(c.full, QImage::Format_ARGB32);
        full.fill(QColor(200, 100, 50));
        SnSourceImage photo(full, QStringLiteral("x"));
        photo.makeWorkingImage(c.divisor);
        EXPECT_EQ(photo.working().size(), c.working) << c.full.width() << "/" << c.divisor;
        EXPECT_EQ(photo.workingView().width, c.working.width());
        EXPECT_EQ(photo.workingView().height, c.working.height());
        // Averaging a single colour must give back that colour exactly, whatever the divisor.
        EXPECT_EQ(photo.working().pixel(c.working.width() / 2, c.working.height() / 2), qRgba(200, 100, 50, 255));
    }
}

TEST(SourceImage, TheFingerprintIsTheChecksumOfTheFirstRowStartWithTheSize)
{
    static const unsigned char check[] = "123456789";
    // 0x906E is the published check value of this CRC for these nine digits. It proves the helper
    // before the helper is used to judge the class; the length 9 leaves out the terminating zero.
    ASSERT_EQ(crcX25(check, 9), 0x906E);

    const QImage fixture = patterned(16, 4);
    SnSourceImage photo(fixture, QStringLiteral("fixture"));
    // The checksum covers as many bytes as the picture has pixels in a row: 16 bytes, which are
    // the first four pixels of row 0. Height 4 and width 16 are then mixed in by XOR.
    const quint16 expected = quint16(crcX25(fixture.constBits(), 16) ^ 4 ^ 16);
    EXPECT_EQ(photo.fingerprint(), expected);

    // Only the first width bytes count.
    QImage later = fixture;
    later.setPixel(5, 0, qRgba(1, 2, 3, 255));  // bytes 20..23 of the first row
    later.setPixel(3, 2, qRgba(9, 9, 9, 255));
    EXPECT_EQ(SnSourceImage(later, QStringLiteral("later")).fingerprint(), expected);
    QImage early = fixture;
    // Pixel 1 occupies bytes 4 to 7, inside the 16 that are summed, so this change must show.
    early.setPixel(1, 0, qRgba(1, 2, 3, 255));
    EXPECT_NE(SnSourceImage(early, QStringLiteral("early")).fingerprint(), expected);

    // With no photograph loaded the fingerprint is 0.
    EXPECT_EQ(SnSourceImage(QString()).fingerprint(), 0);
}

TEST(SourceImage, AFileThatCannotBeOpenedIsReportedAndLeftInvalid)
{
    ScriptedPrompt prompt;
    // The answer has to be queued before the photograph is constructed, because the constructor
    // itself raises the message box.
    prompt.answerButton(QMessageBox::Ok);
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("broken.jpg"));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture");
    file.close();

    SnSourceImage photo(name);
    EXPECT_FALSE(photo.isValid());
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().at(0).text, QStringLiteral("Sorry - could not open file ") + name);
    EXPECT_EQ(prompt.asked().at(0).title, QCoreApplication::applicationName());
    EXPECT_EQ(prompt.asked().at(0).icon, QMessageBox::Warning);
    EXPECT_EQ(prompt.unexpected(), 0);
    // Any waiting cursor set during loading must be taken back on the failing path as well; Qt
    // returns null once no override is left.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(SourceImage, TheSavedFormKeepsNameValidityAndPixels)
{
    SnSourceImage photo(patterned(40, 30), QStringLiteral("/pictures/a.png"));
    // Pixels come from the map and not from disk, so the name is kept as plain text and need not
    // lead to a file.
    const SnSourceImage restored(photo.toVariantMap());
    EXPECT_TRUE(restored.isValid());
    EXPECT_EQ(restored.fileName(), QStringLiteral("/pictures/a.png"));
    EXPECT_EQ(restored.fullImage(), photo.fullImage());
    EXPECT_EQ(restored.kind(), 0);
    EXPECT_EQ(restored.format(), 1);
    EXPECT_EQ(restored.fingerprint(), photo.fingerprint());
}

TEST(SourceImage, ACopyHasPixelsOfItsOwn)
{
    SnSourceImage photo(patterned(40, 30), QStringLiteral("a"));
    SnSourceImage copy(photo);
    EXPECT_EQ(copy.fullImage(), photo.fullImage());
    // Equal contents are not enough: QImage shares its buffer between copies, and the views write
    // to raw memory without QImage noticing. With a shared buffer, the write below would change
    // both photographs.
    EXPECT_NE(copy.fullView().data, photo.fullView().data);
    // The cast lets the byte wrap, so it changes even at its limit: 255 becomes 0.
    copy.fullView().data[0] = uchar(copy.fullView().data[0] + 1);
    EXPECT_NE(copy.fullImage(), photo.fullImage());
}

TEST(SourceImage, ADecodedPhotographIsTakenOverWithoutACopyAndKeepsItsPixels)
{
    // A picture without alpha (32-bit pixels on reading) and one with alpha:
    // both reach the source image as opaque or exact 32-bit pixels, and the
    // source image works on the very buffer decodeFile() returned.
    QTemporaryDir dir;
    QImage opaque(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < opaque.height(); ++y)
        for (int x = 0; x < opaque.width(); ++x) opaque.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
    const QImage translucent = patterned(64, 48).convertToFormat(QImage::Format_ARGB32);
    for (const QImage& file : {opaque, translucent}) {
        // The format number in the name keeps the second picture from overwriting the first.
        const QString name = dir.filePath(QStringLiteral("d%1.png").arg(int(file.format())));
        ASSERT_TRUE(file.save(name));
        QString why;
        QImage decoded = SnSourceImage::decodeFile(name, why);
        ASSERT_FALSE(decoded.isNull()) << why.toStdString();
        EXPECT_EQ(decoded.format(), QImage::Format_ARGB32);
        // PNG is lossless, so the pixels can be compared exactly; for the RGB32 picture the
        // conversion fills in alpha 255.
        EXPECT_EQ(decoded, file.convertToFormat(QImage::Format_ARGB32));
        // The address has to be taken before the image is moved away. constBits() is used because
        // bits() may detach and copy the pixels, which would spoil the comparison of addresses.
        const uchar* pixels = decoded.constBits();
        SnSourceImage photo(name, std::move(decoded), why);
        ASSERT_TRUE(photo.isValid());
        EXPECT_EQ(photo.fullImage().constBits(), pixels);
        EXPECT_EQ(photo.fullView().data, pixels);
        EXPECT_EQ(photo.fullImage(), file.convertToFormat(QImage::Format_ARGB32));
    }
}

TEST(SourceImage, TrimmingFindsTheOpaquePartOrNothing)
{
    QImage clear(50, 40, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    // A value that trimming would not produce, so it shows that the point is left untouched when
    // there is nothing to trim to.
    QPoint topLeft(-7, -7);
    EXPECT_TRUE(SnSourceImage(clear, QStringLiteral("c")).trimmedPixmap(topLeft).isNull());
    EXPECT_EQ(topLeft, QPoint(-7, -7));

    // Alpha 4 is nearly invisible but still counts. The part kept runs from (10, 5) to (30, 20)
    // with both ends included: 30 - 10 + 1 = 21 wide and 20 - 5 + 1 = 16 high.
    clear.setPixel(10, 5, qRgba(1, 2, 3, 4));
    clear.setPixel(30, 20, qRgba(1, 2, 3, 255));
    const QPixmap trimmed = SnSourceImage(clear, QStringLiteral("c")).trimmedPixmap(topLeft);
    EXPECT_EQ(topLeft, QPoint(10, 5));
    EXPECT_EQ(trimmed.size(), QSize(21, 16));
}

// A small file whose header claims a huge picture is refused before it is
// decoded, as a file that cannot be opened: 16000 x 16000 one-bit pixels
// compress to a few tens of kilobytes but would decode to a gigabyte.
TEST(SourceImage, APictureClaimingTooManyPixelsIsRefusedBeforeItIsDecoded)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("bomb.png"));
    {
        // At one bit per pixel this takes 16000 / 8 * 16000 = 32 million bytes, against 1024
        // million at four bytes per pixel. The inner block releases it before the photograph is
        // loaded.
        QImage bomb(16000, 16000, QImage::Format_Mono);
        bomb.fill(0);
        ASSERT_TRUE(bomb.save(name, "PNG"));
    }
    // Makes sure that the file itself is small, so that its size on disk cannot be the reason for
    // the refusal.
    ASSERT_LT(QFileInfo(name).size(), 1024 * 1024);
    ScriptedPrompt prompt;
    prompt.answerButton(QMessageBox::Ok);
    SnSourceImage photo(name);
    EXPECT_FALSE(photo.isValid());
    EXPECT_TRUE(photo.fullImage().isNull());
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().at(0).text, QStringLiteral("Sorry - could not open file ") + name);
}

// The parameter is the size of the cut-out, and the test below runs once for each size.
class SourceImageSizes : public ::testing::TestWithParam<QSize> {};

// A small cut-out, and one large enough to be premultiplied in bands on several threads.
INSTANTIATE_TEST_SUITE_P(SourceImage, SourceImageSizes, ::testing::Values(QSize(64, 48), QSize(1031, 1277)));

TEST_P(SourceImageSizes, ThePixmapShowsThePixelsPremultipliedAndIsRefreshedInPlace)
{
    // A cut-out with clear, half-clear and opaque pixels, as the engine writes them.
    QImage cutout(GetParam(), QImage::Format_ARGB32);
    // Alpha is (x * 5 + y * 3) % 256, which is 0 at (0, 0), 128 at (25, 1) and 255 at (51, 0), so
    // even the small size has all three kinds of pixel.
    for (int y = 0; y < cutout.height(); ++y)
        for (int x = 0; x < cutout.width(); ++x)
            cutout.setPixel(x, y, qRgba((x * 37 + y) % 256, (y * 11) % 256, (x * y) % 256, (x * 5 + y * 3) % 256));
    SnSourceImage image(cutout, QStringLiteral("cut-out"));
    // Compares what the pixmap shows with the expected picture, both premultiplied. A failed
    // ASSERT leaves only this lambda, and the test goes on after the call.
    const auto shownIs = [&](const QImage& expected) {
        const QImage shown = image.pixmap().toImage();
        ASSERT_EQ(shown.size(), expected.size());
        // Exactly Qt's own premultiplication.
        ASSERT_EQ(shown.convertToFormat(QImage::Format_ARGB32_Premultiplied),
                  expected.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    };
    shownIs(cutout);
    // The temporary image shares the pixmap's memory, so this address stays meaningful after the
    // temporary is gone. It is compared later and never read through.
    const uchar* shownBits = image.pixmap().toImage().constBits();

    // The engine writes new pixels through the image's view; the pixmap follows
    // once marked stale, in the memory it had, and again for an opaque picture.
    for (const int alpha : {128, 255}) {
        SCOPED_TRACE(alpha);
        const SnSourceImage::View& view = image.fullView();
        // Rows are found by the stride in bytes, not by width times four, and the offset is
        // computed as qsizetype so that it cannot overflow an int.
        for (int y = 0; y < view.height; ++y)
            for (int x = 0; x < view.width; ++x)
                reinterpret_cast<QRgb*>(view.data + qsizetype(y) * view.stride)[x] = qRgba(x * 3, 200, y * 5, alpha);
        // A deep copy, so that expected has pixels of its own and does not follow later writes
        // through the view.
        QImage expected = image.fullImage().copy();
        // Writing through the view gives no notice to the pixmap; until this call it may go on
        // showing the old pixels.
        image.markStale();
        shownIs(expected);
        EXPECT_EQ(image.pixmap().toImage().constBits(), shownBits) << "refreshed in place";
    }

    // A pixmap handed out keeps what it showed when the pixels change again.
    const QPixmap held = image.pixmap();
    // Copied deeply for the same reason: an image that shared the memory of held would change
    // along with it, and the last comparison could not fail.
    const QImage before = held.toImage().copy();
    reinterpret_cast<QRgb*>(image.fullView().data)[0] = qRgba(1, 2, 3, 4);
    image.markStale();
    shownIs(image.fullImage().copy());
    EXPECT_EQ(held.toImage(), before);
}
