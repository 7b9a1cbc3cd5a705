#pragma once
// Forced edges as the engine's edge-stroke records for a mask generation.
// The records point into the edges' own point arrays, which must outlive the
// engine call.

#include <QList>
#include <vector>
#include <zorvec.h>

class ForcedEdge;

// The edge's stroke at working-resolution divisor d (rebuilt first).
ZvEdgeStroke edgeStroke(ForcedEdge& edge, int divisor);
// One stroke per edge, in list order.
std::vector<ZvEdgeStroke> edgeStrokes(const QList<ForcedEdge*>& edges, int divisor);
