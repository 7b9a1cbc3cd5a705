/*
 * Forwards the workspace's engine calls to the library and translates engine records to and from
 * Qt types. instance() picks the target, an installed engine or else the file's own realEngine, so
 * callers use one virtual interface either way. The forwarding methods add no checks and return
 * the library's result unchanged. Among the zv helpers, some copy values out of a session, while
 * statusImageView and the describe functions only point at existing pixel memory, whose owner must
 * outlive what they return.
 */
#include "engine/ZorvecEngine.h"

#include <QString>
#include <algorithm>
#include <cstdint>

namespace {
// The engine calls back into its host; the host's callback lives with the
// engine thread. Naming it here links the thread in with every program that
// reaches the engine through this door.
[[gnu::used]] const ZvProgressCallback hostCallback = &engineProgressCallback;

ZorvecEngine realEngine;
// Borrowed and not deleted here; null selects realEngine.
ZorvecEngine* installedEngine = nullptr;
}  // namespace

ZorvecEngine::~ZorvecEngine() = default;

ZorvecEngine& ZorvecEngine::instance()
{
    return installedEngine ? *installedEngine : realEngine;
}

// Takes effect at the next instance() call. Whoever installed an engine has to install another or
// null before destroying it, or instance() would return a dangling reference.
void ZorvecEngine::install(ZorvecEngine* engine)
{
    installedEngine = engine;
}

ZvLibrary* ZorvecEngine::init()
{
    return ZvInit();
}
ZvResult ZorvecEngine::finish(ZvLibrary* library)
{
    return ZvFinish(library);
}

ZvSession* ZorvecEngine::beginSession(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                                      unsigned char* pixels)
{
    return ZvBeginSession(library, width, height, stride, pixelFormat, pixels);
}

ZvResult ZorvecEngine::endSession(ZvSession* session)
{
    return ZvEndSession(session);
}

ZvSession* ZorvecEngine::beginSubSession(ZvSession* parent, const ZvRegion* region, int analyse)
{
    return ZvBeginSubSession(parent, region, analyse);
}

ZvResult ZorvecEngine::setEdgeParameters(ZvSession* session, float sensitivity, int edgeWidth, int options)
{
    return ZvSetEdgeParameters(session, sensitivity, edgeWidth, options);
}

ZvResult ZorvecEngine::analyseImage(ZvSession* session, ZvProgressCallback callback)
{
    return ZvAnalyseImage(session, callback);
}

ZvImage* ZorvecEngine::newStatusImage(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                                      const unsigned char* pixels)
{
    return ZvNewStatusImage(library, width, height, stride, pixelFormat, pixels);
}

ZvResult ZorvecEngine::deleteStatusImage(ZvImage* image)
{
    return ZvDeleteStatusImage(image);
}

ZvResult ZorvecEngine::setStatus(ZvImage* status, ZvSession* session, const ZvRegion* region)
{
    return ZvSetStatus(status, session, region);
}

ZvResult ZorvecEngine::select(ZvImage* status, int method, ZvSession* session, const ZvRegion* region, int mode,
                              unsigned char classMask, float level, ZvProgressCallback callback)
{
    return ZvSelect(status, method, session, region, mode, classMask, level, callback);
}

ZvResult ZorvecEngine::despeckleSelection(ZvImage* status, ZvSession* session, unsigned char amount)
{
    return ZvDespeckleSelection(status, session, amount);
}

ZvResult ZorvecEngine::autoComplex(ZvImage* status, ZvSession* session, float parameter, ZvProgressCallback callback)
{
    return ZvAutoComplex(status, session, parameter, callback);
}

ZvResult ZorvecEngine::syncSubSessionStatus(ZvImage* status, ZvSession* subSession)
{
    return ZvSyncSubSessionStatus(status, subSession);
}

ZvResult ZorvecEngine::commitSubSessionStatus(ZvImage* status, ZvSession* subSession)
{
    return ZvCommitSubSessionStatus(status, subSession);
}

ZvResult ZorvecEngine::beginUndoStep(ZvSession* session)
{
    return ZvBeginUndoStep(session);
}
ZvResult ZorvecEngine::undo(ZvSession* session)
{
    return ZvUndo(session);
}
ZvResult ZorvecEngine::redo(ZvSession* session)
{
    return ZvRedo(session);
}
// The number arrives through the count pointer; the return value is the engine's result code.
ZvResult ZorvecEngine::numAvailableUndo(ZvSession* session, int* count)
{
    return ZvNumAvailableUndo(session, count);
}
ZvResult ZorvecEngine::numAvailableRedo(ZvSession* session, int* count)
{
    return ZvNumAvailableRedo(session, count);
}
ZvResult ZorvecEngine::clearUndoRedo(ZvSession* session)
{
    return ZvClearUndoRedo(session);
}

// The output and source descriptions go by value, but their copies still point at the same pixels,
// so the caller's buffers must stay alive for the whole call.
ZvResult ZorvecEngine::generateMask(const int* rect, ZvSession* session, ZvImage output, ZvImage source,
                                    ZvImage* status, const ZvEdgeStroke* strokes, int strokeCount,
                                    float bandWidthFactor, float blendRatio, const ZvMaskRegion* regions,
                                    int regionCount)
{
    return ZvGenerateMask(rect, session, output, source, status, strokes, strokeCount, bandWidthFactor, blendRatio,
                          regions, regionCount);
}

ZvResult ZorvecEngine::scaleImage(ZvImage destination, ZvImage source)
{
    return ZvScaleImage(destination, source);
}

namespace zv {

bool hasSegmentation(const ZvSession* session)
{
    return session && session->segmentationPresent != 0;
}

// A null session gives the zero defaults. The two edge options are read as separate entries here,
// contrast first and texture second, although setEdgeParameters takes a single options value.
EdgeParameters edgeParameters(const ZvSession* session)
{
    EdgeParameters p;
    if (!session) return p;
    p.sensitivity = session->edgeSensitivity;
    p.width = session->inFocusEdgeWidth;
    p.contrast = session->edgeOptions[0];
    p.texture = session->edgeOptions[1];
    return p;
}

QList<QPolygonF> edgePolylines(const ZvSession* session, int divisor)
{
    QList<QPolygonF> polygons;
    if (!session || !session->edgePolylines) return polygons;
    polygons.reserve(session->edgePolylineCount);
    for (int i = 0; i < session->edgePolylineCount; ++i) {
        const ZvEdgePolyline& line = session->edgePolylines[i];
        QPolygonF polygon;
        // The count is signed: a negative one reserves nothing and skips the loop. The polygon is
        // appended even when empty, so list indices match the engine's.
        polygon.reserve(std::max(line.pointCount, 0));
        for (int k = 0; k < line.pointCount && line.points; ++k) {
            const double row = line.points[2 * k];
            const double column = line.points[2 * k + 1];
            // Swaps the pair as well as scaling it: with divisor 4, row 10 and column 25 become
            // the point (100, 40).
            polygon.append(QPointF(column * divisor, row * divisor));
        }
        polygons.append(polygon);
    }
    return polygons;
}

QRect sessionRect(const ZvSession* session)
{
    if (!session) return QRect();
    return QRect(session->originX, session->originY, session->width, session->height);
}

// No pixels are copied, so the view must not be used once the status image's data is gone. The
// stride is passed because the engine's rows need not follow QImage's 32-bit alignment. No colour
// table is set: the bytes are status values, not colours.
QImage statusImageView(ZvImage* statusImage)
{
    if (!statusImage || !statusImage->data || statusImage->width <= 0 || statusImage->height <= 0) return QImage();
    return QImage(statusImage->data, statusImage->width, statusImage->height, statusImage->stride,
                  QImage::Format_Indexed8);
}

namespace {
// Every 8-bit depth counts as status bytes, greyscale and alpha formats included; all other depths
// are described as 32-bit pixels, so callers must pass only those two kinds.
int engineFormat(const QImage& image)
{
    return image.depth() == 8 ? ZvStatusBytes : ZvRgba8;
}
}  // namespace

// A null image gives an all-zero description with null data. bits() detaches an image whose bytes
// are shared, so what the engine writes lands in this image and not in its copies.
ZvImage describeImage(QImage& image)
{
    ZvImage d{};
    if (image.isNull()) return d;
    d.width = image.width();
    d.height = image.height();
    // The row length in bytes, padding included: a 10 by 3 image of 8-bit pixels allocated by
    // QImage takes 36 bytes, so the stride is 12.
    d.stride = int(image.sizeInBytes() / image.height());
    d.pixelFormat = engineFormat(image);
    d.data = image.bits();
    return d;
}

// constBits() does not detach, so the description points at the bytes the image may share with its
// copies.
ZvImage describeImage(const QImage& image)
{
    ZvImage d{};
    if (image.isNull()) return d;
    d.width = image.width();
    d.height = image.height();
    d.stride = int(image.sizeInBytes() / image.height());
    d.pixelFormat = engineFormat(image);
    // The engine only reads through descriptions of const images.
    d.data = const_cast<unsigned char*>(image.constBits());
    return d;
}

// The image's offset becomes the region's position; a null image gives a region of zero size.
ZvRegion describeRegion(QImage& image)
{
    const ZvImage d = describeImage(image);
    return ZvRegion{image.offset().x(), image.offset().y(), d.width, d.height, d.stride, d.pixelFormat, d.data};
}

ZvRegion describeRegion(const QImage& image)
{
    const ZvImage d = describeImage(image);
    return ZvRegion{image.offset().x(), image.offset().y(), d.width, d.height, d.stride, d.pixelFormat, d.data};
}

// Digits are lower case and not padded, so address 255 reads 0xff.
QString handleText(const void* handle)
{
    return QStringLiteral("0x") + QString::number(quintptr(handle), 16);
}

}  // namespace zv
