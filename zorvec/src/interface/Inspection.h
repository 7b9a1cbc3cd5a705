#ifndef ZORVEC_INTERFACE_INSPECTION_H
#define ZORVEC_INTERFACE_INSPECTION_H

// Figures of a session's analysis that the public interface does not carry,
// for the engine's developer tool and its tests.

#include "zorvec.h"

#include <cstdint>

namespace zorvec {

struct AnalysisFigures {
    int classCount = 0;  /* classes of the current partition */
    int regionCount = 0; /* regions of the segmentation */
    /* FNV-1a digests of the arrays an analysis leaves, to compare runs */
    std::uint64_t classLabelsDigest = 0;  /* class of every pixel */
    std::uint64_t regionLabelsDigest = 0; /* region of every pixel */
    std::uint64_t levelImageDigest = 0;   /* the segmentation's level image */
};

/** The figures of a session's state after its last analysis; false (and
 *  figures untouched) for a handle the session checks refuse. */
bool analysisFigures(ZvSession* session, AnalysisFigures& figures);

} // namespace zorvec

#endif
