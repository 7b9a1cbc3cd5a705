/*
 * Turns a brush stroke or a replacement array into changes of the status array. selectRegion
 * stores the request's mode and masks in the state, then one of four methods writes candidate
 * bytes to state.proposal and widens state.proposalBox around them. applyProposal merges those
 * bytes into the status inside that box and, when given an undo stack, records the step first. A
 * proposal byte of 0 stands for no proposal, and the floods also use it as their mark for pixels
 * not yet visited. Request fields and box remain in the state, where follow-up edits such as
 * despeckle read them.
 */
#include "editing/StatusOperations.h"

#include "session/AnalysisDriver.h"
#include "session/IiUndoModifyStatus.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

using tamrel::IntBox;
using tamrel::StatusArray;

namespace classification {

// Returns the test mask first and the value mask second. The order of the checks matters: erasing
// (mode undecided) is settled first, and after that a flag in either mode or classMask outranks a
// class. A keep request with class mask ZvStatusForcedEdge therefore tests and writes the
// forced-edge bit and leaves the class bits alone.
SelectionMasks selectionMasks(int mode, unsigned char classMask, int method) {
    using zorvec::status::classBits;
    using zorvec::status::hostBits;
    constexpr SelectionMasks forcedEdge{ZvStatusForcedEdge, ZvStatusForcedEdge};
    constexpr SelectionMasks protection{ZvStatusProtected, ZvStatusProtected};
    if (mode == ZvStatusUndecided) {
        if (classMask == ZvStatusForcedEdge) return forcedEdge;
        if (classMask == ZvStatusProtected) return protection;
        // Erasing by method 0 also reaches pixels with a forced edge.
        return {static_cast<unsigned char>(method == 0 ? hostBits & ~ZvStatusForcedEdge : hostBits), classBits};
    }
    if (mode == ZvStatusForcedEdge || classMask == ZvStatusForcedEdge) return forcedEdge;
    if (mode == ZvStatusProtected || classMask == ZvStatusProtected) return protection;
    if (mode == ZvStatusKeep || mode == ZvStatusDelete || mode == ZvStatusComplex) return {hostBits, classBits};
    // A value mask of 0 makes a request harmless to the status: applyProposal then keeps all bits
    // of the old byte and takes none from the proposal.
    return {0, 0};
}

namespace {

/** Method 0: every eligible pixel of the stroke is proposed, nothing else. */
void proposeExact(ClassificationState& state, const IntBox& regionBox, const StatusArray* mask,
                  const StatusArray& status) {
    // The box is clipped to both image and status, but not to the mask, so a mask has to cover the
    // clipped box. When nothing overlaps, the proposal box stays empty as selectRegion left it,
    // and applyProposal returns at once.
    IntBox work = regionBox;
    if (!work.intersect(state.imageDomain()) || !work.intersect(IntBox::domainOf(status))) return;

    const unsigned char mode = state.requestMode;
    const unsigned char valueMask = state.valueMask;
    const unsigned char classMask = state.classMask;
    const unsigned char testMask = state.testMask;
    const unsigned char keep = static_cast<unsigned char>(~valueMask);
    const unsigned char written = static_cast<unsigned char>(mode & valueMask);
    const int cols = static_cast<int>(work.cols());
    int firstRow = -1, lastRow = -1, firstCol = cols, lastCol = -1;

    for (int row = work.lower[0]; row <= work.upper[0]; ++row) {
        const unsigned char* s = &status(row, work.lower[1]);
        unsigned char* p = &state.proposal(row, work.lower[1]);
        const unsigned char* m = mask ? &(*mask)(row, work.lower[1]) : nullptr;
        const auto ss = status.stride(1);
        bool rowProposed = false;
        for (int j = 0; j < cols; ++j, s += ss) {
            if ((m && m[j] == 0) || !statusMatchesMasks(*s, testMask, classMask)) {
                // Rejected pixels are cleared because a byte from an earlier request may still lie
                // here. Bytes outside the work box can stay stale, since the proposal box does not
                // reach beyond it.
                p[j] = 0;
                continue;
            }
            p[j] = static_cast<unsigned char>((*s & keep) | written);
            rowProposed = true;
            if (j < firstCol) firstCol = j;
            if (j > lastCol) lastCol = j;
        }
        if (rowProposed) {
            if (firstRow < 0) firstRow = row;
            lastRow = row;
        }
    }
    // Two opposite corners are enough to span the box. With a work box starting at column 0 and
    // accepted pixels at (5, 7) and (9, 3), the corners are (5, 3) and (9, 7), giving rows 5 to 9
    // and columns 3 to 7.
    if (firstRow >= 0) {
        state.proposalBox.include(firstRow, work.lower[1] + firstCol);
        state.proposalBox.include(lastRow, work.lower[1] + lastCol);
    }
}

} // namespace

namespace {

/** Proposes statuses the way the current request writes them, and floods. */
class Proposer {
public:
    // The two bytes are derived once here, so requestMode and valueMask must be set before
    // construction and stay unchanged while the object is in use. State and status are held by
    // reference and must outlive it.
    Proposer(ClassificationState& state, const StatusArray& status)
        : state_(state),
          status_(status),
          keep_(static_cast<unsigned char>(~state.valueMask)),
          written_(static_cast<unsigned char>(state.requestMode & state.valueMask)) {}

    /** The byte the request writes over status s. */
    unsigned char newByte(unsigned char s) const { return static_cast<unsigned char>((s & keep_) | written_); }

    /** Whether the request may change pixel (r, c). A pixel whose new byte
     *  would be 0 is left out: 0 means "no proposal", and a flood could not
     *  mark it as visited. */
    bool eligible(int r, int c) const {
        const unsigned char s = status_(r, c);
        return statusMatchesMasks(s, state_.testMask, state_.classMask) && newByte(s) != 0;
    }

    /** Whether neighbour (r, c) is unproposed and inside the image. */
    bool open(int r, int c) const { return state_.proposalFrame(r, c) == 0; }

    // Expects a pixel that passed eligible. This guarantees a nonzero byte, which is what makes
    // open report the pixel as taken from then on.
    void propose(int r, int c) {
        state_.proposal(r, c) = newByte(status_(r, c));
        state_.proposalBox.include(r, c);
    }

    /** Floods from (r, c) over 4-connected eligible pixels that satisfy accept:
     *  run by run along the rows, each run's neighbours above and below
     *  queued by the first pixel of each of their runs. */
    template <typename Accept>
    void flood(int r, int c, Accept accept) {
        // The order of the tests matters: open rejects positions outside the image before accept
        // and eligible index the label and status arrays there.
        auto takes = [&](int nr, int nc) { return open(nr, nc) && accept(nr, nc) && eligible(nr, nc); };
        stack_.clear();
        stack_.push_back({r, c});
        while (!stack_.empty()) {
            const auto [qr, qc] = stack_.back();
            stack_.pop_back();
            // A run reached twice is proposed by the first pop.
            if (!open(qr, qc)) continue;
            // The starting pixel itself is not put through takes, so callers must have checked its
            // eligibility and label. The run then widens until a pixel on either side is refused.
            int left = qc, right = qc;
            while (takes(qr, left - 1)) --left;
            while (takes(qr, right + 1)) ++right;
            for (int x = left; x <= right; ++x) propose(qr, x);
            for (const int nr : {qr - 1, qr + 1}) {
                bool inRun = false;
                // With a run over columns 3 to 8 and takeable pixels at 2 to 4 and 7 in the next
                // row, columns 3 and 7 are queued. Popping 3 widens back to 2, so parts that stick
                // out past this run are still found.
                for (int x = left; x <= right; ++x) {
                    const bool taken = takes(nr, x);
                    if (taken && !inRun) stack_.push_back({nr, x});
                    inRun = taken;
                }
            }
        }
    }

    static constexpr int neighbours[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};

private:
    ClassificationState& state_;
    const StatusArray& status_;
    unsigned char keep_;
    unsigned char written_;
    // Kept as a member so that successive floods reuse its storage; flood clears it on entry.
    std::vector<std::array<int, 2>> stack_;
};

/** Class ids of the current partition; ids outside 0..classCount-1 are never members. */
class ClassSet {
public:
    // One byte per class id. A negative count is raised to 0, which gives a set that ignores every
    // id added to it.
    explicit ClassSet(int classCount) : members_(static_cast<std::size_t>(std::max(classCount, 0)), 0) {}
    void add(int id) {
        if (id >= 0 && static_cast<std::size_t>(id) < members_.size()) members_[static_cast<std::size_t>(id)] = 1;
    }
    bool contains(int id) const {
        return id >= 0 && static_cast<std::size_t>(id) < members_.size() && members_[static_cast<std::size_t>(id)];
    }

private:
    std::vector<unsigned char> members_;
};

bool maskAllows(const StatusArray* mask, int r, int c) { return !mask || (*mask)(r, c) != 0; }

/** Floods every stroke pixel's 4-connected area of equal label; onSeed sees each seed's label. */
template <typename OnSeed>
void floodFromStroke(ClassificationState& state, const tamrel::LabelArray& labels, const IntBox& regionBox,
                     const StatusArray* mask, const StatusArray& status, OnSeed onSeed) {
    IntBox work = regionBox;
    if (!work.intersect(state.imageDomain())) return;
    // The whole proposal is cleared, not just the stroke's box, because a flood can run anywhere
    // in the image and would take a leftover nonzero byte for a visited pixel.
    state.proposal = 0;
    Proposer proposer(state, status);
    for (int r = work.lower[0]; r <= work.upper[0]; ++r)
        for (int c = work.lower[1]; c <= work.upper[1]; ++c) {
            // A pixel that an earlier flood reached has that flood's label, so skipping it saves a
            // second flood without hiding a label from onSeed.
            if (state.proposal(r, c) != 0 || !maskAllows(mask, r, c) || !proposer.eligible(r, c)) continue;
            const std::int32_t seed = labels(r, c);
            onSeed(seed);
            proposer.flood(r, c, [&](int nr, int nc) { return labels(nr, nc) == seed; });
        }
}

/** Proposes every stroke pixel's 4-connected area of equal label and eligible status. */
void floodSameLabel(ClassificationState& state, const tamrel::LabelArray& labels, const IntBox& regionBox,
                    const StatusArray* mask, const StatusArray& status) {
    floodFromStroke(state, labels, regionBox, mask, status, [](std::int32_t) {});
}

/** floodSameLabel over the classes of the partition, marking the class of
 *  every seed in the set. */
void floodSameLabelRecordingClasses(ClassificationState& state, ClassSet& classes, const IntBox& regionBox,
                                    const StatusArray* mask, const StatusArray& status) {
    floodFromStroke(state, state.classLabels, regionBox, mask, status, [&](std::int32_t id) { classes.add(id); });
}

/** Spreads the proposals into every 4-connected eligible pixel of the set's classes. */
void growThroughClasses(ClassificationState& state, const ClassSet& classes, const StatusArray& status) {
    // Unlike the first flood, which stops where the label changes, this one crosses from one class
    // of the set into another. If the stroke touched classes 3 and 7, an untouched area of class 7
    // bordering a proposed area of class 3 joins in, while one cut off by class 5 stays out.
    if (state.proposalBox.empty()) return;
    const tamrel::LabelArray& labels = state.classLabels;
    Proposer proposer(state, status);
    auto inSet = [&](int r, int c) { return classes.contains(labels(r, c)); };
    std::vector<std::array<int, 2>> first;
    const IntBox box = state.proposalBox;
    for (int r = box.lower[0]; r <= box.upper[0]; ++r)
        for (int c = box.lower[1]; c <= box.upper[1]; ++c) {
            if (state.proposal(r, c) == 0) continue;
            for (const auto& d : Proposer::neighbours) {
                const int nr = r + d[0], nc = c + d[1];
                if (proposer.open(nr, nc) && proposer.eligible(nr, nc) && inSet(nr, nc)) first.push_back({nr, nc});
            }
        }
    // The list can name a pixel twice, or name several pixels of one area; those an earlier flood
    // already proposed are skipped.
    for (const auto& [r, c] : first)
        if (state.proposal(r, c) == 0) proposer.flood(r, c, inSet);
}

// Gathers the classes under the stroke without proposing anything. Pixels the mask excludes or the
// request may not change add no class.
void collectStrokeClasses(ClassificationState& state, ClassSet& classes, const IntBox& regionBox,
                          const StatusArray* mask, const StatusArray& status) {
    IntBox work = regionBox;
    if (!work.intersect(state.imageDomain())) return;
    Proposer proposer(state, status);
    for (int r = work.lower[0]; r <= work.upper[0]; ++r)
        for (int c = work.lower[1]; c <= work.upper[1]; ++c)
            if (maskAllows(mask, r, c) && proposer.eligible(r, c)) classes.add(state.classLabels(r, c));
}

// Connection to the stroke plays no part here. Since the scan writes 0 to each pixel it does not
// propose, no separate clearing of the proposal is needed.
void proposeClassesEverywhere(ClassificationState& state, const ClassSet& classes, const StatusArray& status) {
    const IntBox domain = IntBox::domainOf(state.classLabels);
    Proposer proposer(state, status);
    for (int r = domain.lower[0]; r <= domain.upper[0]; ++r)
        for (int c = domain.lower[1]; c <= domain.upper[1]; ++c) {
            if (classes.contains(state.classLabels(r, c)) && proposer.eligible(r, c))
                proposer.propose(r, c);
            else
                state.proposal(r, c) = 0;
        }
}

/** The labels methods 1 and 3 flood over: the regions of the segmentation
 *  at the default level, the classes of the partition otherwise. */
const tamrel::LabelArray& floodLabels(const ClassificationState& state, bool& regions) {
    // All three conditions must hold. At level -1 with an imageTol of exactly 1.0, for example,
    // the class labels are used. The flag tells the caller which kind of id it received, as region
    // ids must not be put into a ClassSet.
    regions = state.partitionLevel == -1 && state.segmentation.requested.imageTol > 1.0f &&
              state.segmentation.labelView.numElements() != 0;
    return regions ? state.segmentation.labelView : state.classLabels;
}

} // namespace

void selectRegion(ClassificationState& state, const IntBox& regionBox, const StatusArray* mask, StatusArray& status,
                  int mode, unsigned char valueMask, unsigned char classMask, unsigned char testMask, int level,
                  ProgressRange range, int method) {
    // A level argument of 0 keeps the default level -1.
    if (method != 0 && state.owningState().partitionLevel != level - 1 &&
        IntBox::domainOf(state.owningState().classLabels).contains(state.imageDomain()))
        repartition(state, level - 1, ProgressRange(range, 0.5f));

    // The methods widen the box with include, so one left from the previous request would make
    // applyProposal write that request's bytes again.
    state.proposalBox.makeEmpty();
    state.requestMode = static_cast<unsigned char>(mode);
    // Stores the method as asked for, even if missing labels turn the local copy into -1 below.
    state.requestMethod = method;
    state.valueMask = valueMask;
    state.classMask = classMask;
    state.testMask = testMask;

    // Methods other than 0 work on the analysis' labels; without labels over
    // the whole photograph they have nothing to follow.
    if (method != 0 && !IntBox::domainOf(state.classLabels).contains(state.imageDomain())) method = -1;

    switch (method) {
    case 0:
        proposeExact(state, regionBox, mask, status);
        range.setProgress(0.5f);
        break;
    case 1: {
        bool regions = false;
        const tamrel::LabelArray& labels = floodLabels(state, regions);
        if (regions) {
            floodSameLabel(state, labels, regionBox, mask, status);
            range.setProgress(0.5f);
        } else {
            // Only class ids can feed the second pass, so growth through neighbouring classes
            // belongs to this branch; the region branch ends after its single flood.
            ClassSet classes(state.owningState().classCount);
            floodSameLabelRecordingClasses(state, classes, regionBox, mask, status);
            range.setProgress(0.25f);
            growThroughClasses(state, classes, status);
            range.setProgress(0.75f);
        }
        break;
    }
    case 2: {
        ClassSet classes(state.owningState().classCount);
        // The set must be complete before the second pass, because a class met at the stroke's
        // last pixel may also occur in the image's first row.
        collectStrokeClasses(state, classes, regionBox, mask, status);
        range.setProgress(0.25f);
        proposeClassesEverywhere(state, classes, status);
        range.setProgress(0.75f);
        break;
    }
    case 3: {
        bool regions = false;
        const tamrel::LabelArray& labels = floodLabels(state, regions);
        // The same flood as method 1, but without growth: on class labels too, each area ends
        // where the label changes.
        floodSameLabel(state, labels, regionBox, mask, status);
        range.setProgress(0.5f);
        break;
    }
    default: break; // an unknown method proposes nothing
    }

    // A request whose mode equals its class mask, such as keep over keep, writes no status and
    // adds no undo record. Its proposal still stands, so despeckleSelection can build on it.
    if (mode != classMask) {
        const bool flagOnly = mode == ZvStatusForcedEdge || mode == ZvStatusProtected ||
                              classMask == ZvStatusForcedEdge || classMask == ZvStatusProtected;
        applyProposal(state, status, flagOnly ? nullptr : &state.undoStack);
        // Forced edges and protection are written without an undo record: a
        // cancel after this point could not be taken back.
        if (flagOnly && !state.proposalBox.empty()) range.endCancellable();
    }
    range.setProgress(1.0f);
}

void applyProposal(ClassificationState& state, StatusArray& status, UndoStack* undoStack) {
    const IntBox box = state.proposalBox;
    if (box.empty()) return;
    StatusArray target = tamrel::subview(status, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);

    bool appended = false;
    if (undoStack) {
        const StatusArray reference =
            tamrel::subview(state.proposal, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
        // Built before the loop below, while target still shows the old status bytes. After
        // release, the undo stack owns the step.
        auto step = std::make_unique<IiUndoModifyStatus>(reference, target, IiUndoModifyStatus::Rule::MaskedProposal,
                                                         state.valueMask);
        if (undoStack->needsNewStep()) undoStack->beginStep();
        undoStack->append(step.release());
        appended = true;
    }
    try {
        const unsigned char valueMask = state.valueMask;
        const unsigned char keep = static_cast<unsigned char>(~valueMask);
        const int cols = static_cast<int>(box.cols());
        for (int row = box.lower[0]; row <= box.upper[0]; ++row) {
            unsigned char* s = &status(row, box.lower[1]);
            const unsigned char* p = &state.proposal(row, box.lower[1]);
            const auto ss = status.stride(1);
            // A proposal byte also carries status bits from outside the value mask, so it is
            // masked again and the pixel's own current bits are kept there. With keep (2) and
            // delete (4) both in the mask, status 2 and proposal 4 give 4.
            for (int j = 0; j < cols; ++j, s += ss)
                if (p[j] != 0) *s = static_cast<unsigned char>((*s & keep) | (p[j] & valueMask));
        }
    } catch (...) {
        // removeLast hands the step back to the caller, which has to free it; the stack then holds
        // no record of a write that did not finish.
        if (appended) delete undoStack->removeLast();
        throw;
    }
    state.markChanged(box);
}

// Copies source over the area it shares with status, as one undo record. Without overlap it
// returns early and leaves even the proposal box as it was.
void setStatusRegion(ClassificationState& state, StatusArray& status, const StatusArray& source) {
    IntBox box = IntBox::domainOf(status);
    if (!box.intersect(IntBox::domainOf(source))) return;

    StatusArray target = tamrel::subview(status, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
    const StatusArray reference = tamrel::subview(source, box.lower[0], box.lower[1], box.upper[0], box.upper[1]);
    auto step = std::make_unique<IiUndoModifyStatus>(reference, target, IiUndoModifyStatus::Rule::Replace);
    if (state.undoStack.needsNewStep()) state.undoStack.beginStep();
    state.undoStack.append(step.release());

    const int cols = static_cast<int>(box.cols());
    for (int row = box.lower[0]; row <= box.upper[0]; ++row) {
        unsigned char* s = &status(row, box.lower[1]);
        const unsigned char* r = &source(row, box.lower[1]);
        const auto ss = status.stride(1);
        const auto rs = source.stride(1);
        // A 0 on either side leaves the pixel alone: status 2 under source 4 becomes 4, but 2
        // under 0 stays 2 and 0 under 4 stays 0.
        for (int j = 0; j < cols; ++j, s += ss, r += rs)
            if (*s != 0 && *r != 0) *s = *r;
    }
    state.markChanged(box);
    // The old proposal no longer describes the status just written; with an empty box,
    // despeckleSelection finds nothing to build on.
    state.proposalBox.makeEmpty();
}

// Here mark is compared with appendedCount, so it has to be that count from before the operation
// began. One undo call is made however far the count has moved, which means an operation must keep
// its records within a single step. Clearing redo stops the withdrawn change from being brought
// back.
void rollbackOperation(ClassificationState& state, std::uint64_t mark) {
    UndoStack& stack = state.undoStack;
    if (stack.appendedCount() != mark || stack.newestStepEmpty()) {
        stack.undo(state);
        stack.clearRedo();
    }
    state.proposalBox.makeEmpty();
}

} // namespace classification
