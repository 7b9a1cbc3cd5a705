/*
 * Makes sure, where it can, that both keep and delete cells exist before blending, and chooses the
 * box from which colours are collected. The request area is examined and if need be filled first,
 * and the whole status image follows when that does not yield both classes. The flags in the
 * result steer each step, so they are read again after a fill, which may have changed the cells.
 */
#include "matting/OneSidedFill.h"

namespace tamrel::matting {

// Stops at the first match and gives false for an empty view. Steps by the strides, since the rows
// of a subview need not be adjacent in memory.
bool anyStatus(const StatusArray& view, unsigned char mask, unsigned char value) {
    const int rows = view.extent(0), cols = view.extent(1);
    if (rows == 0 || cols == 0) return false;
    const std::ptrdiff_t rs = view.stride(0), cs = view.stride(1);
    const unsigned char* base = &view(view.lbound(0), view.lbound(1));
    for (int r = 0; r < rows; ++r) {
        const unsigned char* s = base + r * rs;
        for (int c = 0; c < cols; ++c, s += cs)
            if ((*s & mask) == value) return true;
    }
    return false;
}

namespace {

bool hasKeepCell(const StatusArray& v) { return anyStatus(v, ZvStatusKeep, ZvStatusKeep); }
bool hasDeleteCell(const StatusArray& v) { return anyStatus(v, ZvStatusDelete, ZvStatusDelete); }

} // namespace

OneSidedFillResult autoFillOneSidedRegion(classification::UndoStack& undoStack, const IntBox& requestBox,
                                          classification::ClassificationState& state, const IntBox& statusDomain,
                                          StatusArray& status, const IntBox& grownBox, float bandWidthFactor,
                                          ProgressRange progress, const AutoFillFunction& autoFill) {
    OneSidedFillResult result;
    result.workBox = statusDomain;

    StatusArray whole =
        subview(status, statusDomain.lower[0], statusDomain.lower[1], statusDomain.upper[0], statusDomain.upper[1]);
    // A request reaching past the status image is read only where it overlaps it.
    IntBox inside = requestBox;
    // A request wholly outside the image counts as a request for all of it, which also makes
    // partial false.
    if (!inside.intersect(statusDomain)) inside = statusDomain;
    StatusArray request = subview(status, inside.lower[0], inside.lower[1], inside.upper[0], inside.upper[1]);
    const bool partial = inside != statusDomain;

    auto fill = [&](StatusArray& view) {
        undoStack.beginStep();
        // fill runs when exactly one of the two flags is set, so without keep the marked class
        // must be delete.
        const unsigned char marked = result.hasKeep ? ZvStatusKeep : ZvStatusDelete;
        autoFill(state, view, nullptr, marked, bandWidthFactor, &undoStack, ProgressRange(progress, 0.2f));
    };
    auto takeFromRequest = [&] {
        result.hasKeep = hasKeepCell(request);
        result.hasDelete = hasDeleteCell(request);
    };

    if (partial) {
        takeFromRequest();
        if (result.hasKeep && result.hasDelete) {
            result.workBox = grownBox;
        } else if (result.hasKeep != result.hasDelete && hasFillableCell(request)) {
            fill(request);
            takeFromRequest();
            if (result.hasKeep && result.hasDelete) result.workBox = grownBox;
        }
    }
    if (result.hasKeep && result.hasDelete) return result;

    // A class found in the request also lies in the whole image, so a set flag needs no second
    // scan.
    if (!result.hasKeep) result.hasKeep = hasKeepCell(whole);
    if (!result.hasDelete) result.hasDelete = hasDeleteCell(whole);

    if (result.hasKeep != result.hasDelete && hasFillableCell(whole)) {
        fill(whole);
        // The request decides the work box: it shrinks to grownBox if both classes now lie inside
        // the request. Otherwise it stays the whole domain, and the flags are completed from the
        // whole image.
        takeFromRequest();
        if (result.hasKeep && result.hasDelete) {
            result.workBox = grownBox;
        } else if (partial) {
            if (!result.hasKeep) result.hasKeep = hasKeepCell(whole);
            if (!result.hasDelete) result.hasDelete = hasDeleteCell(whole);
        }
    }
    return result;
}

} // namespace tamrel::matting
