#pragma once
// Pictures in fresh anonymous memory of their own, whose pixels are all zero
// (transparent black) until written: a canvas-sized picture costs no pass to
// clear it.

#include <QImage>

namespace freshimage {

// How the picture's pages are to be had.
enum class Pages {
    // In large pages where the system offers them: a picture that will be
    // written throughout (a render) faults its memory in a few hundred steps
    // rather than a hundred thousand, which on some machines takes a second.
    Large,
    // In small pages, made resident only where written: a picture written in
    // a few places (a frame) costs only those pages, and reading the rest
    // gives zero without making it resident.
    Sparse,
};

// A w x h picture of the format, all zero; a null picture when the memory
// cannot be had. The memory goes back to the system when the last copy of
// the picture goes.
QImage zeroed(int w, int h, QImage::Format format, Pages pages);

}  // namespace freshimage
