// Draws the program's compiled-in pictures (icons, cursors, handles and the
// program image) at build time, so that every picture the program names
// exists at its size. Plain vector drawing on transparent images; no fonts.
//
//     make_images <output folder>
//
// Writes each picture under its resource path and prints nothing.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Holds a table of pictures, each a relative path, a pixel size and a drawing function, and
// renders them one after another into PNG files. The functions that return a Draw do no painting
// themselves: they capture their colours and options in a closure, which main runs later on a
// painter scaled so that the unit square fills the image. Closures can be nested, so badges,
// handles and combined icons are built from simpler drawings, and what is painted later covers
// what came before. The table stores bare pointers to path texts, so those texts must outlive it.
// After the last picture main writes a resource list naming the same paths.
const QColor orange(250, 83, 37);
const QColor lightOrange(253, 185, 103);
const QColor white(255, 255, 255);
const QColor black(0, 0, 0);
const QColor dark(41, 35, 32);
const QColor grey(160, 160, 164);
const QColor red(220, 40, 30);
const QColor green(40, 180, 60);
const QColor blue(40, 90, 230);

// Every drawing works on a 1 x 1 square; the painter is scaled to the size.
using Draw = std::function<void(QPainter&)>;

// The width is in units of the square, not pixels, and scales with the painter: 0.05 is 2.4 pixels
// on a 48 pixel icon and 0.8 on a 16 pixel one. Round caps extend a line by half its width at both
// ends, so end points need that much room to the border.
QPen pen(const QColor& c, double width)
{
    return QPen(c, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The stroke is centred on the path, so the shape grows by half the width on each side. The pen
// and brush stay set on the painter afterwards; a caller that goes on drawing either relies on
// that or sets its own.
void outlined(QPainter& p, const QPainterPath& path, const QColor& fill, const QColor& line, double width = 0.05)
{
    p.setPen(pen(line, width));
    p.setBrush(fill);
    p.drawPath(path);
}

// An arrow pointing up, turned by the given angle (degrees, clockwise).
QPainterPath arrowPath(double angle)
{
    QPainterPath path;
    path.moveTo(0.5, 0.1);
    path.lineTo(0.85, 0.5);
    path.lineTo(0.62, 0.5);
    path.lineTo(0.62, 0.9);
    path.lineTo(0.38, 0.9);
    path.lineTo(0.38, 0.5);
    path.lineTo(0.15, 0.5);
    path.closeSubpath();
    QTransform t;
    // Calls on a QTransform apply to a point in reverse order: the centre moves to the origin, the
    // turn happens, and the centre moves back. For 90 degrees the tip (0.5, 0.1) becomes (0,
    // -0.4), then (0.4, 0), then (0.9, 0.5), so the arrow points right.
    t.translate(0.5, 0.5).rotate(angle).translate(-0.5, -0.5);
    return t.map(path);
}

Draw arrow(double angle, const QColor& fill, const QColor& line)
{
    // Captured by value because the closure runs long after this call has returned; a captured
    // reference would dangle.
    return [=](QPainter& p) { outlined(p, arrowPath(angle), fill, line, 0.04); };
}

// The shape looks the same after half a turn, so 0 and 180 degrees give one picture. At 45 degrees
// it runs from lower left to upper right, at 90 it is horizontal.
QPainterPath doubleArrow(double angle)
{
    QPainterPath path;
    path.moveTo(0.5, 0.08);
    path.lineTo(0.75, 0.33);
    path.lineTo(0.58, 0.33);
    path.lineTo(0.58, 0.67);
    path.lineTo(0.75, 0.67);
    path.lineTo(0.5, 0.92);
    path.lineTo(0.25, 0.67);
    path.lineTo(0.42, 0.67);
    path.lineTo(0.42, 0.33);
    path.lineTo(0.25, 0.33);
    path.closeSubpath();
    QTransform t;
    t.translate(0.5, 0.5).rotate(angle).translate(-0.5, -0.5);
    return t.map(path);
}

Draw doubleArrowIcon(double angle, const QColor& fill)
{
    return [=](QPainter& p) { outlined(p, doubleArrow(angle), fill, black, 0.04); };
}

Draw fourWay(const QColor& fill)
{
    return [=](QPainter& p) {
        // United into one outline first; drawing the two arrows one after the other would leave
        // the black edges of the second across the middle.
        QPainterPath both = doubleArrow(0).united(doubleArrow(90));
        outlined(p, both, fill, black, 0.04);
    };
}

// A curved arrow around the centre; clockwise or not.
Draw rotateArrow(bool clockwise, const QColor& colour)
{
    // Saved and restored because the mirroring below would otherwise affect whatever is drawn next
    // with this painter.
    return [=](QPainter& p) {
        p.save();
        if (!clockwise) {
            // The two calls together map x to 1 - x, so the arrow head's base at 0.42 goes to 0.58
            // and the clockwise picture becomes its mirror image.
            p.translate(1, 0);
            p.scale(-1, 1);
        }
        // The black arc is wider than the coloured one laid over it, which leaves a rim of (0.2 -
        // 0.12) / 2 = 0.04 on both sides.
        p.setPen(pen(black, 0.2));
        p.setBrush(Qt::NoBrush);
        QRectF ring(0.2, 0.2, 0.6, 0.6);
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. This
        // one starts at twelve o'clock and runs 270 degrees clockwise to nine o'clock, leaving the
        // upper left quarter open.
        p.drawArc(ring, 90 * 16, -270 * 16);
        p.setPen(pen(colour, 0.12));
        p.drawArc(ring, 90 * 16, -270 * 16);
        QPainterPath head;
        // The tip lies at the height of the ring's top, y = 0.2, and points right, which is the
        // clockwise direction there.
        head.moveTo(0.62, 0.2);
        head.lineTo(0.42, 0.04);
        head.lineTo(0.42, 0.36);
        head.closeSubpath();
        outlined(p, head, colour, black, 0.03);
        p.restore();
    };
}

// The sign picks the mark in the lens: 0 leaves it empty, a negative value draws a minus and a
// positive value a plus.
Draw magnifier(int sign, const QColor& glass)
{
    return [=](QPainter& p) {
        p.setPen(pen(dark, 0.14));
        p.drawLine(QPointF(0.6, 0.6), QPointF(0.9, 0.9));
        p.setPen(pen(white, 0.07));
        p.setBrush(glass);
        p.drawEllipse(QRectF(0.1, 0.1, 0.55, 0.55));
        p.setPen(pen(dark, 0.08));
        // Any non-zero sign gets the horizontal bar and a positive one adds the vertical bar. Both
        // are centred on 0.375, the middle of the lens: 0.1 + 0.55 / 2.
        if (sign != 0) p.drawLine(QPointF(0.25, 0.375), QPointF(0.5, 0.375));
        if (sign > 0) p.drawLine(QPointF(0.375, 0.25), QPointF(0.375, 0.5));
    };
}

Draw notAllowed()
{
    return [](QPainter& p) {
        p.setPen(pen(red, 0.12));
        // Partly transparent, so what lies under the cursor still shows through the disc.
        p.setBrush(QColor(255, 255, 255, 180));
        p.drawEllipse(QRectF(0.12, 0.12, 0.76, 0.76));
        p.drawLine(QPointF(0.25, 0.25), QPointF(0.75, 0.75));
    };
}

// A hand: open palm, grabbing fist, or pointing finger.
Draw hand(int kind, const QColor& skin)
{
    // The kinds are numbered in the order given above: 0 is the open palm, 1 the fist and 2 the
    // pointing finger. Other numbers draw like 0.
    return [=](QPainter& p) {
        QPainterPath path;
        path.addRoundedRect(QRectF(0.25, 0.45, 0.5, 0.45), 0.12, 0.12);
        const int fingers = kind == 2 ? 1 : 4;
        for (int i = 0; i < fingers; ++i) {
            const double x = kind == 2 ? 0.3 : 0.25 + i * 0.125;
            // A smaller top means a longer finger. For the open palm the tops are 0.225, 0.175,
            // 0.175 and 0.225, so the two middle fingers stand out; the fist has four equal short
            // ones.
            const double top = kind == 1 ? 0.38 : (kind == 2 ? 0.08 : 0.15 + std::abs(1.5 - i) * 0.05);
            // The height works out as 0.65 - top, so whatever the length, a finger ends at y =
            // 0.65, well inside the palm that starts at 0.45.
            path.addRoundedRect(QRectF(x, top, 0.11, 0.55 - top + 0.1), 0.05, 0.05);
        }
        // The fist has no thumb showing.
        if (kind != 1) path.addRoundedRect(QRectF(0.12, 0.5, 0.2, 0.1), 0.05, 0.05);
        // Palm, fingers and thumb overlap; simplifying merges them so that the stroke does not
        // follow edges that cross inside the hand.
        outlined(p, path.simplified(), skin, black, 0.04);
    };
}

Draw scissors(const QColor& colour)
{
    return [=](QPainter& p) {
        p.setPen(pen(grey, 0.07));
        p.drawLine(QPointF(0.35, 0.6), QPointF(0.8, 0.1));
        p.drawLine(QPointF(0.65, 0.6), QPointF(0.2, 0.1));
        p.setPen(pen(colour, 0.08));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(0.14, 0.6, 0.26, 0.26));
        p.drawEllipse(QRectF(0.6, 0.6, 0.26, 0.26));
    };
}

Draw floppy(const QColor& colour)
{
    return [=](QPainter& p) {
        QPainterPath body;
        body.moveTo(0.12, 0.12);
        body.lineTo(0.75, 0.12);
        body.lineTo(0.88, 0.25);
        body.lineTo(0.88, 0.88);
        body.lineTo(0.12, 0.88);
        body.closeSubpath();
        outlined(p, body, colour, dark, 0.04);
        // The body's outline pen is still set here and would put a border around the label and the
        // shutter.
        p.setPen(Qt::NoPen);
        p.setBrush(white);
        p.drawRect(QRectF(0.25, 0.55, 0.5, 0.3));
        p.setBrush(dark);
        p.drawRect(QRectF(0.3, 0.14, 0.36, 0.22));
        // The dark shutter gets a small patch in the body's colour, which reads as an opening
        // through to the disc.
        p.setBrush(colour);
        p.drawRect(QRectF(0.54, 0.17, 0.08, 0.16));
    };
}

Draw printer()
{
    // Depth comes from the painting order: the printer covers the lower end of the back sheet, and
    // the front sheet is laid over the printer.
    return [](QPainter& p) {
        p.setPen(pen(dark, 0.04));
        p.setBrush(white);
        p.drawRect(QRectF(0.28, 0.1, 0.44, 0.3));
        p.setBrush(grey);
        p.drawRoundedRect(QRectF(0.1, 0.35, 0.8, 0.35), 0.06, 0.06);
        p.setBrush(white);
        p.drawRect(QRectF(0.28, 0.6, 0.44, 0.3));
        p.setBrush(orange);
        p.drawEllipse(QRectF(0.75, 0.42, 0.07, 0.07));
    };
}

// A paint brush with a coloured tip and a streak of the colour.
Draw brush(const QColor& tip, bool region)
{
    // With region set, the brush stands beside an outlined blob filled with a translucent tip
    // colour; otherwise it trails a plain streak.
    return [=](QPainter& p) {
        if (region) {
            QPainterPath blob;
            blob.moveTo(0.1, 0.6);
            blob.cubicTo(0.1, 0.3, 0.45, 0.35, 0.55, 0.55);
            blob.cubicTo(0.65, 0.8, 0.3, 0.95, 0.1, 0.6);
            p.setPen(pen(blue, 0.05));
            p.setBrush(QColor(tip.red(), tip.green(), tip.blue(), 150));
            p.drawPath(blob);
        } else {
            p.setPen(pen(tip, 0.1));
            p.drawLine(QPointF(0.12, 0.85), QPointF(0.45, 0.7));
        }
        // Handle, metal band and tip run from upper right to lower left. Each is wider than the
        // one before (0.1, 0.12, 0.14) and painted over its end, so the joints are hidden.
        p.setPen(pen(dark, 0.1));
        p.drawLine(QPointF(0.55, 0.45), QPointF(0.9, 0.1));
        p.setPen(pen(grey, 0.12));
        p.drawLine(QPointF(0.48, 0.52), QPointF(0.56, 0.44));
        p.setPen(pen(tip, 0.14));
        p.drawLine(QPointF(0.36, 0.64), QPointF(0.46, 0.54));
    };
}

Draw check()
{
    // The brush is not set here. A fresh QPainter has none; with a brush in force Qt would fill
    // the open tick as though its ends were joined.
    return [](QPainter& p) {
        QPainterPath path;
        path.moveTo(0.15, 0.55);
        path.lineTo(0.4, 0.8);
        path.lineTo(0.85, 0.2);
        p.setPen(pen(dark, 0.2));
        p.drawPath(path);
        p.setPen(pen(green, 0.13));
        p.drawPath(path);
    };
}

Draw cross(const QColor& colour)
{
    return [=](QPainter& p) {
        // Both dark strokes are drawn before both coloured ones. Finishing one diagonal at a time
        // would let the dark rim of the second cut across the colour of the first.
        for (const auto& [c, w] : {std::pair{dark, 0.2}, std::pair{colour, 0.13}}) {
            p.setPen(pen(c, w));
            p.drawLine(QPointF(0.2, 0.2), QPointF(0.8, 0.8));
            p.drawLine(QPointF(0.8, 0.2), QPointF(0.2, 0.8));
        }
    };
}

// A small landscape picture: sky, sun and hills.
void picture(QPainter& p, const QRectF& r)
{
    // The gradient is tied to the rectangle's own top and bottom, so the whole range of the sky
    // shows wherever the picture is placed.
    QLinearGradient sky(r.topLeft(), r.bottomLeft());
    sky.setColorAt(0, QColor(120, 180, 240));
    sky.setColorAt(1, QColor(220, 235, 250));
    p.setPen(pen(dark, 0.04));
    p.setBrush(sky);
    p.drawRect(r);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 220, 60));
    // Width and height both come from the rectangle's width, which keeps the sun round in a
    // rectangle that is not square: 0.168 each way for a width of 0.84.
    p.drawEllipse(QRectF(r.x() + r.width() * 0.6, r.y() + r.height() * 0.15, r.width() * 0.2, r.width() * 0.2));
    QPainterPath hills;
    // The outline starts and ends in the bottom corners, so the hills fill the lower part without
    // a gap at the frame.
    hills.moveTo(r.left(), r.bottom());
    hills.lineTo(r.left(), r.top() + r.height() * 0.7);
    hills.quadTo(r.left() + r.width() * 0.3, r.top() + r.height() * 0.3, r.left() + r.width() * 0.6,
                 r.top() + r.height() * 0.75);
    hills.quadTo(r.left() + r.width() * 0.8, r.top() + r.height() * 0.55, r.right(), r.top() + r.height() * 0.7);
    hills.lineTo(r.right(), r.bottom());
    hills.closeSubpath();
    p.setBrush(QColor(70, 150, 60));
    p.drawPath(hills);
}

Draw pictureWith(const std::function<void(QPainter&)>& extra)
{
    return [=](QPainter& p) {
        picture(p, QRectF(0.08, 0.15, 0.84, 0.65));
        // An empty function is allowed and means the plain picture; calling it without this test
        // would throw. The extra is drawn last and so lies on top.
        if (extra) extra(p);
    };
}

// The badge sits in the lower right corner around (0.77, 0.77), so it can be added to a drawing
// that fills the square. The arms reach 0.11 from that centre.
Draw plusBadge(const QColor& colour)
{
    return [=](QPainter& p) {
        p.setPen(pen(dark, 0.03));
        p.setBrush(colour);
        p.drawEllipse(QRectF(0.58, 0.58, 0.38, 0.38));
        p.setPen(pen(white, 0.07));
        p.drawLine(QPointF(0.77, 0.66), QPointF(0.77, 0.88));
        p.drawLine(QPointF(0.66, 0.77), QPointF(0.88, 0.77));
    };
}

Draw crossBadge()
{
    return [](QPainter& p) {
        p.setPen(pen(dark, 0.03));
        p.setBrush(red);
        p.drawEllipse(QRectF(0.58, 0.58, 0.38, 0.38));
        p.setPen(pen(white, 0.07));
        // The arms go 0.08 each way along both axes, about 0.113 on the diagonal, which matches
        // the reach of the plus in the other badge.
        p.drawLine(QPointF(0.69, 0.69), QPointF(0.85, 0.85));
        p.drawLine(QPointF(0.85, 0.69), QPointF(0.69, 0.85));
    };
}

// A capital T made of two bars, scaled into the given rectangle.
void letterT(QPainter& p, const QRectF& r, const QColor& colour)
{
    p.setPen(pen(dark, 0.03));
    p.setBrush(colour);
    QPainterPath t;
    t.addRect(QRectF(r.x(), r.y(), r.width(), r.height() * 0.2));
    // The stem is 0.24 of the width and starts at 0.38, so its middle is at 0.5. It also runs
    // through the top bar, and the merging below removes the edges inside the letter.
    t.addRect(QRectF(r.x() + r.width() * 0.38, r.y(), r.width() * 0.24, r.height()));
    p.drawPath(t.simplified());
}

Draw speechBubble(const QColor& fill)
{
    return [=](QPainter& p) {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(0.08, 0.12, 0.84, 0.55), 0.2, 0.2);
        QPainterPath tail;
        // The tail starts inside the bubble, whose lower edge is at 0.67, so uniting the two
        // leaves no line between them.
        tail.moveTo(0.3, 0.6);
        tail.lineTo(0.22, 0.9);
        tail.lineTo(0.5, 0.62);
        tail.closeSubpath();
        outlined(p, bubble.united(tail), fill, dark, 0.05);
    };
}

Draw curvedArrow(bool redo)
{
    return [=](QPainter& p) {
        p.save();
        // Undo is the shape as written, with its head pointing left. Redo is the same shape under
        // x to 1 - x, which moves the tip from 0.08 to 0.92.
        if (redo) {
            p.translate(1, 0);
            p.scale(-1, 1);
        }
        QPainterPath curve;
        curve.moveTo(0.3, 0.4);
        curve.cubicTo(0.6, 0.25, 0.95, 0.45, 0.75, 0.85);
        p.setPen(pen(dark, 0.2));
        p.drawPath(curve);
        p.setPen(pen(lightOrange, 0.12));
        p.drawPath(curve);
        // Drawn after the curve so that the head hides the curve's round start at (0.3, 0.4).
        QPainterPath head;
        head.moveTo(0.08, 0.42);
        head.lineTo(0.38, 0.18);
        head.lineTo(0.4, 0.6);
        head.closeSubpath();
        outlined(p, head, lightOrange, dark, 0.03);
        p.restore();
    };
}

Draw stacked(bool forward)
{
    return [=](QPainter& p) {
        p.setPen(pen(dark, 0.04));
        // The second square overlaps the first, so the order decides which is in front. Orange
        // marks the item being moved: on top for forward, underneath for backward, with a matching
        // arrow up or down.
        p.setBrush(forward ? grey : orange);
        p.drawRect(QRectF(0.12, 0.12, 0.45, 0.45));
        p.setBrush(forward ? orange : grey);
        p.drawRect(QRectF(0.4, 0.4, 0.45, 0.45));
        (forward ? arrow(0, white, dark) : arrow(180, white, dark))(p);
    };
}

Draw smoothing(bool on)
{
    return [=](QPainter& p) {
        QPainterPath edge;
        edge.moveTo(0.1, 0.7);
        if (on) {
            edge.cubicTo(0.35, 0.1, 0.65, 0.1, 0.9, 0.7);
        } else {
            // Odd steps rise to y = 0.35 and even ones fall back to 0.7 - i * 0.03, so the points
            // go (0.2, 0.35), (0.3, 0.64), (0.4, 0.35), (0.5, 0.58) and so on: a jagged edge in
            // place of the smooth curve.
            for (int i = 1; i <= 8; ++i) edge.lineTo(0.1 + i * 0.1, (i % 2) ? 0.35 : 0.7 - i * 0.03);
        }
        edge.lineTo(0.9, 0.9);
        edge.lineTo(0.1, 0.9);
        edge.closeSubpath();
        outlined(p, edge, on ? lightOrange : grey, dark, 0.04);
    };
}

Draw checker()
{
    return [](QPainter& p) {
        p.setPen(Qt::NoPen);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                // Cells whose column and row add up to an odd number are grey, which alternates
                // them in both directions.
                p.setBrush(((x + y) % 2) ? QColor(200, 200, 200) : white);
                p.drawRect(QRectF(0.1 + x * 0.2, 0.1 + y * 0.2, 0.2, 0.2));
            }
        // Covers the left half with a translucent orange, so the checks remain visible beneath it.
        // The frame comes last, with no brush, and keeps its full line.
        p.setBrush(QColor(250, 83, 37, 200));
        p.drawRect(QRectF(0.1, 0.1, 0.4, 0.8));
        p.setPen(pen(dark, 0.04));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0.1, 0.1, 0.8, 0.8));
    };
}

Draw wells()
{
    return [](QPainter& p) {
        const QColor colours[] = {red, green, blue};
        for (int i = 0; i < 3; ++i) {
            p.setPen(pen(dark, 0.05));
            p.setBrush(colours[i]);
            // The steps of 0.29 place the last well's right edge at 0.08 + 0.58 + 0.26 = 0.92,
            // symmetrical with the left margin.
            p.drawRect(QRectF(0.08 + i * 0.29, 0.3, 0.26, 0.4));
        }
    };
}

Draw frameWithCorners(bool inward)
{
    return [=](QPainter& p) {
        p.setPen(pen(white, 0.08));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(0.15, 0.15, 0.7, 0.7));
        p.setPen(pen(lightOrange, 0.1));
        const double a = inward ? 0.3 : 0.05, b = inward ? 0.05 : 0.3;
        // The short diagonal crosses the frame's corner at 0.15. Replacing a coordinate by 1 minus
        // itself mirrors it into the other three corners.
        p.drawLine(QPointF(a, a), QPointF(b, b));
        p.drawLine(QPointF(1 - a, a), QPointF(1 - b, b));
        p.drawLine(QPointF(a, 1 - a), QPointF(b, 1 - b));
        p.drawLine(QPointF(1 - a, 1 - a), QPointF(1 - b, 1 - b));
    };
}

// Two bars with a colon of dots between them read as 1:1 without needing a font.
Draw oneToOne()
{
    return [](QPainter& p) {
        p.setPen(pen(white, 0.12));
        p.drawLine(QPointF(0.2, 0.2), QPointF(0.2, 0.85));
        p.drawLine(QPointF(0.8, 0.2), QPointF(0.8, 0.85));
        p.setPen(Qt::NoPen);
        p.setBrush(white);
        p.drawEllipse(QRectF(0.44, 0.3, 0.12, 0.12));
        p.drawEllipse(QRectF(0.44, 0.62, 0.12, 0.12));
    };
}

// The sizes are shares of the unit square and the rectangle is centred: 0.55 x 0.8 covers x from
// 0.225 to 0.775 and y from 0.1 to 0.9. The pen adds 0.05 outside, so values above 0.9 would be
// clipped.
Draw aspect(double w, double h)
{
    return [=](QPainter& p) {
        p.setPen(pen(white, 0.1));
        p.setBrush(QColor(253, 185, 103, 120));
        p.drawRect(QRectF(0.5 - w / 2, 0.5 - h / 2, w, h));
    };
}

Draw handleDot(const QColor& colour, const Draw& mark)
{
    // Capturing by value copies the mark itself although it is passed by reference. That matters
    // because callers pass temporaries that are gone before the closure runs.
    return [=](QPainter& p) {
        p.setPen(pen(dark, 0.08));
        p.setBrush(colour);
        p.drawEllipse(QRectF(0.06, 0.06, 0.88, 0.88));
        p.save();
        // The mark still draws on its own unit square, now placed from 0.2 to 0.8 inside the dot.
        // Its middle stays at 0.5, an edge at 0.1 moves to 0.26, and a line of 0.04 thins to
        // 0.024.
        p.translate(0.2, 0.2);
        p.scale(0.6, 0.6);
        mark(p);
        p.restore();
    };
}

Draw clone()
{
    // The orange square is painted last and partly covers the grey one, so it reads as the copy in
    // front.
    return [](QPainter& p) {
        p.setPen(pen(dark, 0.04));
        p.setBrush(grey);
        p.drawRoundedRect(QRectF(0.1, 0.1, 0.5, 0.5), 0.06, 0.06);
        p.setBrush(lightOrange);
        p.drawRoundedRect(QRectF(0.4, 0.4, 0.5, 0.5), 0.06, 0.06);
    };
}

Draw share()
{
    return [](QPainter& p) {
        p.setPen(pen(white, 0.07));
        p.drawLine(QPointF(0.25, 0.5), QPointF(0.75, 0.22));
        p.drawLine(QPointF(0.25, 0.5), QPointF(0.75, 0.78));
        // The discs come after the lines and hide where these meet at the three nodes.
        p.setPen(pen(dark, 0.04));
        p.setBrush(orange);
        for (const QPointF& c : {QPointF(0.25, 0.5), QPointF(0.75, 0.22), QPointF(0.75, 0.78)})
            p.drawEllipse(c, 0.13, 0.13);
    };
}

Draw eye()
{
    return [](QPainter& p) {
        QPainterPath lid;
        lid.moveTo(0.05, 0.5);
        lid.quadTo(0.5, 0.05, 0.95, 0.5);
        lid.quadTo(0.5, 0.95, 0.05, 0.5);
        outlined(p, lid, white, dark, 0.05);
        // The dark pen left by the lid's outline is still in force and gives the iris and the
        // pupil their rims.
        p.setBrush(blue);
        p.drawEllipse(QPointF(0.5, 0.5), 0.16, 0.16);
        p.setBrush(dark);
        p.drawEllipse(QPointF(0.5, 0.5), 0.07, 0.07);
    };
}

Draw page(const Draw& badge)
{
    return [=](QPainter& p) {
        QPainterPath sheet;
        sheet.moveTo(0.2, 0.08);
        sheet.lineTo(0.6, 0.08);
        sheet.lineTo(0.8, 0.28);
        sheet.lineTo(0.8, 0.92);
        sheet.lineTo(0.2, 0.92);
        sheet.closeSubpath();
        outlined(p, sheet, white, dark, 0.04);
        // The badge is drawn over the finished sheet and brings its own pens and brushes.
        badge(p);
    };
}

Draw gradientBlob()
{
    return [](QPainter& p) {
        // The gradient's radius equals the radius of the ellipse below, 0.84 / 2, so the colour
        // has faded to nothing exactly at the edge and no rim shows.
        QRadialGradient g(QPointF(0.5, 0.5), 0.42);
        g.setColorAt(0, blue);
        g.setColorAt(0.6, QColor(40, 90, 230, 160));
        g.setColorAt(1, QColor(40, 90, 230, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawEllipse(QRectF(0.08, 0.08, 0.84, 0.84));
        brush(blue, false)(p);
    };
}

Draw fontSize()
{
    return [](QPainter& p) {
        // Both letters end at y = 0.85, so the large and the small T stand on one line.
        letterT(p, QRectF(0.08, 0.15, 0.5, 0.7), white);
        letterT(p, QRectF(0.6, 0.45, 0.3, 0.4), lightOrange);
    };
}

Draw fontColour()
{
    return [](QPainter& p) {
        letterT(p, QRectF(0.2, 0.08, 0.6, 0.62), white);
        p.setPen(Qt::NoPen);
        // Gradient coordinates are in unit-square terms too: they span the bar from 0.1 to 0.9,
        // with green at its middle.
        QLinearGradient g(0.1, 0, 0.9, 0);
        g.setColorAt(0, red);
        g.setColorAt(0.5, green);
        g.setColorAt(1, blue);
        p.setBrush(g);
        p.drawRect(QRectF(0.1, 0.78, 0.8, 0.14));
    };
}

Draw fontType()
{
    return [](QPainter& p) {
        letterT(p, QRectF(0.15, 0.12, 0.7, 0.76), white);
        p.setPen(pen(lightOrange, 0.06));
        p.drawLine(QPointF(0.12, 0.94), QPointF(0.88, 0.94));
    };
}

Draw bubbleOpacity()
{
    return [](QPainter& p) {
        // The checks go first so that they show through the translucent bubble.
        checker()(p);
        speechBubble(QColor(255, 255, 255, 160))(p);
    };
}

Draw programImage(bool installer)
{
    return [=](QPainter& p) {
        // A rounded tile with a tessellation of hexagons in the theme's colours.
        QLinearGradient g(0, 0, 0, 1);
        g.setColorAt(0, QColor(87, 77, 72));
        g.setColorAt(1, QColor(41, 35, 32));
        p.setPen(Qt::NoPen);
        p.setBrush(g);
        p.drawRoundedRect(QRectF(0.03, 0.03, 0.94, 0.94), 0.18, 0.18);
        // Hexagons with corner radius r and flat tops: columns are 1.5 * r = 0.165 apart, rows
        // sqrt(3) * r = 0.191.
        const double r = 0.11;
        const double h = std::sqrt(3.0) * r;
        int n = 0;
        for (int row = -1; row < 7; ++row) {
            for (int col = -1; col < 7; ++col) {
                const double cx = 0.14 + col * 1.5 * r;
                // Odd columns drop by half a row so that the hexagons interlock. In C++ -1 % 2 is
                // -1, so 2 is added and the remainder taken again, which makes column -1 count as
                // odd.
                const double cy = 0.14 + row * h + ((col % 2 + 2) % 2) * h / 2;
                const double d = std::hypot(cx - 0.5, cy - 0.5);
                // Keeps centres within 0.36 of the middle, which trims the grid to a roughly round
                // patch inside the tile.
                if (d > 0.36) continue;
                QPainterPath hex;
                for (int k = 0; k < 6; ++k) {
                    const double a = k * M_PI / 3;
                    // Drawn at 0.92 of the grid's radius, so a narrow line of the dark tile
                    // separates neighbours.
                    const QPointF pt(cx + r * 0.92 * std::cos(a), cy + r * 0.92 * std::sin(a));
                    k ? hex.lineTo(pt) : hex.moveTo(pt);
                }
                hex.closeSubpath();
                // Runs from 0 in the middle to 1 at the rim and shifts the colour from light
                // orange (0.99, 0.73, 0.4) to a deep one (0.98, 0.33, 0.14).
                const double t = d / 0.36;
                p.setBrush(QColor::fromRgbF(0.99 - 0.01 * t, 0.73 - 0.4 * t, 0.4 - 0.26 * t));
                p.drawPath(hex);
                ++n;
            }
        }
        // The installer variant is the same tile with a downward arrow laid over the hexagons.
        if (installer) arrow(180, white, dark)(p);
        (void)n;
    };
}

// One square picture. The path is relative to the output folder and is not owned here, so it must
// be a literal or a text kept in static storage; the size is the edge length in pixels.
struct Picture {
    const char* path;
    int size;
    Draw draw;
};

// Collects the table in three stages: entries with full paths, arrows in four directions and three
// colourings, and lists of short names that are completed with their folder. Nothing is painted
// yet.
std::vector<Picture> pictures()
{
    std::vector<Picture> list = {
        {"kiv/handle_drag.png", 24, handleDot(white, fourWay(orange))},
        {"kiv/handle_scale.png", 24, handleDot(white, doubleArrowIcon(45, orange))},
        {"kiv/handle_bubble_arrow.png", 24, handleDot(white, arrow(135, orange, dark))},
        {"kiv/handle_rotate.png", 24, handleDot(white, rotateArrow(true, orange))},
        {"kiv/icon_scissors_orange_48.png", 48, scissors(orange)},
        {"kiv/icon_floppydisc_orange_48.png", 48, floppy(orange)},
        {"images/kiv/missing_icon.png", 48, cross(red)},
        {"images/slider_handle_horizontal.png", 16,
         [](QPainter& p) {
             p.setPen(pen(QColor(173, 173, 173), 0.08));
             p.setBrush(QColor(230, 230, 230));
             p.drawRoundedRect(QRectF(0.1, 0.05, 0.8, 0.9), 0.2, 0.2);
         }},
        {"images/curs_mask_handgrab.png", 32, hand(1, white)},
        {"images/curs_mask_handopen.png", 32, hand(0, white)},
        {"images/curs_mask_handpoint.png", 32, hand(2, white)},
        {"images/curs_data_handgrab.png", 32, hand(1, lightOrange)},
        {"images/curs_data_handopen.png", 32, hand(0, lightOrange)},
        {"images/curs_data_handpoint.png", 32, hand(2, lightOrange)},
        {"images/rotate_clockwise.png", 32, rotateArrow(true, lightOrange)},
        {"images/rotate_anti_clockwise.png", 32, rotateArrow(false, lightOrange)},
        {"images/temp_pipeline_arrow.png", 48, arrow(90, lightOrange, dark)},
        {"images/launcherwidget.png", 128, programImage(false)},
        {"images/launcherwidget_sketch.png", 128,
         [](QPainter& p) {
             p.setPen(pen(white, 0.02));
             p.setBrush(Qt::NoBrush);
             p.drawRoundedRect(QRectF(0.05, 0.05, 0.9, 0.9), 0.15, 0.15);
         }},
        {"images/2arrow-show-icon-16x16.png", 16, [](QPainter& p) { arrow(180, white, dark)(p); }},
        {"images/2arrow-hide-icon-16x16.png", 16, [](QPainter& p) { arrow(0, white, dark)(p); }},
        {"images/nav_zoom_in.png", 16, magnifier(1, QColor(255, 255, 255, 200))},
        {"images/nav_zoom_out.png", 16, magnifier(-1, QColor(255, 255, 255, 200))},
        {"images/tool_mark_preview.png", 48, eye()},
        {"bling/tool_edge_finding.png", 48,
         [](QPainter& p) {
             picture(p, QRectF(0.08, 0.15, 0.84, 0.7));
             p.setPen(pen(blue, 0.05));
             p.setBrush(Qt::NoBrush);
             QPainterPath edge;
             edge.moveTo(0.08, 0.6);
             edge.quadTo(0.3, 0.3, 0.55, 0.62);
             edge.quadTo(0.75, 0.45, 0.92, 0.6);
             p.drawPath(edge);
         }},
        {"bling/tool_edge_blending.png", 48, gradientBlob()},
        {"images/kiv/application512pix/application.png", 512, programImage(false)},
        {"images/kiv/application512pix/installer.png", 512, programImage(true)},
    };

    // The order matches quarter turns clockwise from up, so index 1 with 90 degrees is right and
    // index 3 with 270 is left.
    const char* directions[] = {"up", "right", "down", "left"};
    for (int i = 0; i < 4; ++i) {
        const QByteArray base = QByteArray("images/kiv/cursors32pix/arrow_") + directions[i];
        static std::vector<QByteArray> names;  // keeps the path texts alive
        names.push_back(base + ".png");
        names.push_back(base + "_black.png");
        names.push_back(base + "_white.png");
        // The three names just added are found by counting back from the end. When the vector
        // grows its QByteArray objects move, but their character data stays where it is, so
        // pointers handed out in earlier rounds remain valid.
        const size_t n = names.size();
        list.push_back({names[n - 3].constData(), 32, arrow(90.0 * i, lightOrange, black)});
        list.push_back({names[n - 2].constData(), 32, arrow(90.0 * i, black, white)});
        list.push_back({names[n - 1].constData(), 32, arrow(90.0 * i, white, black)});
    }

    // The path field holds a bare name for now; the folder and the extension are added further
    // down, and these entries themselves do not reach the result.
    const std::vector<Picture> cursors = {
        {"arrow_down_right", 32, arrow(135, lightOrange, black)},
        {"rotate", 32, rotateArrow(true, lightOrange)},
        {"rotate_dormant", 32, rotateArrow(true, grey)},
        {"scale", 32, doubleArrowIcon(45, lightOrange)},
        {"scale_dormant", 32, doubleArrowIcon(45, grey)},
        {"translate", 32, fourWay(lightOrange)},
        {"translate_dormant", 32, fourWay(grey)},
        {"pan_mouseup", 32, hand(0, white)},
        {"pan_dragging", 32, hand(1, white)},
        {"setwidth", 32, doubleArrowIcon(90, lightOrange)},
        {"zoom", 32, magnifier(0, QColor(255, 255, 255, 200))},
        {"zoom_in", 32, magnifier(1, QColor(255, 255, 255, 200))},
        {"zoom_out", 32, magnifier(-1, QColor(255, 255, 255, 200))},
        {"not_allowed", 32, notAllowed()},
        {"generic_interaction_cursor", 32,
         [](QPainter& p) {
             QPainterPath pointer;
             pointer.moveTo(0.15, 0.05);
             pointer.lineTo(0.15, 0.8);
             pointer.lineTo(0.35, 0.62);
             pointer.lineTo(0.5, 0.92);
             pointer.lineTo(0.62, 0.86);
             pointer.lineTo(0.48, 0.57);
             pointer.lineTo(0.75, 0.57);
             pointer.closeSubpath();
             outlined(p, pointer, white, black, 0.05);
         }},
    };
    const std::vector<Picture> icons = {
        {"print", 48, printer()},
        {"delete_pixels", 48, brush(red, false)},
        {"smoothing_off", 48, smoothing(false)},
        {"smoothing_on", 48, smoothing(true)},
        {"push_backward", 48, stacked(false)},
        {"bring_forward", 48, stacked(true)},
        {"new_backdrop", 48, pictureWith(plusBadge(green))},
        {"delete_backdrop", 48, pictureWith(crossBadge())},
        {"original_image", 48, pictureWith(nullptr)},
        {"speech_bubble", 48, speechBubble(white)},
        {"speech_bubble_opacity", 48, bubbleOpacity()},
        {"speech_bubble_colour", 48, speechBubble(lightOrange)},
        {"text_tool", 48, [](QPainter& p) { letterT(p, QRectF(0.15, 0.12, 0.7, 0.76), white); }},
        {"text_font_type", 48, fontType()},
        {"text_font_size", 48, fontSize()},
        {"text_font_colour", 48, fontColour()},
        {"undo", 48, curvedArrow(false)},
        {"redo", 48, curvedArrow(true)},
        {"clone", 48, clone()},
        {"restore", 48, brush(green, false)},
        {"cutout", 48, scissors(lightOrange)},
        {"apply", 48, check()},
        {"cancel", 48, cross(red)},
        {"share", 48, share()},
        {"save", 48, floppy(lightOrange)},
        {"preview_image", 48, eye()},
        {"canvas_size", 48, frameWithCorners(false)},
        {"toggle_display", 48, checker()},
        {"blend", 48, gradientBlob()},
        {"delete_region", 48, brush(red, true)},
        {"delete", 48, cross(orange)},
        {"display_colour", 48, wells()},
        {"new_image", 48, page(plusBadge(green))},
    };
    const std::vector<Picture> navigation = {
        {"image_aspect_square", 16, aspect(0.7, 0.7)},          {"image_aspect_portrait", 16, aspect(0.55, 0.8)},
        {"image_aspect_landscape", 16, aspect(0.8, 0.55)},      {"colourwells", 16, wells()},
        {"zoom", 16, magnifier(0, QColor(255, 255, 255, 200))}, {"actual_size", 16, oneToOne()},
        {"fit_to_screen", 16, frameWithCorners(true)},
    };
    // Static because the returned table points into these texts after the function has ended.
    static std::vector<QByteArray> folderNames;
    auto addFolder = [&](const char* folder, const std::vector<Picture>& entries) {
        for (const Picture& entry : entries) {
            folderNames.push_back(QByteArray(folder) + entry.path + ".png");
        }
        // Finds where this group starts in the shared list. The 15 cursors come first; after the
        // 33 icons are added the size is 48, so the icons begin at 48 - 33 = 15.
        const size_t first = folderNames.size() - entries.size();
        for (size_t i = 0; i < entries.size(); ++i)
            list.push_back({folderNames[first + i].constData(), entries[i].size, entries[i].draw});
    };
    // Room for the 55 names of the three groups, so the list does not have to grow while they are
    // added.
    folderNames.reserve(64);
    addFolder("images/kiv/cursors32pix/", cursors);
    addFolder("images/kiv/icons48pix/", icons);
    addFolder("images/kiv/navigation16pix/", navigation);
    return list;
}

}  // namespace

// Returns 2 for a wrong number of arguments, 1 when a file cannot be written and 0 otherwise. No
// application object is created; painting on a QImage works without one as long as no text is
// drawn.
int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_images <output folder>\n");
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    QString qrc = QStringLiteral("<RCC>\n  <qresource prefix=\"/\">\n");
    // The temporary table lives until the loop ends, so the paths and closures can be used by
    // reference.
    for (const Picture& picture : pictures()) {
        QImage image(picture.size, picture.size, QImage::Format_ARGB32_Premultiplied);
        // The memory of a new QImage is not initialised; without this, unpainted areas would hold
        // random pixels.
        image.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is saved, so that drawing is
            // finished and the image is no longer in use by it.
            QPainter painter(&image);
            painter.setRenderHint(QPainter::Antialiasing);
            // From here the unit square covers the image: 0.5 is pixel 24 in a 48 pixel picture
            // and 256 in one of 512.
            painter.scale(picture.size, picture.size);
            picture.draw(painter);
        }
        const QString path = out + QLatin1Char('/') + QString::fromLatin1(picture.path);
        // Creates missing parent folders and accepts existing ones. Its result is not looked at,
        // because a missing folder makes the save below fail.
        QDir().mkpath(QFileInfo(path).absolutePath());
        if (!image.save(path, "PNG")) {
            std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(path));
            return 1;
        }
        // The list goes into the output folder itself, so the relative path serves both to find
        // the file and, under the prefix, as its resource name.
        qrc += QStringLiteral("    <file>%1</file>\n").arg(QString::fromLatin1(picture.path));
    }
    qrc += QStringLiteral("  </qresource>\n</RCC>\n");
    // Written after the pictures, so a run that stops at a failed picture does not write a new
    // list.
    QFile list(out + QStringLiteral("/images.qrc"));
    // The write is attempted only when opening succeeded; a negative count is how QFile reports a
    // failed write.
    if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate) || list.write(qrc.toUtf8()) < 0) {
        std::fprintf(stderr, "make_images: cannot write the resource list\n");
        return 1;
    }
    return 0;
}
