#pragma once
// Names of the values that travel between the masking model, the canvas and
// the tab host. Image coordinates are pixels of the photograph. The dirty
// hints and the preview request are named in engine/MaskingValues.h.

#include "engine/MaskingValues.h"

#include <QPointF>
#include <QRectF>

using ImageRectF = QRectF;    // a rectangle in image coordinates
using ImagePointF = QPointF;  // a point in image coordinates
using GRectF = QRectF;        // the visible part of the photograph, image coordinates
