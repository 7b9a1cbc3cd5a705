// The one-sided fill that completes a marking before blending, driven with a
// stand-in for the auto-fill body.
#include "core/IntBox.h"
#include "core/StatusBits.h"
#include "editing/StatusOperations.h"
#include "matting/OneSidedFill.h"
#include "session/ClassificationState.h"
#include "zvtest/FillTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using classification::ClassificationState;
using tamrel::IntBox;
using tamrel::StatusArray;
using namespace tamrel::matting;

namespace {

/** A session-like state over an opaque photograph of rows x cols. */
struct FillFixture {
    // As members are initialised in declaration order, photo is filled before state is built from
    // it. The status grid starts undecided everywhere, and each test paints its classes on top.
    FillFixture(int rows, int cols)
        : photo(rows, cols), state(nullptr, 1, (photo = tamrel::ColourPixel(9, 9, 9, 255), photo)), status(rows, cols) {
        status = 1;
    }

    /** The stand-in auto fill: every open cell of the view gets the class
     *  opposite to the marked one, through a proposal and one undo entry. */
    AutoFillFunction fake() {
        // The returned function holds a pointer to this fixture and appends to its calls, so it
        // must not outlive the fixture.
        return [this](ClassificationState& st, StatusArray& view, const IntBox* box, unsigned char marked, float a,
                      classification::UndoStack* stack, ProgressRange) {
            calls.push_back({IntBox::domainOf(view), marked, a, box != nullptr});
            zvtest::fillOpenCells(st, view, marked == 2 ? 4 : 2, stack);
        };
    }

    struct Call {
        IntBox view;
        unsigned char marked;
        float bandWidth;
        bool hadBox;
    };

    OneSidedFillResult run(const IntBox& request, const IntBox& grown, float band = 0.0f) {
        // The extent of status is passed as the whole image, which is the box the fill can fall
        // back to when the request has nothing to fill.
        return autoFillOneSidedRegion(state.undoStack, request, state, IntBox::domainOf(status), status, grown, band,
                                      ProgressRange(), fake());
    }

    int count(const IntBox& box, unsigned char cls) const {
        // Masking with classBits compares the class alone, so other marks on a cell do not affect
        // the count.
        int n = 0;
        for (int r = box.lower[0]; r <= box.upper[0]; ++r)
            for (int c = box.lower[1]; c <= box.upper[1]; ++c) n += (status(r, c) & zorvec::status::classBits) == cls;
        return n;
    }

    tamrel::ColourImage photo;
    ClassificationState state;
    StatusArray status;
    std::vector<Call> calls;
};

// The image has 20 x 30 = 600 cells and the request 7 x 9 = 63. The grown box adds two cells on
// every side of the request.
const IntBox whole = IntBox::fromBounds(0, 0, 19, 29);
const IntBox request = IntBox::fromBounds(6, 11, 12, 19);
const IntBox grown = IntBox::fromBounds(4, 9, 14, 21);

struct FillCase {
    std::string name;
    void (*paint)(StatusArray&);
    IntBox request;
    IntBox workBox;
    // Both flags describe the status after the fill: a request with just keep and undecided cells
    // still expects hasDelete 1, because the fill has created delete cells.
    int hasKeep, hasDelete;
    int steps;         // undo steps opened
    int marked;        // class handed to the fill (0: no fill)
    IntBox filledView; // the view the (last) fill ran on
};

void keepAndDeleteInRequest(StatusArray& s) {
    s(7, 12) = 2;
    s(8, 13) = 4;
}
void keepInRequestOnly(StatusArray& s) { s(7, 12) = 2; }
void keepEverywhere(StatusArray& s) { s = 2; }
void keepWithFlaggedUndecided(StatusArray& s) {
    // No cell is delete, and the two undecided cells carry extra bits that exclude them from
    // filling.
    s = 2;
    s(3, 3) = 1 | 16;
    s(4, 4) = 1 | 32;
}
// The request itself offers no undecided cell, so the work has to move to the whole image.
void requestAllKeepUndecidedOutside(StatusArray& s) { s(blitz::Range(6, 12), blitz::Range(11, 19)) = 2; }
void deleteAndUndecided(StatusArray& s) { s(0, 0) = 4; }
void keepOutsideRequestDeleteInside(StatusArray& s) {
    // The request holds one class and no undecided cell, so the whole image is examined. The keep
    // cell at (0, 0) supplies the other class, and nothing is filled although undecided cells
    // remain.
    s(blitz::Range(6, 12), blitz::Range(11, 19)) = 4;
    s(0, 0) = 2;
}

TEST(OneSidedFill, Table) {
    const FillCase cases[] = {
        {"keep and delete in the request: nothing", keepAndDeleteInRequest, request, grown, 1, 1, 0, 0, {}},
        {"keep and undecided: the request's undecided cells become delete", keepInRequestOnly, request, grown, 1, 1, 1,
         2, request},
        {"no delete, no undecided: no fill, no step", keepEverywhere, request, whole, 1, 0, 0, 0, {}},
        {"flagged undecided cells cannot be filled: no step", keepWithFlaggedUndecided, whole, whole, 1, 0, 0, 0, {}},
        {"request all keep, undecided outside: the whole image is filled", requestAllKeepUndecidedOutside, request,
         whole, 1, 1, 1, 2, whole},
        {"whole-image request with delete and undecided: filled with keep", deleteAndUndecided, whole, whole, 1, 1, 1,
         4, whole},
        {"request all delete, keep outside: flags from the whole image, no fill",
         keepOutsideRequestDeleteInside,
         request,
         whole,
         1,
         1,
         0,
         0,
         {}},
    };
    for (const FillCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, because a fill changes the status and the undo history.
        FillFixture f(20, 30);
        c.paint(f.status);
        // A request that already covers the image has nowhere to grow, so the grown box is the
        // image too.
        const IntBox g = c.request == whole ? whole : grown;
        const OneSidedFillResult r = f.run(c.request, g);
        EXPECT_EQ(r.workBox, c.workBox);
        EXPECT_EQ(r.hasKeep, c.hasKeep);
        EXPECT_EQ(r.hasDelete, c.hasDelete);
        EXPECT_EQ(f.state.undoStack.undoCount(), c.steps);
        if (c.marked == 0) {
            EXPECT_TRUE(f.calls.empty());
        } else {
            // Stops the case when no fill ran, since back() on an empty vector is undefined.
            ASSERT_FALSE(f.calls.empty());
            EXPECT_EQ(f.calls.back().marked, c.marked);
            EXPECT_EQ(f.calls.back().view, c.filledView) << "the view keeps absolute coordinates";
            EXPECT_FALSE(f.calls.back().hadBox);
        }
    }
}

TEST(OneSidedFill, RequestFillIsOneUndoStepAndTouchesOnlyTheRequest) {
    FillFixture f(20, 30);
    keepInRequestOnly(f.status);
    // A plain blitz copy would share its elements with f.status, and the final comparison would
    // then hold even if undo restored nothing.
    const StatusArray before = f.status.copy();
    f.run(request, grown, 0.5f);
    ASSERT_EQ(f.calls.size(), 1u);
    EXPECT_EQ(f.calls[0].bandWidth, 0.5f);
    // One of the 63 request cells was already keep, so 62 become delete. The other 537 cells stay
    // undecided, including those in the grown box.
    EXPECT_EQ(f.count(request, 4), static_cast<int>(request.area()) - 1);
    EXPECT_EQ(f.count(whole, 1), static_cast<int>(whole.area() - request.area())) << "outside the request untouched";
    f.state.undoStack.undo(f.state);
    EXPECT_TRUE(blitz::all(f.status == before));
}

TEST(OneSidedFill, NothingToFillKeepsRedo) {
    // Only keep cells and flagged undecided cells: a whole-image request must
    // not open an (empty) step, which would throw the redo history away.
    FillFixture f(20, 30);
    keepWithFlaggedUndecided(f.status);
    // A one-cell proposal is applied and undone to leave exactly one redo entry and the painted
    // status as it was.
    f.state.proposalBox = IntBox::fromBounds(0, 0, 0, 0);
    f.state.proposal(0, 0) = 4;
    f.state.valueMask = 15;
    classification::applyProposal(f.state, f.status, &f.state.undoStack);
    f.state.undoStack.undo(f.state);
    // Makes sure there is a redo entry to lose before the fill is tried.
    ASSERT_EQ(f.state.undoStack.redoCount(), 1);
    f.run(whole, whole);
    EXPECT_EQ(f.state.undoStack.redoCount(), 1);
    EXPECT_EQ(f.state.undoStack.undoCount(), 0);
}

TEST(OneSidedFill, AnyStatusLooksOnlyInsideTheView) {
    StatusArray s(10, 10);
    s = 1;
    s(0, 0) = 2;
    EXPECT_TRUE(anyStatus(s, 2, 2));
    // The view starts at (1, 1) and so leaves out the only keep cell, although the array behind it
    // still holds it.
    EXPECT_FALSE(anyStatus(tamrel::subview(s, 1, 1, 9, 9), 2, 2));
    EXPECT_TRUE(hasFillableCell(s));
    // The same undecided cells stop being fillable once the extra bit is set on all of them.
    s = 1 | 16;
    EXPECT_FALSE(hasFillableCell(s));
}

} // namespace
