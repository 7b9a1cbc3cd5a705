// The engine's entry points: handle checks, the guard around every body, and
// the wrappers that turn an operation's outcome into a result code.
#include "editing/EditOperations.h"
#include "editing/StatusOperations.h"
#include "interface/ZvInImage.h"
#include "interface/ZvInSession.h"
#include "interface/ZvLibrary.h"
#include "session/AnalysisDriver.h"
#include "zorvec.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

using zorvec::EntryGuard;

namespace {

using Checked = std::pair<ZvInSession*, ZvResult>;

/** Runs a body on a checked session; anything that escapes faults the library. */
template <typename Body>
ZvResult onSession(ZvSession* handle, Body body) {
    // Declared first, so the guard covers the handle checks as well as the body and is released
    // last.
    EntryGuard guard;
    const Checked checked = ZvInSession::fromHandle(handle);
    if (checked.second != ZvOk) return checked.second;
    try {
        return body(*checked.first);
    } catch (...) {
        // After an unexpected exception the state is unknown. The fault makes fromHandle refuse
        // every session of this library from now on, so no later call builds on it.
        ZvInSession::markLibraryFaulted(checked);
        return ZvFailed;
    }
}

/** As onSession, with a status image that is checked first. */
template <typename Body>
ZvResult onImageAndSession(ZvImage* imageHandle, ZvSession* handle, Body body) {
    EntryGuard guard;
    // The image is checked before the session, so when both handles are bad the answer is
    // ZvBadImage.
    ZvInImage* image = ZvInImage::fromHandle(imageHandle);
    if (!image) return ZvBadImage;
    const Checked checked = ZvInSession::fromHandle(handle);
    if (checked.second != ZvOk) return checked.second;
    // A status image serves the sessions of its own library only: the undo
    // steps of a session view its bytes, which another library may free.
    if (image->library != checked.first->library) return ZvBadImage;
    try {
        return body(*image, *checked.first);
    } catch (...) {
        ZvInSession::markLibraryFaulted(checked);
        return ZvFailed;
    }
}

/** The wrapper of every status operation: reporter, status array, body,
 *  change-rectangle publication and rollback. */
template <typename Body>
ZvResult runStatusOperation(ZvInSession& session, ZvInImage& image, ZvProgressCallback callback, const char* operation,
                            bool setStatus, Body body) {
    classification::ClassificationState& state = *session.state;
    // Remembers how far the undo record had grown, so that a failed operation rolls back its own
    // changes and leaves earlier ones in place.
    const std::uint64_t mark = state.undoStack.appendedCount();
    ZvResult result = ZvOk;
    // Lives outside the try block, so its closing report comes after any rollback. It must also
    // outlive root, which points to it.
    ZvInProgress reporter(callback, true, operation);
    try {
        ProgressRange root(&reporter);
        const ZvInImage* view = session.statusImageView(image);
        // A null view means the image does not cover the session; nothing has been written yet, so
        // there is nothing to roll back.
        if (!view) return ZvBadImage;
        tamrel::StatusArray status = session.statusArray(*view);
        body(status, root);
        session.publishChangedRect();
        // Set status makes its last report here, while a cancel can still be rolled back. The
        // other operations leave it to the reporter's destructor, which cannot be cancelled.
        if (setStatus) root.setProgress(1.0f);
    } catch (const ZvExCancel&) {
        classification::rollbackOperation(state, mark);
        // Publishes what changedArea holds after the rollback and clears it, so it does not leak
        // into the next operation's rectangle.
        if (!setStatus) session.publishChangedRect();
        result = ZvCancelled;
    } catch (const std::bad_alloc&) {
        classification::rollbackOperation(state, mark);
        if (!setStatus) session.publishChangedRect();
        result = ZvOutOfMemory;
    } catch (...) {
        // No rollback is tried after an unknown exception; the library is faulted instead.
        ZvInSession::markLibraryFaulted(&session);
        result = ZvFailed;
    }
    return result;
}

/** Set status: the host's bytes placed at the region's position. */
ZvResult runSetStatus(ZvInSession& session, ZvInImage& image, const ZvRegion& region, ZvProgressCallback callback) {
    return runStatusOperation(session, image, callback, "SetStatus", true,
                              [&](tamrel::StatusArray& status, ProgressRange&) {
                                  // The view is indexed by the region's own coordinates, so the
                                  // source bytes line up with the status array without any offset
                                  // arithmetic.
                                  RegionView source(region);
                                  classification::setStatusRegion(*session.state, status, source.mask);
                              });
}

bool validSetStatusRegion(const ZvRegion* region) {
    // Data is required because RegionView leaves its mask empty without it, and set status uses
    // that mask as its source.
    return region && region->data && regionIsSane(*region) && region->width > 0 && region->height > 0;
}

/** A float level argument truncated toward zero; values no int can hold count as 0. */
int truncateLevel(float level) { return (level > -2e9f && level < 2e9f) ? static_cast<int>(level) : 0; }

/** Destroys a session after every sub-session begun on it. */
void destroySession(ZvInSession* session) {
    while (!session->children.empty()) destroySession(session->children.back());
    // The destructor removes the session from its parent's children, which is what lets the loop
    // one level up come to an end.
    delete session;
}

/** The analyse operation: decides the work from the variables that changed,
 *  runs the driver, publishes the segmentation and its edge polylines, and on
 *  a cancel or memory exhaustion returns the variables to their last save. */
ZvResult runAnalysis(ZvInSession& session, ZvProgressCallback callback) {
    classification::ClassificationState& state = *session.state;
    zorvec::Variables& v = *session.tuning;
    session.freePolylines();
    // Read before the flag is cleared on the next line, because the choice of work below depends
    // on whether an earlier result exists.
    const bool hadSegmentation = session.segmentationPresent != 0;
    session.segmentationPresent = 0;

    ZvResult result = ZvOk;
    // Runs after success and after a cancel or memory exhaustion whose restore worked, but not
    // after a fault.
    auto epilogue = [&] {
        // Makes the current values the point that the next failed analysis returns to. After a
        // cancel these are the values just restored.
        v.saveAll();
        v.publishTexts(); // nothing reads as changed any more
        // Borrowing sub-sessions get the new segmentation here; without this they would keep
        // working with the one they took over before.
        for (ZvInSession* child : session.children)
            if (child->analysisFlag == 0 && session.segmentationPresent) child->state->adoptParentSegmentation();
        session.publishChangedRect();
    };
    std::unique_ptr<ZvInProgress> reporter;
    std::vector<classification::FloatPolyline> polylines;
    try {
        reporter = std::make_unique<ZvInProgress>(callback, true, "Analyse Image");
        ProgressRange root(reporter.get());
        {
            ProgressRange stage(root, 0.9f);
            namespace names = zorvec::varname;
            // Work comes in three levels. A first run, a run after a cancelled one, or a changed
            // texture variable redoes everything; a change in the list below reruns the stages but
            // keeps the features; otherwise only the polylines are rebuilt.
            const bool textureWork = v.changed(names::maxBits) || v.changed(names::tPercent) ||
                                     v.changed(names::texture) || !hadSegmentation;
            bool analysisWork = textureWork;
            for (const char* name : {names::imageTol, names::featureTol, names::focus, names::colourBits,
                                     names::interpolation, names::resolution, names::overlap})
                analysisWork = analysisWork || v.changed(name);
            // Copied on every run, since a change to these alone leads to the polyline-only
            // branch, where applyVariables is not called.
            state.polylineMidpointMode = v.intValue(zorvec::varname::vMidPoint);
            state.polylineSimplify = v.floatValue(zorvec::varname::vSimplify);
            state.polylineSmooth = v.floatValue(zorvec::varname::vSmooth);
            if (analysisWork) {
                // The state must hold the new values before the stages run, because analyseStages
                // is given the state and not the variables.
                session.applyVariables();
                if (textureWork) {
                    // Dropping the stored features keeps the stages from starting with ones made
                    // under the old texture variables.
                    state.segmentation.features.free();
                    state.texturePassState = 0;
                }
                // Null for a top-level session and for a patch without a mask.
                const tamrel::StatusArray* mask = session.regionView ? session.regionView->maskPointer : nullptr;
                classification::analyseStages(state, mask, ProgressRange(stage, 0.8f), &polylines);
            } else {
                polylines = classification::boundaryPolylines(state);
            }
            stage.setProgress(1.0f);
        }
        // Set before the polylines are published; if that step is cancelled or runs out of memory,
        // the branch below clears it again.
        session.segmentationPresent = 1;
        ProgressRange polylineStage(root, 1.0f);
        session.publishPolylines(polylines);
    } catch (const ZvExCancel&) {
        result = ZvCancelled;
    } catch (const std::bad_alloc&) {
        // The reporter is created inside the try block, so it is still null when its own
        // allocation was what failed.
        if (reporter) reporter->setCancellable(false);
        result = ZvOutOfMemory;
    } catch (...) {
        ZvInSession::markLibraryFaulted(&session);
        return ZvFailed;
    }
    if (result != ZvOk) {
        // A cancelled analysis leaves no segmentation, and the variables as
        // they were at the last successful one.
        session.segmentationPresent = 0;
        session.freePolylines();
        try {
            // The order matters: the variables go back first, then the public record and the state
            // are refilled from them.
            v.restoreSaved();
            session.publishEdgeParameters();
            session.applyVariables();
        } catch (const std::bad_alloc&) {
            // The restore itself ran out of memory, so variables, public record and state may
            // disagree. That is why this case faults the library while an ordinary memory failure
            // does not.
            ZvInSession::markLibraryFaulted(&session);
            return ZvUndoOutOfMemory;
        } catch (...) {
            ZvInSession::markLibraryFaulted(&session);
            return ZvFailed;
        }
    }
    // Stands outside the try blocks; anything it throws is caught by onSession, which faults the
    // library.
    epilogue();
    return result;
}

} // namespace

extern "C" {

ZvLibrary* ZvInit(void) {
    EntryGuard guard;
    try {
        // C callers cannot receive an exception, so any failure to build the library comes back as
        // null.
        return new ZvLibrary();
    } catch (...) {
        return nullptr;
    }
}

ZvResult ZvFinish(ZvLibrary* library) {
    EntryGuard guard;
    if (const ZvResult check = zorvec::checkLibrary(library); check != ZvOk) return check;
    try {
        zorvec::destroyLibrary(library);
        return ZvOk;
    } catch (...) {
        library->faulted = 1;
        return ZvFailed;
    }
}

ZvSession* ZvBeginSession(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                          unsigned char* pixels) {
    EntryGuard guard;
    if (zorvec::checkLibrary(library) != ZvOk) return nullptr;
    if (!pixels || width <= 0 || height <= 0 || pixelFormat != ZvRgba8) return nullptr;
    // Compared in 64 bits, so four times the width cannot wrap: a width of 1000 needs at least
    // 4000 bytes. A negative stride turns into a large number and passes, which is why the sign is
    // tested separately below.
    if (static_cast<std::uint64_t>(static_cast<std::uint32_t>(stride)) < 4ull * static_cast<std::uint64_t>(width))
        return nullptr;
    if (stride <= 0) return nullptr;
    try {
        // The session works on the host's pixels in place, so the buffer has to stay valid until
        // the session has ended.
        return new ZvInSession(library, width, height, stride, pixels);
    } catch (const ZvExCancel&) {
        // A cancel is an ordinary outcome and does not fault the library; the host sees null in
        // both cases.
        return nullptr;
    } catch (...) {
        library->faulted = 1;
        return nullptr;
    }
}

ZvResult ZvEndSession(ZvSession* handle) {
    return onSession(handle, [](ZvInSession& session) -> ZvResult {
        // Not cancellable, so teardown cannot stop halfway. Its closing report goes out after the
        // session is already gone.
        ZvInProgress reporter(engineProgressCallback, false, "End Session");
        // Sub-sessions are destroyed too, so their handles stop being valid along with this one.
        destroySession(&session);
        return ZvOk;
    });
}

ZvSession* ZvBeginSubSession(ZvSession* parentHandle, const ZvRegion* region, int analyse) {
    EntryGuard guard;
    const Checked checked = ZvInSession::fromHandle(parentHandle);
    if (checked.second != ZvOk) return nullptr;
    ZvInSession& parent = *checked.first;
    // The sanity check comes before the box is built, because it guarantees that the additions
    // there fit in an int.
    if (!region || !regionIsSane(*region) || region->width == 0 || region->height == 0) return nullptr;
    const tamrel::IntBox box =
        tamrel::IntBox::fromBounds(region->y, region->x, region->y + region->height - 1, region->x + region->width - 1);
    // The region is given in the photograph's coordinates, not the parent's: in a parent starting
    // at x 100, a region at x 110 begins ten columns in.
    if (!parent.rect().contains(box)) return nullptr;
    try {
        return new ZvInSession(&parent, *region, analyse != 0);
    } catch (const ZvExCancel&) {
        return nullptr;
    } catch (...) {
        ZvInSession::markLibraryFaulted(&parent);
        return nullptr;
    }
}

ZvResult ZvSetEdgeParameters(ZvSession* handle, float sensitivity, int inFocusEdgeWidth, int options) {
    return onSession(handle, [&](ZvInSession& session) -> ZvResult {
        // Only stores and publishes the values; the segmentation stays as it is until
        // ZvAnalyseImage runs.
        session.setEdgeParameters(sensitivity, inFocusEdgeWidth, options);
        return ZvOk;
    });
}

ZvResult ZvAnalyseImage(ZvSession* handle, ZvProgressCallback callback) {
    return onSession(handle, [callback](ZvInSession& session) -> ZvResult {
        // A borrowing sub-session has no analysis of its own to run; its parent has to be analysed
        // instead.
        if (!session.analysisFlag) return ZvNoSegmentation;
        return runAnalysis(session, callback);
    });
}

ZvImage* ZvNewStatusImage(ZvLibrary* library, int width, int height, int stride, int pixelFormat,
                          const unsigned char* pixels) {
    EntryGuard guard;
    if (zorvec::checkLibrary(library) != ZvOk) return nullptr;
    if (width <= 0 || height <= 0) return nullptr;
    // Rows are padded to four bytes; the padded row must still be an int.
    if (!ZvInImage::sizeFits(width, height)) return nullptr;
    // Relies on the order of the format constants. Each format in this range needs an entry in
    // pixelFormatBytes, since the lookup below throws on a missing one and stands outside the try
    // block.
    const bool readsPixels = pixelFormat >= ZvRgba8 && pixelFormat <= ZvRgba16Half;
    if (readsPixels) {
        // Computed in 64 bits: a width of 600 million at 8 bytes per pixel would not fit in an
        // int.
        const std::uint64_t rowBytes = static_cast<std::uint64_t>(pixelFormatBytes.at(pixelFormat)) * width;
        if (!pixels || stride <= 0 || static_cast<std::uint64_t>(stride) < rowBytes) return nullptr;
    }
    // Declared outside the try block so the catch can delete it; if the constructor itself threw,
    // it is still null and the delete does nothing.
    ZvInImage* image = nullptr;
    try {
        image = new ZvInImage(library, width, height);
        for (int i = 0; i < height; ++i) {
            unsigned char* out = image->data + static_cast<std::size_t>(i) * image->stride;
            // The constructor leaves the bytes uninitialised, so the padding is cleared here: for
            // width 5 and stride 8, bytes 5 to 7.
            std::fill(out + width, out + image->stride, 0);
            const unsigned char* row = readsPixels ? pixels + static_cast<std::size_t>(i) * stride : nullptr;
            switch (pixelFormat) {
            case ZvRgba8:
                // Only the alpha byte at offset 3 counts, and only 255 passes; an alpha of 254
                // already marks the pixel as outside.
                for (int j = 0; j < width; ++j) out[j] = row[4 * j + 3] == 255 ? ZvStatusUndecided : ZvStatusOutside;
                break;
            case ZvRgba16:
            case ZvRgba16Half: {
                const std::uint16_t opaque = pixelFormat == ZvRgba16 ? 0xFFFF : 0x8000;
                for (int j = 0; j < width; ++j) {
                    std::uint16_t alpha;
                    // Alpha fills bytes 6 and 7 of each pixel. It is copied out because the host's
                    // row need not be aligned for 16-bit reads.
                    std::memcpy(&alpha, row + 8 * j + 6, sizeof alpha);
                    out[j] = alpha == opaque ? 1 : 0;
                }
                break;
            }
            // Formats outside the range above read no pixels, so the pointer may be null and the
            // whole image starts at 1.
            default: std::fill(out, out + width, 1);
            }
        }
        return image;
    } catch (...) {
        delete image;
        return nullptr;
    }
}

ZvResult ZvDeleteStatusImage(ZvImage* handle) {
    // A status image lives until its library finishes; this only checks the handle.
    return ZvInImage::fromHandle(handle) ? ZvOk : ZvBadImage;
}

ZvResult ZvSetStatus(ZvImage* status, ZvSession* handle, const ZvRegion* region) {
    return onImageAndSession(status, handle, [&](ZvInImage& image, ZvInSession& session) -> ZvResult {
        // An unusable region is answered with ZvUnsupportedFormat, before any reporter exists or
        // any byte changes.
        if (!validSetStatusRegion(region)) return ZvUnsupportedFormat;
        return runSetStatus(session, image, *region, engineProgressCallback);
    });
}

ZvResult ZvSelect(ZvImage* status, int method, ZvSession* handle, const ZvRegion* region, int mode,
                  unsigned char classMask, float level, ZvProgressCallback callback) {
    return onImageAndSession(status, handle, [&](ZvInImage& image, ZvInSession& session) -> ZvResult {
        const classification::SelectionMasks masks = classification::selectionMasks(mode, classMask, method);
        if (!region || !regionIsSane(*region)) return ZvUnsupportedFormat;
        // Method 0 is the one that works without an analysis.
        if (method != 0 && !session.analysisAvailable()) return ZvNoSegmentation;
        // A region without data gives a null mask pointer but still a box. The view refers to the
        // host's mask bytes, which are needed only during this call.
        const RegionView stroke(*region);
        return runStatusOperation(session, image, callback, "Select", false,
                                  [&](tamrel::StatusArray& statusArray, ProgressRange& root) {
                                      classification::selectRegion(*session.state, stroke.box, stroke.maskPointer,
                                                                   statusArray, mode, masks.valueMask, classMask,
                                                                   masks.testMask, truncateLevel(level),
                                                                   ProgressRange(root, 0.95f), method);
                                  });
    });
}

ZvResult ZvDespeckleSelection(ZvImage* status, ZvSession* handle, unsigned char amount) {
    return onImageAndSession(status, handle, [amount](ZvInImage& image, ZvInSession& session) -> ZvResult {
        // Checked before the operation starts, so a refusal sends no progress report. A borrowing
        // sub-session passes when its parent has been analysed.
        if (!session.analysisAvailable()) return ZvNoSegmentation;
        return runStatusOperation(session, image, engineProgressCallback, "Despeckle selection", false,
                                  [&](tamrel::StatusArray& statusArray, ProgressRange& root) {
                                      classification::despeckleSelection(*session.state, statusArray, amount, root);
                                  });
    });
}

ZvResult ZvAutoComplex(ZvImage* status, ZvSession* handle, float parameter, ZvProgressCallback callback) {
    return onImageAndSession(status, handle, [&](ZvInImage& image, ZvInSession& session) -> ZvResult {
        if (!session.analysisAvailable()) return ZvNoSegmentation;
        return runStatusOperation(session, image, callback, "Auto complex", false,
                                  [&](tamrel::StatusArray& statusArray, ProgressRange& root) {
                                      classification::autoComplex(*session.state, statusArray, parameter, root);
                                  });
    });
}

ZvResult ZvAutoFill(ZvImage* status, ZvSession* handle, const int* rect, unsigned char fillClass, float parameter) {
    return onImageAndSession(status, handle, [&](ZvInImage& image, ZvInSession& session) -> ZvResult {
        // The marked class: what the user painted; the rest is filled with the other one.
        const unsigned char markedClass = fillClass;
        if (!classification::autoFillClassSupported(markedClass)) return ZvUnsupportedFormat;
        // The body returns nothing to runStatusOperation, so the fill's own verdict is carried out
        // through this variable.
        ZvResult answer = ZvOk;
        const ZvResult result = runStatusOperation(
            session, image, engineProgressCallback, "Auto fill", false,
            [&](tamrel::StatusArray& statusArray, ProgressRange& root) {
                answer = classification::autoFillRequest(*session.state, statusArray, rect, markedClass, parameter,
                                                         session.parent != nullptr, session.analysisAvailable(), root);
            });
        // A cancel or failure of the operation takes precedence; the fill's verdict counts only if
        // the operation itself went through.
        return result != ZvOk ? result : answer;
    });
}

ZvResult ZvSyncSubSessionStatus(ZvImage* status, ZvSession* handle) {
    return onImageAndSession(status, handle, [](ZvInImage& image, ZvInSession& session) -> ZvResult {
        if (!session.parent) return ZvBadSession;
        // Tested before the parent's view so that an image not covering this sub-session is
        // refused first. The call also builds the cached view if there is none yet.
        if (!session.statusImageView(image)) return ZvBadImage;
        const ZvInImage* parentView = session.parent->statusImageView(image);
        if (!parentView) return ZvBadImage;
        // Wraps the parent's view as a region at the parent's origin. Both sides are indexed in
        // the photograph's coordinates, so the patch picks up the bytes that lie at its own
        // position.
        const ZvRegion region{session.parent->originX, session.parent->originY, parentView->width, parentView->height,
                              parentView->stride,      ZvStatusBytes,           parentView->data};
        // With no callback the host is not called, so the copy cannot be cancelled halfway.
        return runSetStatus(session, image, region, nullptr);
    });
}

ZvResult ZvCommitSubSessionStatus(ZvImage* status, ZvSession* handle) {
    return onImageAndSession(status, handle, [](ZvInImage& image, ZvInSession& session) -> ZvResult {
        if (!session.parent) return ZvBadSession;
        const ZvInImage* view = session.statusImageView(image);
        if (!view) return ZvBadImage;
        // The reverse of the sync: here the sub-session's view is the source, placed at the
        // sub-session's origin.
        const ZvRegion region{session.originX, session.originY, view->width, view->height,
                              view->stride,    ZvStatusBytes,   view->data};
        // Runs on the parent session, so the parent's state records the change and the parent's
        // change rectangle is updated, not the sub-session's.
        return runSetStatus(*session.parent, image, region, nullptr);
    });
}

ZvResult ZvBeginUndoStep(ZvSession* handle) {
    return onSession(handle, [](ZvInSession& session) -> ZvResult {
        session.state->undoStack.beginStep();
        return ZvOk;
    });
}

namespace {

ZvResult moveThroughHistory(ZvSession* handle, bool undo) {
    return onSession(handle, [undo](ZvInSession& session) -> ZvResult {
        classification::ClassificationState& state = *session.state;
        // Not cancellable, so a step is not left half undone or half redone at the host's request.
        ZvInProgress reporter(engineProgressCallback, false, undo ? "Undo" : "Redo");
        try {
            if (undo)
                state.undoStack.undo(state);
            else
                state.undoStack.redo(state);
        } catch (const std::bad_alloc&) {
            // Memory ran out partway through a step, so the status bytes and the history may no
            // longer match. The library is faulted rather than letting later steps build on that.
            ZvInSession::markLibraryFaulted(&session);
            return ZvUndoOutOfMemory;
        }
        // A proposal made before the move may no longer fit the restored status, so its box is
        // emptied.
        state.proposalBox.makeEmpty();
        // Tells the host which rectangle the step touched, in the same fields that the status
        // operations use.
        session.publishChangedRect();
        return ZvOk;
    });
}

} // namespace

ZvResult ZvUndo(ZvSession* handle) { return moveThroughHistory(handle, true); }

ZvResult ZvRedo(ZvSession* handle) { return moveThroughHistory(handle, false); }

ZvResult ZvNumAvailableUndo(ZvSession* handle, int* count) {
    return onSession(handle, [count](ZvInSession& session) -> ZvResult {
        // A null pointer is refused. When the session check fails instead, the host's counter is
        // left untouched.
        if (!count) return ZvUnsupportedFormat;
        *count = session.state->undoStack.undoCount();
        return ZvOk;
    });
}

ZvResult ZvNumAvailableRedo(ZvSession* handle, int* count) {
    return onSession(handle, [count](ZvInSession& session) -> ZvResult {
        if (!count) return ZvUnsupportedFormat;
        *count = session.state->undoStack.redoCount();
        return ZvOk;
    });
}

ZvResult ZvClearUndoRedo(ZvSession* handle) {
    return onSession(handle, [](ZvInSession& session) -> ZvResult {
        // Empties both directions of the history; the status bytes themselves stay as they are.
        session.state->undoStack.clearUndo();
        session.state->undoStack.clearRedo();
        return ZvOk;
    });
}

} // extern "C"
