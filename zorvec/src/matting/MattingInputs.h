#ifndef ZORVEC_MATTING_MATTINGINPUTS_H
#define ZORVEC_MATTING_MATTINGINPUTS_H

// What the blend passes of a cut-out read of a session: its photograph at
// grid size and the source alpha below which a pixel is left alone. The
// passes see nothing else of the session; only the request as a whole
// (renderMask and its one-sided fill) changes the session's status and undo
// history.

#include "core/ImageTypes.h"
#include "core/IntBox.h"

namespace tamrel::matting {

struct MattingInputs {
    /** The session's photograph, indexed absolutely (a view: shares its pixels). */
    ColourImage photo;
    /** A fraction of the format's full scale; source pixels with a lower alpha are never changed. */
    float sourceAlphaThreshold = 1.0f;

    IntBox photoDomain() const { return IntBox::domainOf(photo); }
};

} // namespace tamrel::matting

#endif
