/*
 * Builds, links and tears down sessions, and gives each one its view of pixels, masks and status
 * images in the photograph's coordinates. A constructor sets up the reporter, the classification
 * state and the variables, and registers the session last, so a handle is found only once the
 * session is complete. Variables flow from tuning to the public record and, through
 * applyVariables, into the state. For a status operation, statusImageView picks or builds the
 * bytes and statusArray then indexes them.
 */
#include "interface/ZvInSession.h"

#include <algorithm>
#include <climits>
#include <iostream>

using tamrel::IntBox;

// Box bounds are inclusive and put rows first: x 10, y 20, width 5, height 3 become rows 20 to 22
// and columns 10 to 14.
RegionView::RegionView(const ZvRegion& region)
    : box(IntBox::fromBounds(region.y, region.x, region.y + region.height - 1, region.x + region.width - 1)) {
    if (region.data != nullptr && region.width > 0 && region.height > 0) {
        mask.reference(tamrel::viewOf(region.data, region.height, region.width, region.stride));
        // The mask's first byte now answers to the box's top-left corner, so mask and image share
        // one pair of indices.
        mask.reindexSelf(box.lower);
        // This points into the object itself, so a copied RegionView would still refer to the mask
        // of the one it was copied from.
        maskPointer = &mask;
    }
}

// Zero sizes pass here; callers that need a non-empty region test for that themselves.
bool regionIsSane(const ZvRegion& region) {
    if (region.width < 0 || region.height < 0) return false;
    // Corners this far out meet no picture; refused here, the box arithmetic
    // on them (bounds, rings around the box) can never overflow.
    constexpr int farCorner = 1 << 30;
    if (region.x < -farCorner || region.x > farCorner || region.y < -farCorner || region.y > farCorner) return false;
    // Both corner and size may be large, so they are added as long long. At x = 1 << 30 the widest
    // region accepted is 1073741823.
    if (static_cast<long long>(region.x) + region.width > INT_MAX ||
        static_cast<long long>(region.y) + region.height > INT_MAX)
        return false;
    if (region.data != nullptr && region.stride < region.width) return false;
    return true;
}

namespace {

int largerSide(int height, int width) { return std::max(height, width); }

std::ostream& writeIndex(std::ostream& out, int row, int col) { return out << '[' << row << ',' << col << ']'; }

} // namespace

ZvInSession::ZvInSession(ZvLibrary* lib, int w, int h, int strideBytes, unsigned char* pixels)
    : ZvSession{}, library(lib) {
    // The array's stride counts pixels, not bytes: 4096 bytes become 1024.
    image.reference(tamrel::viewOf(reinterpret_cast<tamrel::ColourPixel*>(pixels), h, w, strideBytes / 4));
    progress = std::make_unique<ZvInProgress>(engineProgressCallback, true, "Begin Session");
    progressRange = std::make_unique<ProgressRange>(progress.get());
    state = std::make_unique<classification::ClassificationState>(nullptr, 1, image);
    tuning = std::make_unique<zorvec::Variables>();
    analysisFlag = 1;
    startVariables(largerSide(h, w));
    segmentationPresent = 0;
    originX = originY = 0;
    width = w;
    height = h;
    publishChangedRect();
    progress->reset();
    registerWithLibrary();
}

ZvInSession::ZvInSession(ZvInSession* parentSession, const ZvRegion& region, bool analyse)
    : ZvSession{}, library(parentSession->library), parent(parentSession) {
    const IntBox box =
        IntBox::fromBounds(region.y, region.x, region.y + region.height - 1, region.x + region.width - 1);
    // The patch is a slice of the parent's pixels, so the region must lie inside the parent's
    // image.
    image.reference(parent->image(blitz::Range(box.lower[0], box.upper[0]), blitz::Range(box.lower[1], box.upper[1])));
    image.reindexSelf(box.lower);
    progress = std::make_unique<ZvInProgress>(engineProgressCallback, true, "Begin sub-session");
    progressRange = std::make_unique<ProgressRange>(progress.get());
    state = std::make_unique<classification::ClassificationState>(parent->state.get(), analyse ? 1 : 0, image);
    tuning = std::make_unique<zorvec::Variables>();
    regionView = std::make_unique<RegionView>(region);
    analysisFlag = analyse ? 1 : 0;
    if (analysisFlag) {
        startVariables(largerSide(region.height, region.width));
    } else {
        // A borrowing sub-session is never analysed; its variables stay unpublished.
        changeX = region.x;
        changeY = region.y;
        changeWidth = region.width;
        changeHeight = region.height;
    }
    segmentationPresent = 0;
    // Linked before the try block: if push_back itself throws, there is no link to undo.
    parent->children.push_back(this);
    try {
        // A borrowing sub-session takes over an existing segmentation at once; if the parent is
        // analysed later, runAnalysis hands it on.
        if (!analysisFlag && parent->analysisAvailable()) state->adoptParentSegmentation();
        if (regionView->maskPointer) {
            std::vector<classification::IntPolyline> outline;
            classification::traceMaskOutline(regionView->mask, outline);
            publishPolylines(outline);
        }
        // This report can still be cancelled, in which case the catch block below unlinks the
        // half-built session. After reset it no longer can.
        progressRange->setProgress(1.0f);
        progress->reset();
        originX = region.x;
        originY = region.y;
        width = region.width;
        height = region.height;
        registerWithLibrary();
    } catch (...) {
        // The destructor does not run for a throwing constructor, so the parent's link and the raw
        // polyline arrays are undone by hand. The smart pointers clean up after themselves.
        std::erase(parent->children, this);
        freePolylines();
        throw;
    }
}

// Leaves a null array and a zero count, so calling it again does nothing.
void ZvInSession::freePolylines() {
    for (int i = 0; i < edgePolylineCount; ++i) delete[] edgePolylines[i].points;
    delete[] edgePolylines;
    edgePolylines = nullptr;
    edgePolylineCount = 0;
}

void ZvInSession::startVariables(int largestSide) {
    variables = tuning->records();
    variableCount = tuning->count();
    tuning->setDefaults(largestSide);
    publishEdgeParameters();
    // Saving the defaults gives a cancelled first analysis something to return to. The texts are
    // published again afterwards because saving alters what reads as changed.
    tuning->saveAll();
    tuning->publishTexts();
    applyVariables();
}

void ZvInSession::registerWithLibrary() {
    library->sessions.insert(this);
    try {
        zorvec::live::add(static_cast<ZvSession*>(this), zorvec::live::Kind::session);
    } catch (...) {
        library->sessions.erase(this);
        throw;
    }
}

ZvInSession::~ZvInSession() {
    if (parent) std::erase(parent->children, this);
    regionView.reset();
    viewCache.clear();
    freePolylines();
    // The live entry is removed only if the library still listed this session.
    if (library && library->sessions.erase(this)) zorvec::live::remove(static_cast<ZvSession*>(this));
    // The photograph is closed: its cut-outs' working memory goes back.
    if (library && !parent) library->maskWorking.release();
    // The session's own reporter is idle at fraction 0, and without this its destructor would send
    // the host a 100 percent report.
    if (progress) progress->setReportOnDestruction(false);
    // Only the links are dropped; destroySession has to delete the sub-sessions beforehand.
    children.clear();
    tuning.reset();
    state.reset();
    // The range holds a pointer to the reporter, so it goes first.
    progressRange.reset();
    progress.reset();
}

// The order of the checks matters: the handle is looked up before the session is read, and the
// library pointer is confirmed live before its faulted flag is read.
std::pair<ZvInSession*, ZvResult> ZvInSession::fromHandle(ZvSession* handle) {
    if (handle == nullptr || !zorvec::live::contains(handle, zorvec::live::Kind::session))
        return {nullptr, ZvBadSession};
    auto* session = static_cast<ZvInSession*>(handle);
    if (!session->alive()) return {nullptr, ZvBadSession};
    if (!zorvec::isLiveLibrary(session->library)) return {nullptr, ZvBadLibrary};
    if (session->library->faulted) return {nullptr, ZvLibraryFaulted};
    return {session, ZvOk};
}

void ZvInSession::markLibraryFaulted(ZvInSession* session) {
    if (session && session->alive() && zorvec::isLiveLibrary(session->library)) session->library->faulted = 1;
}

void ZvInSession::publishChangedRect() {
    if (state->changedArea && !state->changedArea->empty()) {
        const IntBox& a = *state->changedArea;
        // Index 0 is the row and index 1 the column: rows 5 to 9 and columns 2 to 4 publish as x
        // 2, y 5, width 3, height 5.
        changeX = a.lower[1];
        changeY = a.lower[0];
        changeWidth = static_cast<int>(a.cols());
        changeHeight = static_cast<int>(a.rows());
    } else {
        changeX = changeY = changeWidth = changeHeight = 0;
    }
    // Clearing the area makes each change reported once; a second call with nothing new publishes
    // zeros.
    state->changedArea.reset();
}

void ZvInSession::publishEdgeParameters() {
    tuning->publishValues();
    tuning->publishTexts();
    // Sensitivity runs against the tolerance: a position of 0.25 publishes as 0.75.
    edgeSensitivity = 1.0f - tuning->publishedPosition(zorvec::varname::imageTol);
    inFocusEdgeWidth = tuning->intValue(zorvec::varname::inFocusEdgeWidth);
    edgeOptions[0] = static_cast<unsigned char>(tuning->intValue(zorvec::varname::edgeContrast));
    edgeOptions[1] = static_cast<unsigned char>(tuning->intValue(zorvec::varname::textureFilter));
}

void ZvInSession::setEdgeParameters(float sensitivity, int edgeWidth, int options) {
    // Out-of-range values would drive the derived window sizes far outside
    // anything the analysis can hold; they are clamped to the defined values.
    const unsigned widthBits = static_cast<unsigned>(edgeWidth);
    const float clampedWidth = static_cast<float>(std::clamp(widthBits, 1u, 32u));
    // Options pack four bytes. For 0x00010305 the contrast byte 5 and the filter byte 3 are both
    // cut to 2, and the upper bytes 1 and 0 are only echoed in the public record.
    const int contrast = std::min(options & 0xFF, 2);
    const int filter = std::min((options >> 8) & 0xFF, 2);
    tuning->setScaled(zorvec::varname::imageTol, 1.0f - sensitivity);
    tuning->setStored(zorvec::varname::inFocusEdgeWidth, clampedWidth);
    tuning->setStored(zorvec::varname::edgeContrast, static_cast<float>(contrast));
    tuning->setStored(zorvec::varname::textureFilter, static_cast<float>(filter));
    edgeSensitivity = sensitivity;
    inFocusEdgeWidth = static_cast<int>(clampedWidth);
    const unsigned optionBits = static_cast<unsigned>(options);
    edgeOptions[0] = static_cast<unsigned char>(contrast);
    edgeOptions[1] = static_cast<unsigned char>(filter);
    edgeOptions[2] = static_cast<unsigned char>((optionBits >> 16) & 0xFF);
    edgeOptions[3] = static_cast<unsigned char>((optionBits >> 24) & 0xFF);
    tuning->publishValues();
    tuning->publishTexts();
}

void ZvInSession::applyVariables() { state->applyVariables(*tuning); }

IntBox ZvInSession::rect() const {
    return IntBox::fromBounds(originY, originX, originY + height - 1, originX + width - 1);
}

bool ZvInSession::analysisAvailable() const {
    // Follows borrowing sessions upwards until one that analyses itself, or the top-level session,
    // gives the answer.
    if (parent && analysisFlag == 0) return parent->analysisAvailable();
    return hasSegmentation();
}

const ZvInImage* ZvInSession::statusImageView(ZvInImage& status) {
    const IntBox imageBox = IntBox::fromBounds(0, 0, status.height - 1, status.width - 1);
    if (!parent) return imageBox.contains(rect()) ? &status : nullptr;

    // The key is the image's address. A masked copy found here is not refreshed from the image;
    // ZvSyncSubSessionStatus does that.
    if (auto hit = viewCache.find(&status); hit != viewCache.end()) return hit->second.get();
    const IntBox box = rect();
    if (!imageBox.contains(box)) return nullptr;

    // With a stride of 100, a session starting at row 20 and column 10 begins at byte 2010.
    const std::size_t offset = static_cast<std::size_t>(box.lower[0]) * static_cast<std::size_t>(status.stride) +
                               static_cast<std::size_t>(box.lower[1]);
    std::unique_ptr<ZvInImage> view;
    if (!regionView->maskPointer) {
        // Without a mask the window shares the image's bytes, so writes on either side show on the
        // other.
        ZvImage window{width, height, status.stride, ZvStatusBytes, status.data + offset};
        view = std::make_unique<ZvInImage>(ZvInImage::describe(window));
    } else {
        view.reset(ZvInImage::unpadded(width, height));
        const tamrel::StatusArray& mask = regionView->mask;
        for (int i = 0; i < height; ++i) {
            const unsigned char* src = status.data + offset + static_cast<std::size_t>(i) * status.stride;
            const unsigned char* m = &mask(box.lower[0] + i, box.lower[1]);
            unsigned char* dst = view->data + static_cast<std::size_t>(i) * view->stride;
            // Pixels outside the mask read as 0 in the copy, whatever the image holds there.
            for (int j = 0; j < width; ++j) dst[j] = m[j] ? src[j] : 0;
        }
    }
    const ZvInImage* result = view.get();
    viewCache.emplace(&status, std::move(view));
    return result;
}

tamrel::StatusArray ZvInSession::statusArray(const ZvInImage& view) {
    tamrel::StatusArray array = view.view();
    if (parent) {
        // Two diagnostic lines that belong to the engine's observable
        // behaviour: whoever reads the engine's output sees every re-indexing
        // of a sub-session's status array. Keep their texts and their stream
        // (standard error) as they are.
        std::cerr << "status array's dimensions: [";
        writeIndex(std::cerr, array.lbound(0), array.lbound(1)) << ", ";
        writeIndex(std::cerr, array.ubound(0), array.ubound(1)) << "]\n";
        std::cerr << "Reindexing from ";
        writeIndex(std::cerr, array.lbound(0), array.lbound(1)) << " to ";
        writeIndex(std::cerr, originY, originX) << "\n";
        // Done after the printing, which reports the old bounds. From here the body can use the
        // same indices for status, mask and image.
        array.reindexSelf(blitz::TinyVector<int, 2>(originY, originX));
    }
    return array;
}
