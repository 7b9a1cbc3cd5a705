/*
 * Decides whether a saved masking state can replace the open one, and converts its status picture
 * and arrow targets between saved and live form. isRestorable goes from the divisor and the
 * sub-maps through the arrow targets to the photograph size, which it needs last to judge the
 * status picture. The checks compare exact stored types, because a QVariant of another type
 * converts quietly to an empty or zero value. Nothing here alters the state passed in; the helpers
 * return copies or new objects.
 */
#include "state/MaskingState.h"

#include "shapes/ShapeHost.h"
#include "state/ArrowTarget.h"
#include "state/ForcedEdge.h"

#include <QPolygonF>
#include <cmath>
#include <memory>

namespace maskingstate {

namespace {

// Tests the stored type, since toMap() on another type just gives an empty map.
bool isMap(const QVariant& v)
{
    return v.typeId() == QMetaType::QVariantMap;
}

// Strict as well: a string "2" is refused although toInt() would turn it into 2.
bool isInt(const QVariant& v)
{
    return v.typeId() == QMetaType::Int;
}

// A photograph's saved form holding a valid 8-bit picture.
bool isSavedPicture(const QVariant& v)
{
    if (!isMap(v)) return false;
    const QVariantMap m = v.toMap();
    if (!m.value(QStringLiteral("valid_")).toBool()) return false;
    const QVariant kind = m.value(QStringLiteral("imageMaster_"));
    // A missing kind is accepted; one that is present must be an int of 0.
    if (kind.isValid() && (!isInt(kind) || kind.toInt() != 0)) return false;
    const QVariant image = m.value(QStringLiteral("imageImage_"));
    return image.typeId() == QMetaType::QImage && !image.value<QImage>().isNull();
}

// Meant for a value that passed isSavedPicture; without an image the size comes out as 0 x 0.
QSize pictureSize(const QVariant& saved)
{
    return saved.toMap().value(QStringLiteral("imageImage_")).value<QImage>().size();
}

// Coordinates a photograph can have; a damaged stream can hold NaN or huge
// values, which no rasteriser or engine stroke can take.
bool isSaneCoordinate(double v)
{
    return std::isfinite(v) && std::abs(v) <= 1e7;
}

bool isForcedEdgeEntry(const QVariantMap& entry)
{
    const QVariant poly = entry.value(QStringLiteral("poly_"));
    const QVariant width = entry.value(QStringLiteral("width_"));
    // Width 0 passes, a negative one does not.
    if (!isMap(poly) || !isInt(width) || width.toInt() < 0) return false;
    const QVariantMap p = poly.toMap();
    const QVariant points = p.value(QStringLiteral("qpoly_"));
    if (points.typeId() != QMetaType::QPolygonF || !isInt(p.value(QStringLiteral("openness_")))) return false;
    // One bad coordinate refuses the entry, while an empty polygon passes.
    for (const QPointF& point : points.value<QPolygonF>())
        if (!isSaneCoordinate(point.x()) || !isSaneCoordinate(point.y())) return false;
    return true;
}

// An empty list passes, but a missing key does not, as its invalid variant is no list.
bool isArrowTargetList(const QVariant& v)
{
    if (v.typeId() != QMetaType::QVariantList) return false;
    for (const QVariant& item : v.toList()) {
        if (!isMap(item)) return false;
        const QVariantMap entry = item.toMap();
        bool ok = false;
        const int type = entry.value(QStringLiteral("type")).toInt(&ok);
        if (!ok) return false;
        // Other types pass unexamined, because restoreForcedEdges skips them before building
        // anything.
        if (type == ArrowTarget::ForcedEdgeType && !isForcedEdgeEntry(entry)) return false;
    }
    return true;
}

}  // namespace

bool isValidDivisor(int d)
{
    return d == 1 || d == 2 || d == 4 || d == 8;
}

QImage savedPhotograph(const QVariantMap& state)
{
    const QVariant photo = state.value(kPhoto);
    return isSavedPicture(photo) ? photo.toMap().value(QStringLiteral("imageImage_")).value<QImage>() : QImage();
}

bool isRestorable(const QVariantMap& state, int startMode, QSize currentPhotoSize)
{
    const QVariant resolution = state.value(kResolution);
    if (!isInt(resolution) || !isValidDivisor(resolution.toInt())) return false;
    if (!isMap(state.value(kSegmentation)) || !isMap(state.value(kBlending))) return false;
    if (!isArrowTargetList(state.value(kArrowTargets))) return false;

    // In the hosted modes this stays the host's size, and the saved pictures are not looked at.
    QSize photoSize = currentPhotoSize;
    if (startMode == 0) {
        const QVariant photo = state.value(kPhoto);
        const QVariant cutout = state.value(kCutout);
        if (!isSavedPicture(photo) || !isSavedPicture(cutout) || pictureSize(photo) != pictureSize(cutout))
            return false;
        photoSize = pictureSize(photo);
    }
    if (photoSize.isEmpty()) return false;

    // The key must hold a QImage even when that image is null.
    const QVariant status = state.value(kStatusArray);
    if (status.typeId() != QMetaType::QImage) return false;
    const QImage picture = status.value<QImage>();
    if (picture.isNull()) return true;  // no status to push: the new session starts from its own
    if (picture.format() != QImage::Format_Indexed8 && picture.format() != QImage::Format_Grayscale8) return false;
    // A 400 x 300 photograph at divisor 2 needs a 200 x 150 status picture.
    return picture.size() == ShapeHost::workingSizeFor(photoSize, resolution.toInt());
}

QImage statusPicture(const QImage& image)
{
    if (image.format() != QImage::Format_Grayscale8) return image;
    QImage indexed(image.size(), QImage::Format_Indexed8);
    // Entry i is grey i, so each index looks the same as the grey byte it came from.
    QList<QRgb> grey(256);
    for (int i = 0; i < 256; ++i) grey[i] = qRgb(i, i, i);
    indexed.setColorTable(grey);
    // Row by row and by width, since scan lines can carry padding bytes at their end.
    for (int y = 0; y < image.height(); ++y) memcpy(indexed.scanLine(y), image.constScanLine(y), size_t(image.width()));
    return indexed;
}

// Works on its own copy of the map; a state without a status image comes back unchanged.
QVariantMap withStatusPicture(QVariantMap state)
{
    const QVariant status = state.value(kStatusArray);
    if (status.typeId() == QMetaType::QImage) state.insert(kStatusArray, statusPicture(status.value<QImage>()));
    return state;
}

QVariantList saveArrowTargets(const QList<ArrowTarget*>& targets)
{
    QVariantList list;
    for (const ArrowTarget* target : targets) list.append(target->save());
    return list;
}

QList<ForcedEdge*> restoreForcedEdges(const QVariantList& arrowTargets)
{
    QList<ForcedEdge*> edges;
    for (const QVariant& item : arrowTargets) {
        // Patches are not taken over: they are not even built.
        const QVariantMap entry = item.toMap();
        if (entry.value(QStringLiteral("type")).toInt() != ArrowTarget::ForcedEdgeType) continue;
        // The unique_ptr deletes a target that turns out not to be a forced edge; release() passes
        // a real one to the list, and so to the caller.
        std::unique_ptr<ArrowTarget> target(regionFromState(entry));
        if (target && target->isForcedEdge()) edges.append(static_cast<ForcedEdge*>(target.release()));
    }
    return edges;
}

}  // namespace maskingstate
