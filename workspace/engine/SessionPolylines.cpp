/*
 * Copies a session's edge polylines into polygons of their own, which no longer depend on the
 * engine's arrays.
 */
#include "engine/SessionPolylines.h"

QList<QPolygonF> sessionPolylines(const ZvSession* session)
{
    QList<QPolygonF> lines;
    if (!session || !session->edgePolylines || session->edgePolylineCount <= 0)
        return lines;
    lines.reserve(session->edgePolylineCount);
    for (int i = 0; i < session->edgePolylineCount; ++i) {
        const ZvEdgePolyline& line = session->edgePolylines[i];
        QPolygonF polygon;
        // A line without points still adds an empty polygon, so list indices match the engine's.
        if (line.points && line.pointCount > 0) {
            polygon.reserve(line.pointCount);
            // The stored pair 12, 40 becomes QPointF(40, 12).
            for (int k = 0; k < line.pointCount; ++k)
                polygon.append(QPointF(line.points[2 * k + 1], line.points[2 * k]));
        }
        lines.append(polygon);
    }
    return lines;
}
