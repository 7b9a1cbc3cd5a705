#pragma once
// Names of the values that travel between the masking model, the canvas and
// the tab host. Image coordinates are pixels of the photograph.

#include <QPointF>
#include <QRectF>

using ImageRectF = QRectF;   // a rectangle in image coordinates
using ImagePointF = QPointF; // a point in image coordinates
using GRectF = QRectF;       // the visible part of the photograph, image coordinates
// 0 exact, 1 room for outlines, 2 room for handles.
using DirtyHint = int;
// 1: a patch preview on show must be dropped first.
using PatchPreviewWanted = int;
