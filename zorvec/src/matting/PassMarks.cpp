#include "matting/PassMarks.h"

#include "core/FirstTouch.h"

namespace tamrel::matting {

namespace {

/** Calls f(status byte, row, column) over box clipped to the status domain;
 *  a large box in bands of rows on the workers (f changes its own cell only). */
template <typename F>
void forEachCell(StatusArray& status, IntBox box, F f) {
    if (!box.intersect(IntBox::domainOf(status))) return;
    const std::ptrdiff_t sc = status.stride(1);
    classification::forEachRowBand(box.lower[0], box.upper[0], [&](int first, int last) {
        for (int r = first; r <= last; ++r) {
            unsigned char* s = &status(r, box.lower[1]);
            for (int c = box.lower[1]; c <= box.upper[1]; ++c, s += sc) f(*s, r, c);
        }
    });
}

} // namespace

void markPassCells(StatusArray& status, const IntBox& box, const MaskRegion* region) {
    if (region && region->hasShape()) {
        forEachCell(status, box, [region](unsigned char& s, int r, int c) {
            s = region->containsCell(r, c) ? static_cast<unsigned char>(s | passMark)
                                           : static_cast<unsigned char>(s & ~passMark);
        });
    } else {
        forEachCell(status, box, [](unsigned char& s, int, int) { s = static_cast<unsigned char>(s | passMark); });
    }
}

void finishPass(StatusArray& status, const IntBox& box) {
    forEachCell(status, box, [](unsigned char& s, int, int) {
        if (s & passMark) s = static_cast<unsigned char>((s | doneMark) & ~passMark);
    });
}

void clearWorkingMarks(StatusArray& status, const IntBox& box) {
    forEachCell(status, box,
                [](unsigned char& s, int, int) { s = static_cast<unsigned char>(s & zorvec::status::hostBits); });
}

} // namespace tamrel::matting
