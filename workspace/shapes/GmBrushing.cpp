/*
 * Adds itself to ShapeHost when built and removes itself before its stroke is destroyed.
 */
#include "shapes/GmBrushing.h"

#include "shapes/ShapeHost.h"

GmBrushing::GmBrushing(const QColor& colour) : m_brushing(colour)
{
    ShapeHost::instance().addStroke(this);
}

GmBrushing::~GmBrushing()
{
    ShapeHost::instance().removeStroke(this);
}
