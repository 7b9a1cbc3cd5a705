/*
 * Resolves the handle through the session check, then fills the record with two counts and three
 * digests from the session's classification state.
 */
#include "interface/Inspection.h"

#include "core/Digest.h"
#include "interface/ZvInSession.h"

#include <cstddef>

namespace zorvec {

bool analysisFigures(ZvSession* session, AnalysisFigures& figures) {
    const auto [checked, result] = ZvInSession::fromHandle(session);
    if (!checked || result != ZvOk) return false;
    const classification::ClassificationState& state = *checked->state;
    figures.classCount = state.classCount;
    figures.regionCount = state.segmentation.labelCount;
    // Differing digests prove the arrays differ; equal ones only make equality very likely.
    figures.classLabelsDigest = digest(state.classLabels);
    figures.regionLabelsDigest = digest(state.segmentation.labelView);
    figures.levelImageDigest = digest(state.segmentation.levelView);
    return true;
}

} // namespace zorvec
