/*
 * Packs forced edges into the engine's stroke records, either borrowing each edge's float buffer
 * or, in EdgeStrokeSet, copying it.
 */
#include "state/ForcedEdgeStrokes.h"

#include "state/ForcedEdge.h"

ZvEdgeStroke edgeStroke(ForcedEdge& edge, int divisor)
{
    edge.updateEdgeStroke(divisor);
    ZvEdgeStroke stroke{};
    // The record points into the edge's own buffer, so it must not outlive the edge, and the next
    // updateEdgeStroke changes or replaces what it shows.
    stroke.points = const_cast<float*>(edge.strokePoints());
    stroke.n = edge.strokePointCount();
    stroke.width = edge.strokeWidth();
    return stroke;
}

std::vector<ZvEdgeStroke> edgeStrokes(const QList<ForcedEdge*>& edges, int divisor)
{
    std::vector<ZvEdgeStroke> strokes;
    strokes.reserve(size_t(edges.size()));
    for (ForcedEdge* edge : edges) strokes.push_back(edgeStroke(*edge, divisor));
    return strokes;
}

EdgeStrokeSet::EdgeStrokeSet(const QList<ForcedEdge*>& edges, int divisor)
{
    m_points.reserve(size_t(edges.size()));
    m_strokes.reserve(size_t(edges.size()));
    for (ForcedEdge* edge : edges) {
        if (!edge) continue;
        const ZvEdgeStroke own = edgeStroke(*edge, divisor);
        m_points.emplace_back(own.points, own.points + 2 * size_t(own.n));
        ZvEdgeStroke copy = own;
        // Points at the set's copy, which later updates of the edge leave untouched.
        copy.points = m_points.back().empty() ? nullptr : m_points.back().data();
        m_strokes.push_back(copy);
    }
}
