#include "interface/Inspection.h"

#include "interface/ZvInSession.h"

#include <cstddef>

namespace zorvec {

namespace {

/** FNV-1a over the elements in row order, each element's bytes as stored. */
template <typename T>
std::uint64_t digestOf(const blitz::Array<T, 2>& a) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (int r = a.lbound(0); r <= a.ubound(0); ++r)
        for (int c = a.lbound(1); c <= a.ubound(1); ++c) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(&a(r, c));
            for (std::size_t b = 0; b < sizeof(T); ++b) {
                h ^= bytes[b];
                h *= 0x100000001b3ULL;
            }
        }
    return h;
}

} // namespace

bool analysisFigures(ZvSession* session, AnalysisFigures& figures) {
    const auto [checked, result] = ZvInSession::fromHandle(session);
    if (!checked || result != ZvOk) return false;
    const classification::ClassificationState& state = *checked->state;
    figures.classCount = state.classCount;
    figures.regionCount = state.segmentation.labelCount;
    figures.classLabelsDigest = digestOf(state.classLabels);
    figures.regionLabelsDigest = digestOf(state.segmentation.labelView);
    figures.levelImageDigest = digestOf(state.segmentation.levelView);
    return true;
}

} // namespace zorvec
