#pragma once
// The one door to the segmentation engine. Every engine call of the workspace
// goes through ZorvecEngine::instance(), whose default forwards straight to
// the engine; a test may install a subclass in front of it that records the
// calls and answers chosen codes, forwarding the rest.
//
// This folder is the only one that includes the engine's header; the rest of
// the workspace reads engine records through the helpers below.

#include <zorvec.h>

#include <QImage>
#include <QList>
#include <QPolygonF>
#include <QRectF>

class ZorvecEngine {
public:
    virtual ~ZorvecEngine();

    // The engine in use: the real one until another is installed.
    static ZorvecEngine& instance();
    // Installs an engine (not owned); null goes back to the real one.
    static void install(ZorvecEngine* engine);

    virtual ZvLibrary* init();
    virtual ZvResult finish(ZvLibrary* library);
    virtual ZvSession* beginSession(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                                    unsigned char* pixels);
    virtual ZvResult endSession(ZvSession* session);
    virtual ZvSession* beginSubSession(ZvSession* parent, const ZvRegion* region, int analyse);
    virtual ZvResult setEdgeParameters(ZvSession* session, float sensitivity, int edgeWidth, int options);
    virtual ZvResult analyseImage(ZvSession* session, ZvProgressCallback callback);
    virtual ZvImage* newStatusImage(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                                    const unsigned char* pixels);
    virtual ZvResult deleteStatusImage(ZvImage* image);
    virtual ZvResult setStatus(ZvImage* status, ZvSession* session, const ZvRegion* region);
    virtual ZvResult select(ZvImage* status, int method, ZvSession* session, const ZvRegion* region, int mode,
                            unsigned char classMask, float level, ZvProgressCallback callback);
    virtual ZvResult despeckleSelection(ZvImage* status, ZvSession* session, unsigned char amount);
    virtual ZvResult autoComplex(ZvImage* status, ZvSession* session, float parameter, ZvProgressCallback callback);
    virtual ZvResult syncSubSessionStatus(ZvImage* status, ZvSession* subSession);
    virtual ZvResult commitSubSessionStatus(ZvImage* status, ZvSession* subSession);
    virtual ZvResult beginUndoStep(ZvSession* session);
    virtual ZvResult undo(ZvSession* session);
    virtual ZvResult redo(ZvSession* session);
    virtual ZvResult numAvailableUndo(ZvSession* session, int* count);
    virtual ZvResult numAvailableRedo(ZvSession* session, int* count);
    virtual ZvResult clearUndoRedo(ZvSession* session);
    virtual ZvResult generateMask(const int* rect, ZvSession* session, ZvImage output, ZvImage source, ZvImage* status,
                                  const ZvEdgeStroke* strokes, int strokeCount, float bandWidthFactor, float blendRatio,
                                  const ZvMaskRegion* regions, int regionCount);
    virtual ZvResult scaleImage(ZvImage destination, ZvImage source);
};

// Reading engine records (GUI thread, while no command runs).
namespace zv {

// Whether a session holds a segmentation (false for null).
bool hasSegmentation(const ZvSession* session);

// The session's edge parameters as the engine published them.
struct EdgeParameters {
    float sensitivity = 0.0f;
    int width = 0;
    int contrast = 0;
    int texture = 0;
};
EdgeParameters edgeParameters(const ZvSession* session);

// The session's edge polylines in image coordinates: every point of the
// working image multiplied by the divisor. The engine publishes each point
// as a (row, column) pair; this is the one place that reads them.
QList<QPolygonF> edgePolylines(const ZvSession* session, int divisor);

// The session's rectangle in its parent's coordinates.
QRect sessionRect(const ZvSession* session);

// A status image's bytes as an 8-bit indexed image viewing them in place
// (null for a null handle).
QImage statusImageView(ZvImage* statusImage);

// A QImage described for the engine: format 0 for 8-bit indexed images,
// 1 for 32-bit ones.
ZvImage describeImage(QImage& image);
ZvImage describeImage(const QImage& image);
// The same, placed at the image's offset.
ZvRegion describeRegion(QImage& image);
ZvRegion describeRegion(const QImage& image);

// Text of a handle for the log: "0x..." in hexadecimal, "0x0" for null.
QString handleText(const void* handle);

}  // namespace zv
