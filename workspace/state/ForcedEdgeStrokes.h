#pragma once
// Forced edges as the engine's edge-stroke records for a mask generation.

#include "engine/ZorvecEngine.h"

#include <QList>
#include <vector>

class ForcedEdge;

// The edge's stroke at working-resolution divisor d (rebuilt first). The
// record points into the edge's own point array.
ZvEdgeStroke edgeStroke(ForcedEdge& edge, int divisor);
// One stroke per edge, in list order, pointing into the edges' arrays.
std::vector<ZvEdgeStroke> edgeStrokes(const QList<ForcedEdge*>& edges, int divisor);

// The strokes of a list of edges with copies of their points, for a command
// that hands them to the engine on its own thread: an edge deleted in the
// meantime takes nothing away from the engine.
class EdgeStrokeSet {
public:
    EdgeStrokeSet() = default;
    EdgeStrokeSet(const QList<ForcedEdge*>& edges, int divisor);
    EdgeStrokeSet(const EdgeStrokeSet&) = delete;
    EdgeStrokeSet& operator=(const EdgeStrokeSet&) = delete;
    EdgeStrokeSet(EdgeStrokeSet&&) = default;
    EdgeStrokeSet& operator=(EdgeStrokeSet&&) = default;

    const ZvEdgeStroke* data() const { return m_strokes.empty() ? nullptr : m_strokes.data(); }
    int count() const { return int(m_strokes.size()); }
    const ZvEdgeStroke& operator[](int i) const { return m_strokes[size_t(i)]; }

private:
    std::vector<std::vector<float>> m_points;
    std::vector<ZvEdgeStroke> m_strokes;
};
