/*
 * Checks how an undo stack groups, replays, limits and deletes its entries, and how a status step
 * encodes a change to a byte array as XOR runs. The stack tests push logging entries and compare
 * the shared log with the expected calls, so the order of calls and deletions is tested along with
 * the counts. The status tests build a step before the target is changed, then undo it and compare
 * the bytes.
 */
#include "core/ImageTypes.h"
#include "core/StatusBits.h"
#include "session/ClassificationState.h"
#include "session/IiUndoModifyStatus.h"
#include "session/UndoStack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using classification::IiUndoModifyStatus;
using classification::IiUndoStep;
using classification::UndoStack;

namespace {

/** An entry that logs its calls and its deletion. */
struct LoggingStep : IiUndoStep {
    LoggingStep(std::string n, std::vector<std::string>& l) : name(std::move(n)), log(l) {}
    ~LoggingStep() override { log.push_back("~" + name); }
    void undo(classification::ClassificationState&) override { log.push_back("undo " + name); }
    void redo(classification::ClassificationState&) override { log.push_back("redo " + name); }
    std::string name;
    std::vector<std::string>& log;
};

// The stacks are locals of the test bodies, so they are destroyed before this log, which entries
// still write to when deleted. `photo` must stay declared above `state`, which is initialised from
// it.
struct UndoStackTest : ::testing::Test {
    tamrel::ColourImage photo{4, 4};
    classification::ClassificationState state{nullptr, 1, photo};
    std::vector<std::string> log;
    // Returns a raw pointer that the stack takes over once appended; the "~" lines in the log show
    // it deleting entries.
    LoggingStep* step(const std::string& name) { return new LoggingStep(name, log); }
};

TEST_F(UndoStackTest, UndoRunsNewestFirstAndRedoOldestFirst) {
    UndoStack stack(200);
    stack.beginStep();
    stack.append(step("e1"));
    stack.append(step("e2"));
    stack.undo(state);
    EXPECT_EQ(log, (std::vector<std::string>{"undo e2", "undo e1"}));
    // Three elements for two entries: the null that marks the step moves across with them and
    // comes first.
    ASSERT_EQ(stack.redoList().size(), 3u);
    EXPECT_EQ(stack.redoList()[0], nullptr);
    EXPECT_EQ(stack.undoCount(), 0);
    EXPECT_EQ(stack.redoCount(), 1);
    log.clear();
    stack.redo(state);
    EXPECT_EQ(log, (std::vector<std::string>{"redo e1", "redo e2"}));
    EXPECT_EQ(stack.undoCount(), 1);
    EXPECT_EQ(stack.redoCount(), 0);
}

TEST_F(UndoStackTest, EmptyStepCountsAsStep) {
    UndoStack stack(200);
    stack.beginStep();
    stack.beginStep();
    EXPECT_EQ(stack.undoCount(), 2);
    stack.undo(state);
    // An empty step is just its marker, so undo shifts the counts without calling an entry.
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(stack.undoCount(), 1);
    EXPECT_EQ(stack.redoCount(), 1);
}

TEST_F(UndoStackTest, LimitDropsOldestStep) {
    UndoStack stack(200);
    for (int i = 0; i < 201; ++i) {
        stack.beginStep();
        stack.append(step("s" + std::to_string(i)));
    }
    EXPECT_EQ(stack.undoCount(), 200);
    int nulls = 0;
    // Each null marks one step, so this counts the steps still held, apart from their entries.
    for (auto* e : stack.entries()) nulls += e == nullptr;
    EXPECT_EQ(nulls, 200);
    EXPECT_EQ(log, (std::vector<std::string>{"~s0"}));
}

TEST_F(UndoStackTest, BeginStepAfterUndoDeletesRedo) {
    UndoStack stack(200);
    stack.beginStep();
    stack.append(step("a"));
    stack.undo(state);
    // Drops the "undo a" line so that only the deletion is compared.
    log.clear();
    stack.beginStep();
    EXPECT_EQ(log, (std::vector<std::string>{"~a"}));
    EXPECT_EQ(stack.redoCount(), 0);
}

tamrel::StatusArray bytes(int rows, int cols, unsigned char value) {
    tamrel::StatusArray a(rows, cols);
    a = value;
    return a;
}

TEST_F(UndoStackTest, StatusStepRecordsRunsOfXorBytes) {
    // One changed pixel at walk position k of 100 records three words.
    auto target = bytes(10, 10, 1);
    auto reference = bytes(10, 10, 0);
    const int k = 37;
    reference(k / 10, k % 10) = 2;
    IiUndoModifyStatus step(reference, target);
    // Each word holds a run length above the low 8 bits and the XOR byte in them. Here the runs
    // are 37 unchanged, 1 with 1 ^ 2 = 3, and 62 unchanged, 100 in total.
    EXPECT_EQ(step.runs(), (std::vector<std::uint32_t>{k << 8, (1u << 8) | (1 ^ 2), (99u - k) << 8}));

    IiUndoModifyStatus same(target, target);
    EXPECT_EQ(same.runs(), (std::vector<std::uint32_t>{100u << 8}));
}

TEST_F(UndoStackTest, StatusStepTogglesAndWidensChangedArea) {
    auto target = bytes(6, 8, 1);
    // Non-zero bases show that the changed area is given in the array's own indices, not counted
    // from 0.
    target.reindexSelf(blitz::TinyVector<int, 2>(10, 20));
    auto reference = bytes(6, 8, 4);
    reference.reindexSelf(blitz::TinyVector<int, 2>(10, 20));
    reference(12, 22) = 0; // a zero reference byte records no change
    target(13, 23) = 0;    // and neither does a zero target byte
    IiUndoModifyStatus step(reference, target);
    // A plain Blitz copy would share storage and change along with the target, hence `copy()`.
    const tamrel::StatusArray before = target.copy();
    for (int i = 10; i < 16; ++i)
        for (int j = 20; j < 28; ++j)
            if (reference(i, j) && target(i, j)) target(i, j) = reference(i, j);
    const tamrel::StatusArray after = target.copy();

    // The same XOR works both ways: 1 ^ 4 = 5, so undo turns 4 into 1 and redo turns 1 into 4.
    step.undo(state);
    EXPECT_TRUE(blitz::all(target == before));
    ASSERT_TRUE(state.changedArea.has_value());
    EXPECT_EQ(*state.changedArea, tamrel::IntBox::fromBounds(10, 20, 15, 27));
    step.redo(state);
    EXPECT_TRUE(blitz::all(target == after));
    EXPECT_EQ(after(12, 22), 1);
    EXPECT_EQ(after(13, 23), 0);
}

TEST_F(UndoStackTest, MaskedProposalRecordsTheBytesWritten) {
    // The flags of the target survive a class change; undo must give them back.
    auto target = bytes(1, 3, 1 | 16);
    auto proposal = bytes(1, 3, 2);
    IiUndoModifyStatus step(proposal, target, IiUndoModifyStatus::Rule::MaskedProposal, zorvec::status::classBits);
    // Stands for the masked write: 17 becomes 18, so the recorded XOR must be 3. Using the raw
    // proposal, 17 ^ 2 = 19, would undo 18 to 1 and lose the 16.
    target = 2 | 16;
    step.undo(state);
    EXPECT_TRUE(blitz::all(target == (1 | 16)));
}

TEST_F(UndoStackTest, LongRunsAreSplit) {
    const int side = 4097; // 16,785,409 unchanged elements: more than 24 bits hold
    auto target = bytes(side, side, 1);
    IiUndoModifyStatus step(target, target);
    ASSERT_EQ(step.runs().size(), 2u);
    EXPECT_EQ(step.runs()[0] >> 8, IiUndoModifyStatus::maxRunLength);
    EXPECT_EQ((step.runs()[0] >> 8) + (step.runs()[1] >> 8), static_cast<std::uint32_t>(side) * side);

    auto reference = bytes(side, side, 2);
    // Here the run that is split carries a non-zero XOR (3), so undo has to continue correctly
    // across the split.
    IiUndoModifyStatus flip(reference, target);
    target = 2;
    flip.undo(state);
    EXPECT_TRUE(blitz::all(target == 1));
}

} // namespace
