#pragma once
// What the tools need of the masking model's patches and drag rectangle
// beyond what ArrowTargetHost offers. The masking model installs these;
// unset functions read as "none".

#include <QPointF>
#include <functional>

class GmRegion;
class SegmentationStuff;

struct ToolTargetHooks {
    // A rectangle is being dragged out, and the way to drop it.
    std::function<bool()> hasDragRectangle;
    std::function<void()> clearDragRectangle;
    // Whether the image position lies inside the patch's shape.
    std::function<bool(GmRegion*, QPointF)> regionContains;
    // The patch's own edge-finding object when the patch uses its own edge
    // finding, else null.
    std::function<SegmentationStuff*(GmRegion*)> ownSegmentation;

    // The one set of hooks.
    static ToolTargetHooks& instance();
};
