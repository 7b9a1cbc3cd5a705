// The large pictures the tests of a photograph's paths are given: each
// format's file holds the picture (its size, and its colours where the
// format keeps them), as Qt's readers see it.

#include "testing/LargePictures.h"

#include <QImage>
#include <QImageReader>
#include <gtest/gtest.h>

using largepictures::Format;

TEST(LargePictures, EachFormatHoldsThePicture)
{
    const QSize size(1203, 797);
    for (const Format format :
         {Format::BaselineJpeg, Format::ProgressiveJpeg, Format::Png, Format::Tiff, Format::Gif, Format::Ico}) {
        SCOPED_TRACE(largepictures::name(format));
        QString why;
        const QString path = largepictures::file(format, size, &why);
        ASSERT_FALSE(path.isEmpty()) << why.toStdString();
        EXPECT_EQ(largepictures::file(format, size), path) << "made again";
        QImageReader reader(path);
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), size);
        // JPEG changes colours a little; the others keep them.
        const int tolerance = format == Format::BaselineJpeg || format == Format::ProgressiveJpeg ? 24 : 0;
        for (const QPoint p : {QPoint(0, 0), QPoint(600, 400), QPoint(1202, 796), QPoint(220, 150), QPoint(70, 720)}) {
            const QRgb want = largepictures::pixel(p.x(), p.y(), size), got = image.pixel(p);
            EXPECT_NEAR(qRed(got), qRed(want), tolerance) << p.x() << "," << p.y();
            EXPECT_NEAR(qGreen(got), qGreen(want), tolerance) << p.x() << "," << p.y();
            EXPECT_NEAR(qBlue(got), qBlue(want), tolerance) << p.x() << "," << p.y();
        }
    }
}
