// zvdev analyse PHOTO [--threads N] [--edges OUT.png]
//
// Analyses a photograph through the engine's interface ("Finding Edges in
// Image...") and prints how long it took, the class count, the region count
// and the number of edge polylines. With --edges the polylines are drawn in
// red over the photograph, so a person can see where the engine found edges.

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPen>
#include <QPolygonF>

#include "args.h"
#include "commands.h"
#include "digest.h"
#include "image_io.h"

#include "core/ProcessorCount.h"
#include "interface/Inspection.h"
#include "zorvec.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

// Printed to stderr when parsing fails, with exit code 2. N is accepted from 1 to 256, the limit
// runAnalyse passes to the parser.
const char* const usage = "usage: zvdev analyse PHOTO [--threads N] [--edges OUT.png]\n";

// Paints on a separate canvas, so the caller's pixels stay as they were. Returns false when Qt
// cannot write the PNG.
bool drawEdges(const zvdev::PixelBuffer& photo, const ZvSession& session, const std::string& path) {
    // This QImage wraps the photo's bytes without copying them, so the buffer must outlive it. The
    // explicit stride lets rows carry padding.
    QImage image(photo.bytes.data(), photo.width, photo.height, photo.stride, QImage::Format_ARGB32);
    // The format already matches, so this merely shares the data; opening a painter on the canvas
    // is what detaches it into its own copy.
    QImage canvas = image.convertToFormat(QImage::Format_ARGB32);
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(255, 0, 0), 1.0));
    for (int k = 0; k < session.edgePolylineCount; ++k) {
        const ZvEdgePolyline& line = session.edgePolylines[k];
        // Qt wants x first, so each pair is swapped: a stored 3, 7 becomes x 7, y 3. No half-pixel
        // shift is needed, because whole coordinates are pixel corners in Qt too.
        QPolygonF points;
        // Points are (row, column) at pixel corners.
        for (int p = 0; p < line.pointCount; ++p) points << QPointF(line.points[2 * p + 1], line.points[2 * p]);
        painter.drawPolyline(points);
    }
    // The painter must let go of the canvas before it is saved.
    painter.end();
    return canvas.save(QString::fromStdString(path), "PNG");
}

} // namespace

// Returns 0 on success, 2 for bad arguments and 1 for any later failure. Once ZvInit has run,
// every return is preceded by ZvFinish.
int runAnalyse(int argc, char** argv) {
    std::string input, edges;
    int threads = 0;
    if (!zvdev::parsePhotoArguments(argc, argv, 256, input, threads, &edges)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Zero means the option was absent, since the parser accepts nothing below 1. The override is
    // set before the engine starts, so the analysis and the count printed later both follow it.
    if (threads > 0) zorvec::platform::setProcessorCountOverride(threads);

    zvdev::PixelBuffer photo;
    if (!zvdev::loadImageFor("analyse", input, photo)) return 1;
    ZvLibrary* library = ZvInit();
    ZvSession* session = ZvBeginSession(library, photo.width, photo.height, photo.stride, ZvRgba8, photo.bytes.data());
    if (!session) {
        std::fprintf(stderr, "zvdev analyse: the engine refused the photograph\n");
        ZvFinish(library);
        return 1;
    }
    // Only the analysis is timed, not loading or session set-up.
    const auto start = std::chrono::steady_clock::now();
    const ZvResult result = ZvAnalyseImage(session, nullptr);
    const double ms = zvdev::millisecondsSince(start);
    if (result != ZvOk) {
        std::fprintf(stderr, "zvdev analyse: analysis failed with result %d\n", result);
        ZvFinish(library);
        return 1;
    }
    zorvec::AnalysisFigures figures;
    zorvec::analysisFigures(session, figures);
    std::printf("analysed %s (%dx%d) with %d threads in %.1f ms\n", input.c_str(), photo.width, photo.height,
                zorvec::platform::processorCount(), ms);
    std::printf("classes %d, regions %d, edge polylines %d\n", figures.classCount, figures.regionCount,
                session->edgePolylineCount);
    // Digesting no bytes gives the starting value, which is then chained through the polylines in
    // order.
    std::uint64_t lines = zvdev::digestBytes(nullptr, 0);
    for (int k = 0; k < session->edgePolylineCount; ++k) {
        const ZvEdgePolyline& line = session->edgePolylines[k];
        // The count goes in ahead of the coordinates so that the division into lines matters:
        // lines of 2 and 3 points feed different bytes from lines of 3 and 2 over the same
        // coordinates.
        lines = zvdev::digestBytes(&line.pointCount, sizeof line.pointCount, lines);
        lines = zvdev::digestBytes(line.points, 2 * sizeof line.points[0] * static_cast<std::size_t>(line.pointCount),
                                   lines);
    }
    std::printf("class labels digest  %016llx\n", static_cast<unsigned long long>(figures.classLabelsDigest));
    std::printf("region labels digest %016llx\n", static_cast<unsigned long long>(figures.regionLabelsDigest));
    std::printf("level image digest   %016llx\n", static_cast<unsigned long long>(figures.levelImageDigest));
    std::printf("polylines digest     %016llx\n", static_cast<unsigned long long>(lines));
    int status = 0;
    // A failed drawing changes only the exit code. The figures are already printed, and control
    // still reaches ZvFinish, which has to come after drawEdges because that reads the session's
    // polylines.
    if (!edges.empty()) {
        if (drawEdges(photo, *session, edges)) {
            std::printf("edges drawn into %s\n", edges.c_str());
        } else {
            std::fprintf(stderr, "zvdev analyse: cannot write %s\n", edges.c_str());
            status = 1;
        }
    }
    ZvFinish(library);
    return status;
}
