#include "interface/Inspection.h"

#include "interface/ZvInSession.h"

namespace zorvec {

bool analysisFigures(ZvSession* session, AnalysisFigures& figures) {
    const auto [checked, result] = ZvInSession::fromHandle(session);
    if (!checked || result != ZvOk) return false;
    const classification::ClassificationState& state = *checked->state;
    figures.classCount = state.classCount;
    figures.regionCount = state.segmentation.labelCount;
    return true;
}

} // namespace zorvec
