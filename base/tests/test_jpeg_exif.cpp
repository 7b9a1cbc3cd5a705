#include "ExifFixtures.h"
#include "import/BoundedImageReading.h"
#include "import/ExifOrientation.h"
#include "import/JpegInfo.h"

#include <QBuffer>
#include <QColorSpace>
#include <QFile>
#include <QImageReader>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <sys/stat.h>

using namespace fixtures;

namespace {

class JpegFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setJpegDiagnosticsEcho(false); }
    static void TearDownTestSuite() { setJpegDiagnosticsEcho(true); }

    QString write(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }

    QTemporaryDir m_dir;
};

QImage readAsIs(const QString& path, bool autoTransform)
{
    QImageReader reader(path);
    reader.setAutoTransform(autoTransform);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

// The picture as the reader every picture from outside passes reads it.
QImage readBounded(const QByteArray& bytes, QString* why = nullptr, QSize* fullSize = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readImageBounded(&buffer, QByteArray(), why, 0, {}, 0, fullSize);
}

QImage readByQt(const QByteArray& bytes, bool autoTransform)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(autoTransform);
    return reader.read().convertToFormat(QImage::Format_RGB32);
}

JpegInfo infoOf(const QByteArray& bytes, bool* ok = nullptr)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    JpegInfo info;
    const bool read = readJpegInfo(buffer, info);
    if (ok) *ok = read;
    return info;
}

}  // namespace

// Every orientation, in both byte orders, turns the picture exactly as Qt's
// own reader does when it applies the orientation itself.
TEST_F(JpegFiles, EveryOrientationMatchesQtsAutomaticTransformation)
{
    for (bool motorola : {false, true}) {
        for (int orientation = 1; orientation <= 8; ++orientation) {
            SCOPED_TRACE(testing::Message() << "orientation " << orientation << (motorola ? " MM" : " II"));
            const QString path = write(QString("o%1%2.jpg").arg(orientation).arg(motorola),
                                       jpegWithOrientation(orientation, motorola));
            const QImage expected = readAsIs(path, true);
            QImage ours = readAsIs(path, false);
            ASSERT_FALSE(ours.isNull());
            applyExifOrientation(ours, path);
            EXPECT_EQ(ours.size(), expected.size());
            EXPECT_TRUE(ours.convertToFormat(QImage::Format_RGB32) == expected);
            EXPECT_EQ(exifOrientationMatrix(path).isIdentity(), orientation == 1);

            JpegInfo info;
            ASSERT_TRUE(loadJpegInfo(path, info));
            EXPECT_EQ(info.orientation, orientation);
            EXPECT_EQ(info.width, 64);
            EXPECT_EQ(info.height, 32);
            EXPECT_EQ(info.components, 3);
            EXPECT_TRUE(info.diagnostics.isEmpty()) << info.diagnostics.join('|').toStdString();
        }
    }
}

TEST_F(JpegFiles, OrientationSixTurnsAQuarterClockwiseAndLeavesNoTraceForTheNextFile)
{
    const QString turned = write("six.jpg", jpegWithOrientation(6, false));
    const QString plainJpeg = write("plain.jpg", jpegBytes(quarters()));
    QImage image = readAsIs(turned, false);
    applyExifOrientation(image, turned);
    EXPECT_EQ(image.size(), QSize(32, 64));
    // The black mark of the top left corner ends at the top right.
    // What was the bottom left (blue) is now the top left.
    EXPECT_LT(qGray(image.pixel(30, 1)), 40);
    EXPECT_GT(qBlue(image.pixel(1, 1)), 200);
    EXPECT_LT(qRed(image.pixel(1, 1)), 60);

    EXPECT_TRUE(exifOrientationMatrix(plainJpeg).isIdentity());
    JpegInfo info;
    EXPECT_TRUE(loadJpegInfo(plainJpeg, info));
    EXPECT_EQ(info.orientation, 0);
}

// The whole EXIF block is walked: make, model, dates and the linked
// directories, without a warning for a well-formed block.
TEST_F(JpegFiles, ARichBlockIsReadWithoutWarnings)
{
    for (bool motorola : {false, true}) {
        const JpegInfo info = infoOf(withSection(jpegBytes(quarters()), exifSection(richTiff(8, motorola))));
        EXPECT_EQ(info.orientation, 8);
        EXPECT_EQ(info.cameraMake, "Canon");
        EXPECT_EQ(info.cameraModel, "Test Camera Model");
        EXPECT_EQ(info.dateTimes.size(), 3);
        EXPECT_TRUE(info.diagnostics.isEmpty()) << info.diagnostics.join('|').toStdString();
    }
}

TEST_F(JpegFiles, OrientationInOtherNumberFormats)
{
    struct Case {
        const char* name;
        unsigned format;
        QByteArray (*value)(bool);
        int expected;
    };
    const Case cases[] = {
        // clang-format off
        {"long", 4, [](bool m) { ByteWriter w{m, {}}; w.u32(3); return w.bytes; }, 3},
        {"byte", 1, [](bool) { return QByteArray(1, char(5)); }, 5},
        {"rational 13/2", 5, [](bool m) { ByteWriter w{m, {}}; w.u32(13); w.u32(2); return w.bytes; }, 6},
        {"rational over zero", 5, [](bool m) { ByteWriter w{m, {}}; w.u32(6); w.u32(0); return w.bytes; }, 0},
        {"signed -1", 8, [](bool m) { ByteWriter w{m, {}}; w.u16(0xFFFF); return w.bytes; }, 0},
        {"huge double", 12, [](bool m) { ByteWriter w{m, {}}; w.u32(0x7FEFFFFF); w.u32(0xFFFFFFFF); return w.bytes; }, 0},
        {"not a number", 11, [](bool m) { ByteWriter w{m, {}}; w.u32(0x7FC00000); return w.bytes; }, 0},
        {"float 7", 11, [](bool m) { ByteWriter w{m, {}}; w.u32(0x40E00000); return w.bytes; }, 7},
        {"string", 2, [](bool) { return QByteArray("6\0", 2); }, 0},
        // clang-format on
    };
    for (bool motorola : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            TiffBuilder t(motorola);
            const int d = t.addDirectory();
            t.entry(d, 0x0112, c.format, 1, c.value(motorola));
            const JpegInfo info = infoOf(withSection(jpegBytes(quarters()), exifSection(t.build())));
            EXPECT_EQ(info.orientation, c.expected);
        }
    }
}

// Damaged files: the read fails, or the EXIF block is given up, and in every
// case the picture keeps the identity orientation and the process lives on.
TEST_F(JpegFiles, MalformedFilesGiveTheIdentity)
{
    const QByteArray good = jpegWithOrientation(6, false);
    const qsizetype exifAt = good.indexOf("Exif") - 4;  // the APP1 marker
    const qsizetype scanAt = good.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(exifAt, 0);
    ASSERT_GT(scanAt, exifAt);

    // The TIFF part of the good file starts ten bytes after the APP1 marker.
    auto patchTiff = [&](qsizetype at, const QByteArray& bytes) {
        QByteArray b = good;
        b.replace(exifAt + 10 + at, bytes.size(), bytes);
        return b;
    };
    auto u32le = [](quint32 v) {
        QByteArray b(4, 0);
        ByteWriter::put32(b, 0, v, false);
        return b;
    };
    auto u16le = [](unsigned v) {
        QByteArray b(2, 0);
        ByteWriter::put16(b, 0, v, false);
        return b;
    };
    const qsizetype tiffSize = orientationTiff(6, false).size();

    struct Case {
        const char* name;
        QByteArray bytes;
        bool readSucceeds;
        const char* diagnostic;  // a message the reader must give, or null
    };
    QList<Case> cases = {
        {"empty file", {}, false, nullptr},
        {"PNG signature", QByteArray("\x89PNG\r\n\x1a\n", 8) + good.mid(8), false, nullptr},
        {"cut after the start marker", good.left(2), false, "Premature end of file?"},
        {"cut in a marker's length", good.left(5), false, "Premature end of file?"},
        {"cut inside the EXIF section", good.left(exifAt + 20), false, "Premature end of file?"},
        {"cut inside a table", good.left(scanAt - 10), false, "Premature end of file?"},
        {"cut in the scan header", good.left(scanAt + 6), false, "Premature end of file?"},
        {"seven padding bytes", good.left(exifAt) + QByteArray(6, '\xFF') + good.mid(exifAt), false,
         "too many padding bytes"},
        {"length below two", good.left(exifAt + 2) + QByteArray("\x00\x01", 2) + good.mid(exifAt + 4), false,
         "invalid marker"},
        {"end of image before the scan", good.left(exifAt) + QByteArray("\xFF\xD9\x00\x02", 4) + good.mid(exifAt),
         false, "No image in jpeg!"},
        {"first directory past the end", patchTiff(4, u32le(0xFFFFFFF0u)), true, "Illegally sized directory"},
        {"first directory at the very end", patchTiff(4, u32le(quint32(tiffSize))), true, "Illegally sized directory"},
        {"first directory one byte before the end", patchTiff(4, u32le(quint32(tiffSize - 1))), true,
         "Illegally sized directory"},
        {"entry count past the end", patchTiff(8, u16le(0xFFFF)), true, "Illegally sized directory"},
        {"bad byte order", patchTiff(0, "XX"), true, "Invalid Exif alignment marker."},
        {"not 42", patchTiff(2, u16le(43)), true, "Invalid Exif start (1)"},
        // clang-format off
        {"bad Exif header", [&] { QByteArray b = good; b[exifAt + 4 + 4] = 'X'; return b; }(), true, "Incorrect Exif header"},
        // clang-format on
        {"number format 13", patchTiff(12, u16le(13)), true, "Illegal number format 13 for tag 0112"},
        {"too many components", patchTiff(14, u32le(0x10001)), true, "Illegal number of components 65537 for tag 0112"},
        // Two rationals (16 bytes) at an offset whose sum with the size wraps round 32 bits.
        {"value offset overflowing with its size", patchTiff(12, u16le(5) + u32le(2) + u32le(0xFFFFFFF8u)), true,
         "Illegal value pointer for tag 0112"},
        {"orientation nine", patchTiff(18, u16le(9)), true, "Undefined rotation value 9"},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = write("bad.jpg", c.bytes);
        EXPECT_TRUE(exifOrientationMatrix(path).isIdentity());
        JpegInfo info;
        EXPECT_EQ(loadJpegInfo(path, info), c.readSucceeds);
        EXPECT_EQ(info.orientation, 0);
        if (!c.readSucceeds) {
            EXPECT_TRUE(info.sections.isEmpty());
            EXPECT_TRUE(info.diagnostics.last().startsWith("Not JPEG: "));
        }
        if (c.diagnostic) {
            EXPECT_TRUE(info.diagnostics.contains(c.diagnostic)) << info.diagnostics.join('|').toStdString();
        }
    }
    EXPECT_TRUE(exifOrientationMatrix(m_dir.filePath("missing.jpg")).isIdentity());
    EXPECT_TRUE(exifOrientationMatrix(m_dir.path()).isIdentity());
    const QString pipe = m_dir.filePath("pipe.jpg");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    EXPECT_TRUE(exifOrientationMatrix(pipe).isIdentity());
}

// Directories that link to themselves or fan out cannot make the walk endless.
// A photograph of another format has no orientation to read and is no error:
// the reader says nothing. A file that starts as a JPEG and breaks still
// says so on the standard error stream.
TEST_F(JpegFiles, APictureOfAnotherFormatPrintsNothing)
{
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    const QString png = m_dir.filePath("photo.png");
    ASSERT_TRUE(picture.save(png, "PNG"));
    const QString broken = write("broken.jpg", QByteArray("\xFF\xD8\xFF", 3));

    setJpegDiagnosticsEcho(true);
    struct Case {
        QString path;
        bool printed;
    } cases[] = {{png, false}, {broken, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        JpegInfo info;
        testing::internal::CaptureStderr();
        const bool read = loadJpegInfo(c.path, info);
        const QTransform m = exifOrientationMatrix(c.path);
        const std::string printed = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(read);
        EXPECT_TRUE(m.isIdentity());
        EXPECT_TRUE(info.diagnostics.last().startsWith("Not JPEG: "));
        if (c.printed)
            EXPECT_NE(printed.find("Not JPEG: " + c.path.toStdString()), std::string::npos) << printed;
        else
            EXPECT_EQ(printed, "");
    }
    setJpegDiagnosticsEcho(false);
}

TEST_F(JpegFiles, CircularAndNestedDirectoriesEnd)
{
    for (bool motorola : {false, true}) {
        TiffBuilder t(motorola);
        const int a = t.addDirectory(), b = t.addDirectory();
        for (int i = 0; i < 300; ++i) t.linkEntry(a, 0x8769, b);
        for (int i = 0; i < 300; ++i) t.linkEntry(b, 0x8769, a);
        t.shortEntry(a, 0x0112, 3);
        t.next(a, b);
        t.next(b, a);
        const JpegInfo info = infoOf(withSection(jpegBytes(quarters()), exifSection(t.build())));
        EXPECT_EQ(info.orientation, 3);
        EXPECT_FALSE(info.diagnostics.isEmpty());

        // A chain deeper than five directories stops at the fifth.
        TiffBuilder deep(motorola);
        int previous = deep.addDirectory();
        for (int i = 0; i < 8; ++i) {
            const int d = deep.addDirectory();
            deep.linkEntry(previous, 0x8769, d);
            previous = d;
        }
        deep.shortEntry(previous, 0x0112, 6);
        const JpegInfo deepInfo = infoOf(withSection(jpegBytes(quarters()), exifSection(deep.build())));
        EXPECT_EQ(deepInfo.orientation, 0);
        EXPECT_TRUE(deepInfo.diagnostics.contains("Maximum directory nesting exceeded (corrupt exif header)"));
    }
}

TEST_F(JpegFiles, ThirdOrientationTagIsRefusedAndTheFirstCounts)
{
    TiffBuilder t(false);
    const int d = t.addDirectory();
    t.shortEntry(d, 0x0112, 8);
    t.shortEntry(d, 0x0112, 6);
    t.shortEntry(d, 0x0112, 3);
    const JpegInfo info = infoOf(withSection(jpegBytes(quarters()), exifSection(t.build())));
    EXPECT_EQ(info.orientation, 8);
    EXPECT_TRUE(info.diagnostics.contains("More than two orientation tags!"));
}

// Only the main picture's directory (IFD0) says how the picture is stored:
// the thumbnail's (IFD1, linked after it) and the Exif and interoperability
// directories speak of something else, and a tag without a value is none (nor
// does it count among the tags). A JPEG, a PNG and a WebP with the same block
// come in as the EXIF tools show them.
TEST_F(JpegFiles, OnlyTheMainPicturesOrientationTurnsThePicture)
{
    const auto shortValue = [](bool motorola, unsigned value) {
        ByteWriter w{motorola, {}};
        w.u16(value);
        return w.bytes;
    };
    // IFD0 with the make only, linked on to the Exif directory, and that to
    // the interoperability directory; the orientation in the one named.
    const auto inSubDirectory = [](bool motorola, bool interop) {
        TiffBuilder t(motorola);
        const int ifd0 = t.addDirectory(), exif = t.addDirectory(), interoperability = t.addDirectory();
        t.stringEntry(ifd0, 0x010F, "Camera");
        t.linkEntry(ifd0, 0x8769, exif);
        t.linkEntry(exif, 0xA005, interoperability);
        t.stringEntry(interoperability, 0x0001, "R98");
        t.shortEntry(interop ? interoperability : exif, 0x0112, 6);
        return t.build();
    };
    struct Case {
        const char* name;
        std::function<QByteArray(bool)> tiff;
        int orientation;
        const char* diagnostic;  // a message the reader must give, or null
    };
    const Case cases[] = {
        {"only the thumbnail's", [](bool m) { return mainAndThumbnailTiff(0, 6, m); }, 0, nullptr},
        {"the picture's and a different thumbnail's", [](bool m) { return mainAndThumbnailTiff(3, 6, m); }, 3, nullptr},
        {"only the Exif directory's", [&](bool m) { return inSubDirectory(m, false); }, 0, nullptr},
        {"only the interoperability directory's", [&](bool m) { return inSubDirectory(m, true); }, 0, nullptr},
        {"no component",
         [&](bool m) {
             TiffBuilder t(m);
             t.entry(t.addDirectory(), 0x0112, 3, 0, shortValue(m, 6));
             return t.build();
         },
         0, "Orientation tag without a value"},
        {"no component, then two",
         [&](bool m) {
             TiffBuilder t(m);
             const int d = t.addDirectory();
             t.entry(d, 0x0112, 3, 0, shortValue(m, 6));
             t.shortEntry(d, 0x0112, 8);
             t.shortEntry(d, 0x0112, 5);
             return t.build();
         },
         8, nullptr},
    };
    const QImage stored = quarters();
    for (const Case& c : cases) {
        // As Qt's readers turn the picture by that orientation alone.
        const QImage uprightJpeg = readByQt(jpegWithExifBlocks({c.orientation}), true);
        const QImage uprightLossless = readByQt(tiffWithOrientation(std::max(1, c.orientation), stored), true);
        for (bool motorola : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (motorola ? ", MM" : ", II"));
            const QByteArray tiff = c.tiff(motorola);
            const QByteArray jpeg = withSection(jpegBytes(stored), exifSection(tiff));
            const JpegInfo info = infoOf(jpeg);
            EXPECT_EQ(info.orientation, c.orientation);
            EXPECT_FALSE(info.diagnostics.contains("More than two orientation tags!"));
            if (c.diagnostic) {
                EXPECT_TRUE(info.diagnostics.contains(c.diagnostic)) << info.diagnostics.join('|').toStdString();
            }
            struct Format {
                const char* name;
                QByteArray bytes;
                QImage expected;
            };
            const Format formats[] = {
                {"JPEG", jpeg, uprightJpeg},
                {"PNG", pngWithExif(tiff, stored), uprightLossless},
                {"WebP", webpWithExif(tiff, stored), uprightLossless},
            };
            for (const Format& f : formats) {
                SCOPED_TRACE(f.name);
                QString why;
                const QImage read = readBounded(f.bytes, &why);
                ASSERT_FALSE(read.isNull()) << why.toStdString();
                EXPECT_TRUE(read.convertToFormat(QImage::Format_RGB32) == f.expected)
                    << "read at " << read.width() << " x " << read.height() << ", " << f.expected.width() << " x "
                    << f.expected.height() << " as the EXIF tools show it";
            }
        }
    }
}

// A fixed-seed mutation run over whole files and over EXIF blocks alone: the
// reader must answer every one without touching a byte outside its buffers
// (the sanitizer build reports any such read) and with an orientation in 0..8.
TEST_F(JpegFiles, MutatedFilesNeverHurtTheReader)
{
    std::mt19937 random(20241214u);
    const QList<QByteArray> seeds = {
        jpegWithOrientation(6, false),
        jpegWithOrientation(5, true),
        withSection(jpegBytes(quarters(24, 16)), exifSection(richTiff(7, false))),
        withSection(jpegBytes(quarters(24, 16)), exifSection(richTiff(2, true))),
    };
    const quint32 interesting[] = {0,    1,     2,      7,       8,          9,           0x7F,        0x80,
                                   0xFF, 0x100, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};

    auto mutate = [&](QByteArray b, qsizetype from) {
        const int edits = 1 + int(random() % 8);
        for (int e = 0; e < edits && b.size() > from; ++e) {
            const qsizetype at = from + qsizetype(random() % quint32(b.size() - from));
            switch (random() % 6) {
            case 0: b[at] = char(random()); break;
            case 1: b[at] = char(uchar(b[at]) ^ (1u << (random() % 8))); break;
            case 2: b.truncate(at); break;
            case 3: b.insert(at, QByteArray(1 + int(random() % 8), char(random()))); break;
            case 4: b.remove(at, 1 + int(random() % 16)); break;
            case 5: {
                const quint32 v = interesting[random() % std::size(interesting)];
                for (int k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = char(v >> (8 * k));
                break;
            }
            }
        }
        return b;
    };

    int read = 0;
    for (int i = 0; i < 6000; ++i) {
        const QByteArray& seed = seeds[i % seeds.size()];
        const qsizetype exifAt = seed.indexOf("Exif");
        // Most mutations land in the EXIF block, where the offsets are.
        const QByteArray bytes = mutate(seed, (i % 4 == 0) ? 0 : exifAt);
        bool ok = false;
        const JpegInfo info = infoOf(bytes, &ok);
        read += ok;
        ASSERT_GE(info.orientation, 0);
        ASSERT_LE(info.orientation, 8);
        if (!ok) {
            ASSERT_EQ(info.orientation, 0);
        }
    }
    EXPECT_GT(read, 0);

    for (int i = 0; i < 6000; ++i) {
        const QByteArray tiff = (i % 2) ? richTiff(1 + i % 8, i % 4 < 2) : orientationTiff(1 + i % 8, i % 4 < 2);
        QByteArray block = exifSection(tiff).mid(2);
        block = mutate(block, 8);
        // Exactly the block's bytes, so that any read past it is seen.
        std::vector<uchar> exact(block.begin(), block.end());
        JpegInfo info;
        readExifBlock(exact.data(), qsizetype(exact.size()), info);
        ASSERT_GE(info.orientation, 0);
        ASSERT_LE(info.orientation, 8);
    }
}

// Of two EXIF blocks that disagree, the first is the picture's: 6 then 1 is
// turned, 1 then 6 is not, a first block without an orientation leaves the
// picture as stored whatever a second says. Only a block that is EXIF
// counts: an XMP block before it, or one that only begins like EXIF, does
// not. The reader every picture passes turns the picture by it, as Qt's
// reader turns a picture with that one block alone.
TEST_F(JpegFiles, TheFirstExifBlockDecides)
{
    QByteArray almostExif = exifSection(orientationTiff(3, false));
    almostExif[4 + 4] = 'X';  // "ExifX\0" where "Exif\0\0" belongs
    struct Case {
        const char* name;
        QByteArray bytes;
        int orientation;
    };
    const QByteArray plain = jpegBytes(quarters());
    const Case cases[] = {
        {"6 then 1", jpegWithExifBlocks({6, 1}), 6},
        {"1 then 6", jpegWithExifBlocks({1, 6}), 1},
        {"none then 6", jpegWithExifBlocks({0, 6}), 0},
        {"8, 1 then 6", jpegWithExifBlocks({8, 1, 6}), 8},
        {"XMP then 6", withSection(plain, xmpSection() + exifSection(orientationTiff(6, false))), 6},
        {"XMP, 1 then 6",
         withSection(plain,
                     xmpSection() + exifSection(orientationTiff(1, true)) + exifSection(orientationTiff(6, true))),
         1},
        {"almost EXIF then 6", withSection(plain, almostExif + exifSection(orientationTiff(6, false))), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(infoOf(c.bytes).orientation, c.orientation);
        QString why;
        const QImage read = readBounded(c.bytes, &why);
        ASSERT_FALSE(read.isNull()) << why.toStdString();
        const QImage expected = readByQt(jpegWithExifBlocks({c.orientation}), true);
        EXPECT_TRUE(read.convertToFormat(QImage::Format_RGB32) == expected)
            << "not turned by the first EXIF block: read at " << read.width() << " x " << read.height() << ", "
            << expected.width() << " x " << expected.height() << " upright";
    }
}

// Formats other than JPEG that carry an orientation come upright through the
// reader every picture passes, in each of the eight: a TIFF by its
// orientation tag, which Qt's reader reports, a PNG by its eXIf chunk and a
// lossless WebP by its EXIF chunk, which Qt's readers leave unread (with an
// "Exif\0\0" before the block, as some writers put it, too). Each is turned
// as Qt's reader turns the TIFF itself, with its colour space, and the size
// it has undecoded is the upright one. A damaged block, or one cut short,
// leaves the picture as it is stored.
TEST_F(JpegFiles, EveryFormatThatCarriesAnOrientationComesUpright)
{
    const QImage stored = quarters();
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const bool motorola = orientation % 2 == 0;
        const QByteArray tiff = tiffWithOrientation(orientation, stored);
        const QImage expected = readByQt(tiff, true);
        ASSERT_EQ(expected.size(), orientation >= 5 ? stored.size().transposed() : stored.size());
        const QByteArray block = orientationTiff(orientation, motorola);
        struct Format {
            const char* name;
            QByteArray bytes;
        };
        const Format formats[] = {
            {"TIFF", tiff},
            {"PNG", pngWithExif(block, stored)},
            {"WebP", webpWithExif(block, stored)},
            {"PNG, Exif before the block", pngWithExif(QByteArray("Exif\0\0", 6) + block, stored)},
            {"WebP, Exif before the block", webpWithExif(QByteArray("Exif\0\0", 6) + block, stored)},
        };
        for (const Format& f : formats) {
            SCOPED_TRACE(testing::Message() << f.name << ", orientation " << orientation);
            QString why;
            QSize full;
            const QImage read = readBounded(f.bytes, &why, &full);
            ASSERT_FALSE(read.isNull()) << why.toStdString();
            EXPECT_TRUE(full == expected.size()) << "the size undecoded: " << full.width() << " x " << full.height();
            EXPECT_TRUE(read.convertToFormat(QImage::Format_RGB32) == expected)
                << "not upright: read at " << read.width() << " x " << read.height() << ", " << expected.width()
                << " x " << expected.height() << " upright";
        }
    }

    // A PNG's profile goes with its turned picture.
    QImage profiled = stored;
    profiled.setColorSpace(QColorSpace::DisplayP3);
    const QImage turned = readBounded(pngWithExif(orientationTiff(6, false), profiled));
    EXPECT_EQ(turned.colorSpace(), QColorSpace(QColorSpace::DisplayP3));

    // Damaged blocks: the picture as stored.
    const QByteArray six = orientationTiff(6, false);
    const QByteArray damaged[] = {
        pngWithExif(six.left(10)),
        pngWithExif(QByteArray("XX") + six.mid(2)),
        webpWithExif(six.left(12)),
    };
    for (const QByteArray& bytes : damaged) {
        QString why;
        const QImage read = readBounded(bytes, &why);
        ASSERT_FALSE(read.isNull()) << why.toStdString();
        EXPECT_TRUE(read.convertToFormat(QImage::Format_RGB32) == stored);
    }
    // An EXIF chunk that says it runs past the file's end: its decoder
    // refuses the file, and says so.
    QByteArray past = webpWithExif(six);
    past.replace(past.lastIndexOf("EXIF") + 4, 4, QByteArray("\xff\xff\xff\x7f", 4));
    QString why;
    EXPECT_TRUE(readBounded(past, &why).isNull());
    EXPECT_FALSE(why.isEmpty());
}
