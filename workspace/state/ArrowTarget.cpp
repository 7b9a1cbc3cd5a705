#include "state/ArrowTarget.h"

#include "state/ForcedEdge.h"

namespace {
ArrowTargetHost* g_host = nullptr;
}

ArrowTargetHost* ArrowTargetHost::instance()
{
    return g_host;
}

void ArrowTargetHost::install(ArrowTargetHost* host)
{
    g_host = host;
}

QColor ArrowTarget::outlineColour() const
{
    const ArrowTargetHost* host = ArrowTargetHost::instance();
    return host ? host->targetColour(isActive()) : QColor();
}

ArrowTarget* regionFromState(const QVariantMap& entry)
{
    switch (entry.value(QStringLiteral("type")).toInt()) {
    case ArrowTarget::RectType:
    case ArrowTarget::PolyType:
    case ArrowTarget::BrushType: {
        ArrowTargetHost* host = ArrowTargetHost::instance();
        return host ? host->patchFromState(entry) : nullptr;
    }
    case ArrowTarget::ForcedEdgeType: return new ForcedEdge(entry);
    default: return nullptr;
    }
}
