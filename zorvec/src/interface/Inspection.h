#ifndef ZORVEC_INTERFACE_INSPECTION_H
#define ZORVEC_INTERFACE_INSPECTION_H

// Figures of a session's analysis that the public interface does not carry,
// for the engine's developer tool and its tests.

#include "zorvec.h"

namespace zorvec {

struct AnalysisFigures {
    int classCount = 0;  /* classes of the current partition */
    int regionCount = 0; /* regions of the segmentation */
};

/** The figures of a session's state after its last analysis; false (and
 *  figures untouched) for a handle the session checks refuse. */
bool analysisFigures(ZvSession* session, AnalysisFigures& figures);

} // namespace zorvec

#endif
