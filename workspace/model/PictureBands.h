#pragma once
// Work on a large picture in bands of rows: on a few threads at once (the
// calling one and up to three helpers, all joined before the call returns),
// with a look at the caller's stop between bands and its progress raised as
// bands are done. A photograph of 150 megapixels is gone over in slices of a
// few milliseconds each, so a set-up that is given up ends soon after.
// Nothing here touches the GUI: any thread may call it.

#include "import/DecodingWork.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <functional>

namespace picturebands {

// A part of the caller's progress: from..to of its 1000.
struct Span {
    int from = 0;
    int to = 1000;
};

// Runs work(first, last) over the rows 0 .. rows - 1 in bands of bandRows
// (the last band may be shorter), each band once; false when control was
// stopped before every band was done (some bands are then not run). The
// caller's progress moves through the span as bands are done.
bool forBands(int rows, int bandRows, const JobControl& control, Span span,
              const std::function<void(int first, int last)>& work);

// Converts the picture into `to` (already of the picture's size, in its own
// format), Qt's conversion a few rows at a time; false when stopped.
bool convertInto(const QImage& from, QImage& to, const JobControl& control, Span span);

// Copies the rows of a picture into `to` of the same size and format; false when stopped.
bool copyInto(const QImage& from, QImage& to, const JobControl& control, Span span);

// Writes an ARGB32 picture into `to` (its size, ARGB32_Premultiplied)
// premultiplied as Qt's conversion does; false when stopped.
bool premultiplyInto(const QImage& from, QImage& to, const JobControl& control, Span span);

// The smallest rectangle holding every pixel of an ARGB32 picture whose alpha
// is not 0: a null rectangle when there is none, or when stopped (stopped
// says which).
QRect opaqueBounds(const QImage& image, const JobControl& control, Span span, bool* stopped = nullptr);

// Lets go of a picture on a thread of Qt's pool: giving back the memory of a
// large one takes a good part of a second, which the GUI thread does not wait
// for. (The pool is waited for before the process ends.)
void releaseElsewhere(QImage picture);

}  // namespace picturebands
