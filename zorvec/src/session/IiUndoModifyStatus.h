#ifndef ZORVEC_SESSION_IIUNDOMODIFYSTATUS_H
#define ZORVEC_SESSION_IIUNDOMODIFYSTATUS_H

#include "core/IntBox.h"
#include "session/UndoStack.h"

#include <blitz/array.h>

#include <cstdint>
#include <vector>

namespace classification {

/** Remembers how a rectangle of status bytes changes, as runs of XOR bytes,
 *  and flips it back and forth between the old and the new bytes. */
class IiUndoModifyStatus : public IiUndoStep {
public:
    using StatusView = blitz::Array<unsigned char, 2>;

    /** How the new byte of an element follows from the reference byte r the
     *  operation stores and the target byte t there now. */
    enum class Rule {
        /** Set status: r replaces t where both are non-zero. */
        Replace,
        /** A proposal: where r is non-zero, the bits of valueMask come from r. */
        MaskedProposal,
    };

    static constexpr std::uint32_t maxRunLength = 0xFFFFFFu;

    /** Records the change before the caller writes it. Both views cover the
     *  same rectangle in the same index space; the step keeps a view of the target. */
    IiUndoModifyStatus(const StatusView& reference, const StatusView& target, Rule rule = Rule::Replace,
                       unsigned char valueMask = 0xFF);

    void undo(ClassificationState& state) override;
    void redo(ClassificationState& state) override;

    const tamrel::IntBox& box() const { return box_; }
    const std::vector<std::uint32_t>& runs() const { return runs_; }

    /** The byte the operation writes for reference r over target t. */
    static unsigned char newByte(unsigned char r, unsigned char t, Rule rule, unsigned char valueMask) {
        if (r == 0) return t;
        if (rule == Rule::Replace) return t == 0 ? t : r;
        return static_cast<unsigned char>((t & ~valueMask) | (r & valueMask));
    }

private:
    void apply();

    tamrel::IntBox box_;
    std::vector<std::uint32_t> runs_;
    StatusView target_;
};

} // namespace classification

#endif
