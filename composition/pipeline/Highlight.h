#pragma once
// Highlight spots: the fully highlighted cut-out shows through the cut-out
// where spots are painted, in proportion to their brightness, and only where
// the cut-out itself is opaque.

#include "pipeline/FinalImageJob.h"

#include <QImage>
#include <QList>

class QPainter;

// The cut-out with the spots of `points` revealing `fullyHighlit` (drawn at
// (0, 0)); a null fullyHighlit leaves the cut-out unchanged.
QImage applyHighlightPoints(const QImage& cutout, const QList<HighlightPoint>& points, const QImage& fullyHighlit);

// One spot: a radial gradient of white from `strength` opacity at the centre to
// none at the radius.
void paintHighlightPoint(QPainter& painter, const HighlightPoint& point);
