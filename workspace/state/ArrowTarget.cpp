#include "state/ArrowTarget.h"

#include "model/GmModel.h"
#include "state/ForcedEdge.h"
#include "state/GmRegion.h"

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
    case ArrowTarget::RectType: return new RectRegion(GmModel::current(), entry);
    case ArrowTarget::PolyType: return new PolyRegion(GmModel::current(), entry);
    case ArrowTarget::BrushType: return new BrushRegion(GmModel::current(), entry);
    case ArrowTarget::ForcedEdgeType: return new ForcedEdge(entry);
    default: return nullptr;
    }
}
