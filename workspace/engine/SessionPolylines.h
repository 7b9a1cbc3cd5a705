#pragma once
// The boundary polylines an engine session publishes (an analysis's edges, or
// a patch's outline right after its sub-session has begun), as polygons in
// working coordinates. The engine stores each point as (y, x).

#include <QList>
#include <QPolygonF>
#include <zorvec.h>

QList<QPolygonF> sessionPolylines(const ZvSession* session);
