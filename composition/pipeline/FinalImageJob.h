#pragma once
// What the composition document hands to its final-image worker: the layer
// pictures with their positions, the canvas, the size the encoded picture may
// have, and the sharpen, backdrop blur and highlight settings.

#include <QImage>
#include <QList>
#include <QMetaType>
#include <QPoint>
#include <QPointF>
#include <QRect>

// A highlight spot: the fully highlighted cut-out shows through around the
// centre, at `strength` (0..255) opacity there, fading to nothing at `radius`.
struct HighlightPoint {
    QPointF centre;
    int radius = 0;
    int strength = 0;

    bool operator==(const HighlightPoint& other) const = default;
};

struct FinalImageJob {
    QRect canvas;            // the final picture's rectangle; its size is the picture's size
    int maxFileSizeKB = 80;  // target size of the encoded picture (1 KB = 1024 bytes)
    QImage backdrop;         // drawn at (0, 0)
    QImage cutout;
    QImage fullyHighlit;  // the cut-out layer fully highlighted, revealed by the highlight points
    QPoint cutoutPos;
    QImage shadow;
    QPoint shadowPos;
    QImage logo;
    QPoint logoPos;
    QImage text;
    QPoint textPos;
    QImage speechBubbles;
    QPoint speechBubblesPos;
    int sharpen = 0;             // unsharp-mask radius for the cut-out layer; 0 = off
    int compressBackground = 0;  // blur radius for the backdrop; 0 = off
    QList<HighlightPoint> highlightPoints;
};

Q_DECLARE_METATYPE(HighlightPoint)
