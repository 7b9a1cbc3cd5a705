// The cut-out: ZvGenerateMask and its per-format drivers.
#include "core/ArrayCopy.h"
#include "core/ImageTypes.h"
#include "editing/EditOperations.h"
#include "interface/HostRecords.h"
#include "interface/ZvInImage.h"
#include "interface/ZvInProgress.h"
#include "interface/ZvInSession.h"
#include "interface/ZvLibrary.h"
#include "matting/MaskGeneration.h"
#include "zorvec.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

using tamrel::IntBox;
using namespace tamrel::matting;

namespace {

/** The auto-fill body that completes a one-sided marking before blending. */
const AutoFillFunction& oneSidedFillBody() {
    static const AutoFillFunction body = &classification::autoFillRegion;
    return body;
}

/** A host image of a format as an array over its pixels, no copy. */
template <class Format>
FormatImage<Format> hostView(const ZvImage& image) {
    constexpr int bytes = static_cast<int>(sizeof(FormatPixel<Format>));
    return tamrel::viewOf(reinterpret_cast<FormatPixel<Format>*>(image.data), image.height, image.width,
                          image.stride / bytes);
}

/** Whether a host image can be read in its pixel format: pixels present and
 *  aligned for its channels, rows at least as long as the width and a whole
 *  number of pixels apart. */
bool imageReadable(const ZvImage& image) {
    if (image.pixelFormat < ZvRgba8 || image.pixelFormat > ZvRgba16Half) return false;
    const int bytes = pixelFormatBytes.at(image.pixelFormat);
    if (!image.data || image.width <= 0 || image.height <= 0 || image.stride <= 0) return false;
    if (image.stride % bytes != 0 || image.stride / bytes < image.width) return false;
    if (bytes == 8 && reinterpret_cast<std::uintptr_t>(image.data) % alignof(std::uint16_t) != 0) return false;
    return true;
}

/** The request box of a host rectangle {x, y, width, height} within the grid; empty when they do not meet. */
IntBox requestBoxOf(const int* rect, const IntBox& gridDomain) {
    const long long y0 = rect[1], x0 = rect[0];
    const long long y1 = y0 + rect[3] - 1, x1 = x0 + rect[2] - 1;
    IntBox box;
    if (y1 < y0 || x1 < x0 || y1 < gridDomain.lower[0] || x1 < gridDomain.lower[1] || y0 > gridDomain.upper[0] ||
        x0 > gridDomain.upper[1])
        return box; // empty
    box = IntBox::fromBounds(static_cast<int>(std::max<long long>(y0, gridDomain.lower[0])),
                             static_cast<int>(std::max<long long>(x0, gridDomain.lower[1])),
                             static_cast<int>(std::min<long long>(y1, gridDomain.upper[0])),
                             static_cast<int>(std::min<long long>(x1, gridDomain.upper[1])));
    return box;
}

/** What a driver is asked to render. */
struct MaskRequest {
    const IntBox* requestBox;
    BlendScale scale;
    const ZvEdgeStroke* strokes;
    int strokeCount;
    float bandWidthFactor;
    float blendRatio;
    const ZvMaskRegion* regions;
    int regionCount;
};

/** Publishes the session's change rectangle on every way out of a driver. */
struct ChangePublisher {
    ZvInSession& session;
    ~ChangePublisher() { session.publishChangedRect(); }
};

} // namespace

/** The driver of one pixel format: the session's status array, the engine's
 *  records, the progress object and the core. Exceptions pass to the entry. */
template <class Format>
ZvResult generateMaskDriver(FormatImage<Format>& working, const FormatImage<Format>& source, ZvInSession& session,
                            ZvInImage& statusImage, const MaskRequest& request) {
    if (!session.analysisAvailable()) return ZvNoSegmentation;

    ZvInProgress reporter(engineProgressCallback, true, "Generate mask");
    ProgressRange root(&reporter);
    const ZvInImage* view = session.statusImageView(statusImage);
    if (!view) return ZvBadImage;
    tamrel::StatusArray status = session.statusArray(*view);

    std::vector<MaskRegion> regions = maskRegionsFromHost(request.regions, request.regionCount);
    std::vector<EdgeStroke> strokes = edgeStrokesFromHost(request.strokes, request.strokeCount);

    const ChangePublisher publisher{session};
    const int rendered = renderMask<Format>(source, status, *session.state, working, request.requestBox, request.scale,
                                            strokes, request.bandWidthFactor, request.blendRatio, regions,
                                            ProgressRange(root, 0.75f), oneSidedFillBody());
    // Nothing usable was made: an empty request, or a palette region that
    // could not be matted. The host keeps its cut-out and learns of it.
    return rendered == maskRendered ? ZvOk : ZvUnsupportedFormat;
}

namespace {

/** Runs the driver of one format on a working copy of the output box and
 *  writes it back only on success. */
template <class Format>
ZvResult generateMaskIn(const ZvImage& outputImage, const ZvImage& sourceImage, ZvInSession& session,
                        ZvInImage& statusImage, const IntBox& outputBox, const MaskRequest& request) {
    FormatImage<Format> output = hostView<Format>(outputImage);
    const FormatImage<Format> source = hostView<Format>(sourceImage);

    // The working copy lives in the library's kept block: every element is
    // written from the output before it is read, so reusing the memory of
    // the previous cut-out changes nothing but the cost of fresh pages.
    FormatImage<Format> working;
    std::optional<tamrel::ScratchBuffer::Lease> memory;
    if (!outputBox.empty()) {
        const int rows = static_cast<int>(outputBox.rows()), cols = static_cast<int>(outputBox.cols());
        if (session.library) {
            memory.emplace(session.library->maskWorking.lease(
                sizeof(FormatPixel<Format>) * static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols)));
            working.reference(tamrel::viewOf(reinterpret_cast<FormatPixel<Format>*>(memory->data()), rows, cols, cols));
        } else {
            working.resize(rows, cols);
        }
        working.reindexSelf(outputBox.lower);
        tamrel::copyArrayRows(tamrel::subview(output, outputBox.lower[0], outputBox.lower[1], outputBox.upper[0],
                                              outputBox.upper[1]),
                              working);
    }
    const ZvResult result = generateMaskDriver<Format>(working, source, session, statusImage, request);
    if (result == ZvOk && !outputBox.empty()) {
        FormatImage<Format> target =
            tamrel::subview(output, outputBox.lower[0], outputBox.lower[1], outputBox.upper[0], outputBox.upper[1]);
        tamrel::copyArrayRows(working, target);
    }
    return result;
}

} // namespace

extern "C" ZvResult ZvGenerateMask(const int* rect, ZvSession* handle, ZvImage outputImage, ZvImage sourceImage,
                                   ZvImage* statusHandle, const ZvEdgeStroke* strokes, int strokeCount,
                                   float bandWidthFactor, float blendRatio, const ZvMaskRegion* regions,
                                   int regionCount) {
    zorvec::EntryGuard guard;
    ZvInImage* statusImage = ZvInImage::fromHandle(statusHandle);
    if (!statusImage) return ZvBadImage;
    const float ratio = clampedBlendRatio(blendRatio);
    const auto checked = ZvInSession::fromHandle(handle);
    if (checked.second != ZvOk) return checked.second;
    ZvInSession& session = *checked.first;
    // A status image serves the sessions of its own library only.
    if (statusImage->library != session.library) return ZvBadImage;

    try {
        // Both images are read in one format, at one size, over the status grid.
        if (!imageReadable(outputImage) || !imageReadable(sourceImage) ||
            outputImage.pixelFormat != sourceImage.pixelFormat || outputImage.width != sourceImage.width ||
            outputImage.height != sourceImage.height)
            return ZvUnsupportedFormat;
        const int factor =
            maskScaleFactor(outputImage.height, outputImage.width, statusImage->height, statusImage->width);
        if (factor == 0) return ZvUnsupportedFormat;
        if (!maskRegionsReadable(regions, regionCount)) return ZvUnsupportedFormat;

        const IntBox gridDomain = IntBox::fromBounds(0, 0, statusImage->height - 1, statusImage->width - 1);
        const IntBox outputDomain = IntBox::fromBounds(0, 0, outputImage.height - 1, outputImage.width - 1);
        IntBox requestBox;
        IntBox outputBox = outputDomain;
        if (rect) {
            requestBox = requestBoxOf(rect, gridDomain);
            if (requestBox.empty()) {
                outputBox.makeEmpty();
            } else {
                outputBox =
                    IntBox::fromBounds(requestBox.lower[0] * factor, requestBox.lower[1] * factor,
                                       (requestBox.upper[0] + 1) * factor - 1, (requestBox.upper[1] + 1) * factor - 1);
                outputBox.intersect(outputDomain);
            }
        }

        const MaskRequest request{rect ? &requestBox : nullptr,
                                  BlendScale(static_cast<float>(factor), static_cast<float>(factor)),
                                  strokes,
                                  strokeCount,
                                  bandWidthFactor,
                                  ratio,
                                  regions,
                                  regionCount};
        switch (sourceImage.pixelFormat) {
        case ZvRgba8:
            return generateMaskIn<PixelFormat8>(outputImage, sourceImage, session, *statusImage, outputBox, request);
        case ZvRgba16:
            return generateMaskIn<PixelFormat16>(outputImage, sourceImage, session, *statusImage, outputBox, request);
        default:
            return generateMaskIn<PixelFormat16Half>(outputImage, sourceImage, session, *statusImage, outputBox,
                                                     request);
        }
    } catch (const ZvExCancel&) {
        return ZvCancelled;
    } catch (const std::bad_alloc&) {
        return ZvOutOfMemory;
    } catch (const MaskUndoFailure&) {
        ZvInSession::markLibraryFaulted(checked);
        return ZvUndoOutOfMemory;
    } catch (...) {
        ZvInSession::markLibraryFaulted(checked);
        return ZvFailed;
    }
}
