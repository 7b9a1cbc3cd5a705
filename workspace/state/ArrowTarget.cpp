/*
 * Holds the installed host, asks it for outline colours, and turns saved entries back into patches
 * or forced edges.
 */
#include "state/ArrowTarget.h"

#include "state/ForcedEdge.h"

namespace {
ArrowTargetHost* theArrowTargetHost = nullptr;
}

ArrowTargetHost* ArrowTargetHost::instance()
{
    return theArrowTargetHost;
}

void ArrowTargetHost::install(ArrowTargetHost* host)
{
    theArrowTargetHost = host;
}

QColor ArrowTarget::outlineColour() const
{
    const ArrowTargetHost* host = ArrowTargetHost::instance();
    return host ? host->targetColour(isActive()) : QColor();
}

ArrowTarget* regionFromState(const QVariantMap& entry)
{
    // An entry without "type" reads as 0 and is therefore taken for a rectangle patch.
    switch (entry.value(QStringLiteral("type")).toInt()) {
    case ArrowTarget::RectType:
    case ArrowTarget::PolyType:
    case ArrowTarget::BrushType: {
        ArrowTargetHost* host = ArrowTargetHost::instance();
        return host ? host->patchFromState(entry) : nullptr;
    }
    // A forced edge needs no host and gets no parent.
    case ArrowTarget::ForcedEdgeType: return new ForcedEdge(entry);
    default: return nullptr;
    }
}
