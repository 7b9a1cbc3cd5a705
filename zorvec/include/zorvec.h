/*
 * zorvec.h - the segmentation engine's whole public interface.
 *
 * The engine is a set of plain functions on opaque handles. Every function
 * returns a ZvResult code or a handle; no exception ever leaves it. A host
 * calls it from one thread, one call at a time (ZvScaleImage excepted, which
 * touches no library state).
 */
#ifndef ZORVEC_H
#define ZORVEC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
typedef int ZvResult;
enum {
    ZvOk = 0,
    ZvUnsupportedFormat = 1, /* an argument the operation does not support */
    ZvCancelled = 2,         /* the progress callback asked to cancel; rolled back */
    ZvOutOfMemory = 3,       /* memory ran out; rolled back */
    ZvFailed = 4,            /* unexpected failure; the library is now faulted */
    ZvLibraryFaulted = 5,    /* the library refuses all further work */
    ZvBadSession = 6,        /* null or invalid session handle */
    ZvBadLibrary = 7,        /* null or invalid library handle */
    ZvUndoOutOfMemory = 8,   /* memory ran out while undoing or restoring; faulted */
    ZvBadImage = 9,          /* null or invalid status image handle */
    ZvNoSegmentation = 10    /* no segmentation yet, or analysis not allowed */
};

/* Pixel formats. */
typedef int ZvPixelFormat;
enum {
    ZvStatusBytes = 0, /* one unsigned byte per pixel */
    ZvRgba8 = 1,       /* four 8-bit channels, alpha last, full scale 255 */
    ZvRgba16 = 2,      /* four 16-bit channels, alpha last, full scale 0xFFFF */
    ZvRgba16Half = 3   /* four 16-bit channels, alpha last, full scale 0x8000 */
};

/* Status byte: one class in the low four bits, flags above. */
typedef unsigned char ZvPixelStatus;
enum {
    ZvStatusOutside = 0,   /* transparent, or outside a masked patch */
    ZvStatusUndecided = 1, /* in the work, no class yet */
    ZvStatusKeep = 2,
    ZvStatusDelete = 4,
    ZvStatusComplex = 8, /* blend */
    ZvStatusForcedEdge = 16,
    ZvStatusProtected = 32
};

/* An image over a caller-owned buffer; a status image handle points at one. */
typedef struct ZvImage {
    int width;
    int height;
    int stride; /* bytes from one row to the next */
    int pixelFormat;
    unsigned char* data;
} ZvImage;

/* A rectangle with an optional byte mask (zero bytes exclude pixels). */
typedef struct ZvRegion {
    int x;
    int y;
    int width;
    int height;
    int stride;
    int pixelFormat;     /* the mask is read as bytes whatever this says */
    unsigned char* data; /* null: a plain rectangle */
} ZvRegion;

/* A published tuning variable. */
typedef struct ZvVariable {
    float scaled;     /* position 0..1 */
    const char* name; /* valid for the session's lifetime */
    const char* text; /* value text, "*" appended when changed; valid until the next publication */
} ZvVariable;

/* An edge polyline of the last analysis, or the outline of a masked patch. */
typedef struct ZvEdgePolyline {
    float* points; /* pointCount pairs of floats */
    int pointCount;
    float reserved; /* always 0 */
} ZvEdgePolyline;

/* The public record of a session; the session handle points at it. */
typedef struct ZvSession {
    int originX;
    int originY;
    int width;
    int height;
    int changeX;
    int changeY;
    int changeWidth;
    int changeHeight;
    float edgeSensitivity;
    int inFocusEdgeWidth;
    unsigned char edgeOptions[4]; /* contrast, texture filter, upper half of the options word */
    ZvVariable* variables;
    int variableCount;
    int segmentationPresent;
    ZvEdgePolyline* edgePolylines;
    int edgePolylineCount;
} ZvSession;

/* One region of a mask request, in status-grid coordinates. */
typedef struct ZvMaskRegion {
    ZvRegion shape;
    unsigned char active;
    int foregroundOverrideCount;
    int backgroundOverrideCount;
    unsigned char foregroundOverrideColour[3]; /* blue, green, red */
    unsigned char backgroundOverrideColour[3];
    float blendRatio;
    unsigned char mode; /* 0 blend, 1 palette, 3 membrane */
    float parameter1;
    float parameter2;
} ZvMaskRegion;

/* A forced-edge stroke: n points (x, y) in status-grid pixels. */
typedef struct ZvEdgeStroke {
    float* points;
    int n;
    float width;
} ZvEdgeStroke;

typedef struct ZvLibrary ZvLibrary;

/* Host progress callback: percent 0..100 and the user word; answer 2 to cancel. */
typedef int (*ZvProgressCallback)(unsigned char percent, int userWord);

/* Defined by every host: the engine reports through it for the operations
 * that take no callback argument. It must never call back into the engine. */
int engineProgressCallback(unsigned char percent, int userWord);

ZvLibrary* ZvInit(void);
ZvResult ZvFinish(ZvLibrary* library);

ZvSession* ZvBeginSession(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                          unsigned char* pixels);
ZvResult ZvEndSession(ZvSession* session);
ZvSession* ZvBeginSubSession(ZvSession* parent, const ZvRegion* region, int analyse);
ZvResult ZvSetEdgeParameters(ZvSession* session, float sensitivity, int inFocusEdgeWidth, int options);
ZvResult ZvAnalyseImage(ZvSession* session, ZvProgressCallback callback);

ZvImage* ZvNewStatusImage(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                          const unsigned char* pixels);
ZvResult ZvDeleteStatusImage(ZvImage* image);

ZvResult ZvSetStatus(ZvImage* status, ZvSession* session, const ZvRegion* region);
ZvResult ZvSelect(ZvImage* status, int method, ZvSession* session, const ZvRegion* region, int mode,
                  unsigned char classMask, float level, ZvProgressCallback callback);
ZvResult ZvDespeckleSelection(ZvImage* status, ZvSession* session, unsigned char amount);
ZvResult ZvAutoComplex(ZvImage* status, ZvSession* session, float parameter, ZvProgressCallback callback);
ZvResult ZvAutoFill(ZvImage* status, ZvSession* session, const int* rect, unsigned char fillClass, float parameter);
ZvResult ZvSyncSubSessionStatus(ZvImage* status, ZvSession* subSession);
ZvResult ZvCommitSubSessionStatus(ZvImage* status, ZvSession* subSession);

ZvResult ZvBeginUndoStep(ZvSession* session);
ZvResult ZvUndo(ZvSession* session);
ZvResult ZvRedo(ZvSession* session);
ZvResult ZvNumAvailableUndo(ZvSession* session, int* count);
ZvResult ZvNumAvailableRedo(ZvSession* session, int* count);
ZvResult ZvClearUndoRedo(ZvSession* session);

ZvResult ZvGenerateMask(const int* rect, ZvSession* session, ZvImage output, ZvImage source, ZvImage* status,
                        const ZvEdgeStroke* strokes, int strokeCount, float bandWidthFactor, float blendRatio,
                        const ZvMaskRegion* regions, int regionCount);

ZvResult ZvScaleImage(ZvImage destination, ZvImage source);

#ifdef __cplusplus
}
#endif

#endif /* ZORVEC_H */
