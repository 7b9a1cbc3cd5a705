#pragma once
// A patch: an area of the photograph with masking settings of its own.

#include "state/ArrowTarget.h"

class GmRegion : public ArrowTarget {
    Q_OBJECT
public:
    using ArrowTarget::ArrowTarget;

    GmRegion* asRegion() override { return this; }
    ForcedEdge* asForcedEdge() override { return nullptr; }
};
