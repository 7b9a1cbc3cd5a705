#ifndef ZORVEC_INTERFACE_ZVINSESSION_H
#define ZORVEC_INTERFACE_ZVINSESSION_H

#include "analysis/BoundaryTracing.h"
#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "interface/ZvInImage.h"
#include "interface/ZvInProgress.h"
#include "interface/ZvLibrary.h"
#include "session/ClassificationState.h"
#include "session/Variables.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

/** The engine's form of a host region: a box with an optional byte mask
 *  viewed in place, indexed by the box's coordinates. */
struct RegionView {
    /** Builds the view; the caller has validated the region. */
    explicit RegionView(const ZvRegion& region);

    tamrel::IntBox box;
    const tamrel::StatusArray* maskPointer = nullptr;
    tamrel::StatusArray mask;
};

/** Checks a host region: sizes not negative, coordinates that fit in an int,
 *  a mask stride that covers a row. */
bool regionIsSane(const ZvRegion& region);

/** A session on a photograph, or a sub-session on a patch of its parent. Every
 *  array of a session is indexed in the top-level photograph's coordinates. */
class ZvInSession : public ZvSession, public ZvSigned {
public:
    /** A top-level session over the host's pixels. */
    ZvInSession(ZvLibrary* library, int width, int height, int stride, unsigned char* pixels);
    /** A sub-session on a patch of parent; region has been checked. */
    ZvInSession(ZvInSession* parent, const ZvRegion& region, bool analyse);
    virtual ~ZvInSession();
    ZvInSession(const ZvInSession&) = delete;
    ZvInSession& operator=(const ZvInSession&) = delete;

    /** The session checks: the live session behind a handle and ZvOk, or null and the failed check's code. */
    static std::pair<ZvInSession*, ZvResult> fromHandle(ZvSession* handle);

    /** Faults the session's library when both are valid and it is not faulted yet. */
    static void markLibraryFaulted(ZvInSession* session);
    static void markLibraryFaulted(const std::pair<ZvInSession*, ZvResult>& checked) {
        markLibraryFaulted(checked.first);
    }

    /** Copies changedArea into the public change rectangle (zeros when none) and clears it. */
    void publishChangedRect();
    void publishEdgeParameters();
    void setEdgeParameters(float sensitivity, int width, int options);
    void applyVariables();

    /** This session's view of a status image, or null when the image does not
     *  cover the session. Top-level sessions see the image itself; sub-sessions
     *  a cached window or, for a masked patch, a cached copy. */
    const ZvInImage* statusImageView(ZvInImage& image);

    /** The status array of this session over an image view, indexed in
     *  top-level coordinates. */
    tamrel::StatusArray statusArray(const ZvInImage& view);

    /** The session's rectangle in top-level coordinates. */
    tamrel::IntBox rect() const;

    /** Replaces the published edge polylines by copies of these, points as
     *  (first index, second index) float pairs. */
    template <typename T>
    void publishPolylines(const std::vector<classification::Polyline<T>>& polylines);
    void freePolylines();

    bool hasSegmentation() const { return segmentationPresent != 0; }
    /** Whether the analysis this session works with exists: its own when it
     *  analyses itself, its parent's when it borrows. */
    bool analysisAvailable() const;

    ZvLibrary* library = nullptr;
    ZvInSession* parent = nullptr;
    tamrel::ColourImage image;
    std::unique_ptr<ZvInProgress> progress;
    std::unique_ptr<ProgressRange> progressRange;
    std::unique_ptr<classification::ClassificationState> state;
    std::unique_ptr<zorvec::Variables> tuning;
    std::vector<ZvInSession*> children;
    std::unique_ptr<RegionView> regionView;
    std::map<const ZvInImage*, std::unique_ptr<ZvInImage>> viewCache;
    unsigned char analysisFlag = 1;

private:
    void startVariables(int largestSide);
    void registerWithLibrary();
};

template <typename T>
void ZvInSession::publishPolylines(const std::vector<classification::Polyline<T>>& polylines) {
    freePolylines();
    if (polylines.empty()) return;
    auto records = std::make_unique<ZvEdgePolyline[]>(polylines.size());
    std::size_t made = 0;
    try {
        for (; made < polylines.size(); ++made) {
            const auto& line = polylines[made];
            records[made].points = new float[2 * line.size()];
            records[made].pointCount = static_cast<int>(line.size());
            records[made].reserved = 0.0f;
            for (std::size_t k = 0; k < line.size(); ++k) {
                records[made].points[2 * k] = static_cast<float>(line[k][0]);
                records[made].points[2 * k + 1] = static_cast<float>(line[k][1]);
            }
        }
    } catch (...) {
        for (std::size_t k = 0; k < made; ++k) delete[] records[k].points;
        throw;
    }
    edgePolylines = records.release();
    edgePolylineCount = static_cast<int>(polylines.size());
}

#endif
