/*
 * Fills the engine's stroke records from forced edges, lending out each edge's own point array
 * instead of copying it.
 */
#include "engine/ForcedEdgeStrokes.h"

#include "state/ForcedEdge.h"

ZvEdgeStroke edgeStroke(ForcedEdge& edge, int divisor)
{
    edge.updateEdgeStroke(divisor);
    ZvEdgeStroke stroke{};
    // The record's pointer is mutable, hence the cast; the array still belongs to the edge.
    stroke.points = const_cast<float*>(edge.strokePoints());
    stroke.n = edge.strokePointCount();
    stroke.width = edge.strokeWidth();
    return stroke;
}

std::vector<ZvEdgeStroke> edgeStrokes(const QList<ForcedEdge*>& edges, int divisor)
{
    std::vector<ZvEdgeStroke> strokes;
    strokes.reserve(size_t(edges.size()));
    for (ForcedEdge* edge : edges)
        strokes.push_back(edgeStroke(*edge, divisor));
    return strokes;
}
