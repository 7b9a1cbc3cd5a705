#include "EngineSceneForTests.h"
#include "ShapeHostForTests.h"
#include "engine/ZorvecEngine.h"
#include "shapes/Rectangle.h"

#include <gtest/gtest.h>
#include <vector>

// A patch on a photograph that is not square: its outline, read from the
// engine and taken into the shape at divisor 2, lies where the patch is.
TEST(PatchOutline, LiesWhereThePatchIsOnAPictureThatIsNotSquare)
{
    const int width = 120, height = 40;  // working pixels
    std::vector<unsigned char> pixels(size_t(width) * height * 4, 128);
    ZvLibrary* library = ZvInit();
    ASSERT_NE(library, nullptr);
    ZvSession* session = ZvBeginSession(library, width, height, width * 4, ZvRgba8, pixels.data());
    ASSERT_NE(session, nullptr);

    // the patch: working pixels x 80..99, y 10..19, as a mask over its rectangle
    const int px = 80, py = 10, pw = 20, ph = 10;
    std::vector<unsigned char> mask(size_t(pw) * ph, 1);
    const ZvRegion region{px, py, pw, ph, pw, 0, mask.data()};
    ZvSession* patch = ZvBeginSubSession(session, &region, 0);
    ASSERT_NE(patch, nullptr);
    // read in working coordinates: the shape scales them itself
    const QList<QPolygonF> lines = zv::edgePolylines(patch, 1);
    ASSERT_FALSE(lines.isEmpty());

    ShapeHostForTests host({2 * width, 2 * height}, 2);
    Rectangle shape(false, 2 * px, 2 * py);
    shape.dragOutTo(2 * (px + pw), 2 * (py + ph));
    shape.setOutlines(lines);
    const QRectF outline = shape.outlinesBoundingRect();
    const QRectF patchInImage(2 * px, 2 * py, 2 * pw, 2 * ph);
    // within a working pixel of the patch's rectangle, in image coordinates
    EXPECT_NEAR(outline.left(), patchInImage.left(), 2.0);
    EXPECT_NEAR(outline.top(), patchInImage.top(), 2.0);
    EXPECT_NEAR(outline.right(), patchInImage.right(), 2.0);
    EXPECT_NEAR(outline.bottom(), patchInImage.bottom(), 2.0);

    EXPECT_TRUE(zv::edgePolylines(nullptr, 2).isEmpty());
    ZvEndSession(patch);
    ZvEndSession(session);
    ZvFinish(library);
}
