/*
 * Stores a change of status bytes as 32-bit runs, with the length in the upper 24 bits and the XOR
 * byte in the lower 8. The constructor and apply walk the rectangle in the same row-major order,
 * so a run needs no position of its own. Since XOR is its own inverse, undo and redo are the same
 * operation, which is correct only while the target holds one of the two recorded states.
 */
#include "session/IiUndoModifyStatus.h"

#include "session/ClassificationState.h"

namespace classification {

namespace {

/** Appends runs of one XOR byte, splitting runs too long for 24 bits. */
class RunWriter {
public:
    explicit RunWriter(std::vector<std::uint32_t>& runs) : runs_(runs) {}

    // Bytes 0, 0, 5, 5, 5 become the runs 0x200 and 0x305. Zero runs are kept because they advance
    // the position in apply.
    void add(unsigned char x) {
        if (length_ != 0 && x == current_ && length_ < IiUndoModifyStatus::maxRunLength) {
            ++length_;
            return;
        }
        flush();
        current_ = x;
        length_ = 1;
    }

    // Must also be called after the last byte, or the final run is lost. With no pending run it
    // writes nothing.
    void flush() {
        if (length_ != 0) runs_.push_back((length_ << 8) | current_);
        length_ = 0;
    }

private:
    std::vector<std::uint32_t>& runs_;
    unsigned char current_ = 0;
    std::uint32_t length_ = 0;
};

} // namespace

// With MaskedProposal, mask 0x0F, r 0x01 and t 0x12, the new byte is 0x11 and the recorded XOR is
// 0x03.
IiUndoModifyStatus::IiUndoModifyStatus(const StatusView& reference, const StatusView& target, Rule rule,
                                       unsigned char valueMask)
    : box_(tamrel::IntBox::domainOf(reference)), target_(target) {
    RunWriter writer(runs_);
    const int rows = reference.extent(0);
    const int cols = reference.extent(1);
    for (int i = 0; i < rows; ++i) {
        const unsigned char* r = &reference(reference.lbound(0) + i, reference.lbound(1));
        const unsigned char* t = &target(target.lbound(0) + i, target.lbound(1));
        const auto rs = reference.stride(1);
        const auto ts = target.stride(1);
        for (int j = 0; j < cols; ++j, r += rs, t += ts)
            writer.add(static_cast<unsigned char>(newByte(*r, *t, rule, valueMask) ^ *t));
    }
    writer.flush();
}

void IiUndoModifyStatus::apply() {
    const long long cols = target_.extent(1);
    const long long total = cols * target_.extent(0);
    // Guards the division by cols below and the address of the first element.
    if (total == 0) return;
    unsigned char* origin = &target_(target_.lbound(0), target_.lbound(1));
    const auto rowStride = target_.stride(0);
    const auto colStride = target_.stride(1);
    long long p = 0;
    for (std::uint32_t run : runs_) {
        const long long n = run >> 8;
        const unsigned char x = static_cast<unsigned char>(run & 0xFF);
        if (x != 0) {
            // Finds the run's start from the linear position: with 10 columns, p = 23 is row 2,
            // column 3.
            long long i = p / cols, j = p % cols;
            unsigned char* t = origin + i * rowStride + j * colStride;
            for (long long k = 0; k < n && p + k < total; ++k) {
                *t ^= x;
                // Runs may cross row ends. The pointer is then computed afresh, because rows of a
                // view need not be adjacent in memory.
                if (++j == cols) {
                    j = 0;
                    ++i;
                    t = origin + i * rowStride;
                } else {
                    t += colStride;
                }
            }
        }
        p += n;
    }
}

// Reports the whole rectangle as changed, even where its XOR bytes are zero.
void IiUndoModifyStatus::undo(ClassificationState& state) {
    apply();
    if (state.changedArea)
        state.changedArea->unite(box_);
    else
        state.changedArea = box_;
}

void IiUndoModifyStatus::redo(ClassificationState& state) { undo(state); }

} // namespace classification
