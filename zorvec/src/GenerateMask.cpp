// The cut-out: ZvGenerateMask and its per-format drivers.
#include "ZvInImage.h"
#include "ZvInSession.h"
#include "ZvLibrary.h"
#include "zorvec.h"

extern "C" ZvResult ZvGenerateMask(const int*, ZvSession* handle, ZvImage, ZvImage, ZvImage* status,
                                   const ZvEdgeStroke*, int, float, float, const ZvMaskRegion*, int) {
    // The cut-out is drawn along the segmentation, which no session has yet.
    zorvec::NewHandlerGuard guard;
    if (!ZvInImage::fromHandle(status)) return ZvBadImage;
    const auto checked = ZvInSession::fromHandle(handle);
    if (checked.second != ZvOk) return checked.second;
    return ZvNoSegmentation;
}
