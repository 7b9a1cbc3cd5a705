#include "ClassificationState.h"

namespace classification {

ClassificationState::ClassificationState(ClassificationState* parentState, unsigned char analysis,
                                         const tamrel::ColourImage& photo)
    : parent(parentState), analysisFlag(analysis) {
    ChannelParameters& p = segmentation.requested;
    p.colourBits = 5;
    p.featureTol = 1.1f;
    p.imageTol = 2.0f;
    p.focus = 0.0f;
    p.interpolation = 0;
    p.resolution = 8;
    p.overlap = 1;
    p.inFocusEdgeWidth = 2;

    image.reference(photo);
    proposalBox.makeEmpty();

    // The proposal lives inside a frame one pixel wider on every side whose
    // border holds 1, so that 4-neighbour tests need no bounds checks.
    const tamrel::IntBox domain = imageDomain();
    blitz::TinyVector<int, 2> frameBase(domain.lower[0] - 1, domain.lower[1] - 1);
    proposalFrame.resize(blitz::shape(image.extent(0) + 2, image.extent(1) + 2));
    proposalFrame.reindexSelf(frameBase);
    proposalFrame = 1;
    proposal.reference(proposalFrame(blitz::Range(domain.lower[0], domain.upper[0]),
                                     blitz::Range(domain.lower[1], domain.upper[1])));
    proposal.reindexSelf(domain.lower);
    proposal = 0;
}

} // namespace classification
