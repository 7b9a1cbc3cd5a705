/*
 * Prepares the working state for one photograph and fills its settings from two sources: the
 * tuning variables and, for a sub-session, the parent's analysis. The constructor derives the
 * proposal arrays from the photograph's index domain, so all of them share absolute coordinates.
 * Both other methods write segmentation.requested, so an adoption that goes through replaces what
 * an earlier applyVariables put there. Arrays taken by reference share the parent's memory.
 */
#include "session/ClassificationState.h"

#include "session/Variables.h"

namespace classification {

ClassificationState::ClassificationState(ClassificationState* parentState, unsigned char analysis,
                                         const tamrel::ColourImage& photo)
    : parent(parentState), analysisFlag(analysis) {
    segmentation.requested = ChannelParameters::sessionStart();

    image.reference(photo);
    proposalBox.makeEmpty();

    // The proposal lives inside a frame one pixel wider on every side whose
    // border holds 1, so that 4-neighbour tests need no bounds checks.
    const tamrel::IntBox domain = imageDomain();
    // The frame starts one before the photograph in both directions: for rows 10..19 it has base 9
    // and extent 12, and so covers 9..20.
    blitz::TinyVector<int, 2> frameBase(domain.lower[0] - 1, domain.lower[1] - 1);
    proposalFrame.resize(blitz::shape(image.extent(0) + 2, image.extent(1) + 2));
    proposalFrame.reindexSelf(frameBase);
    proposalFrame = 1;
    proposal.reference(
        proposalFrame(blitz::Range(domain.lower[0], domain.upper[0]), blitz::Range(domain.lower[1], domain.upper[1])));
    // Gives the view the photograph's indices, so one coordinate pair means the same pixel in
    // image, proposal and proposalFrame.
    proposal.reindexSelf(domain.lower);
    // Clears only the interior, through the shared memory. It must follow the fill with 1, which
    // would otherwise overwrite it.
    proposal = 0;
}

void ClassificationState::applyVariables(const zorvec::Variables& v) {
    ChannelParameters& p = segmentation.requested;
    p.colourBits = v.intValue(zorvec::varname::colourBits);
    p.featureTol = v.floatValue(zorvec::varname::featureTol);
    p.imageTol = v.floatValue(zorvec::varname::imageTol);
    p.focus = v.floatValue(zorvec::varname::focus);
    p.word6 = 0.0f;
    p.interpolation = v.intValue(zorvec::varname::interpolation);
    // The effective spacing is already rounded up to a whole number of at least 2, so the cast
    // drops no fraction.
    p.resolution = static_cast<int>(v.floatValue(zorvec::varname::resolution));
    p.overlap = v.intValue(zorvec::varname::overlap);
    p.word10 = 4;
    p.inFocusEdgeWidth = v.intValue(zorvec::varname::inFocusEdgeWidth);
    p.blendMode = v.intValue(zorvec::varname::blendMode);
    p.fgSampling = v.intValue(zorvec::varname::fgSampling);
    p.bgSampling = v.intValue(zorvec::varname::bgSampling);
    textureWindow = v.intValue(zorvec::varname::texture);
    tPercent = v.floatValue(zorvec::varname::tPercent);
    maxBits = v.intValue(zorvec::varname::maxBits);
}

void ClassificationState::adoptParentSegmentation() {
    if (!parent) return;
    const tamrel::IntBox d = imageDomain();
    auto over = [&d](const auto& array) {
        return tamrel::subview(array, d.lower[0], d.lower[1], d.upper[0], d.upper[1]);
    };
    const auto& from = parent->segmentation;
    // Feature keys that don't cover the whole domain end the adoption before anything has changed.
    if (!tamrel::IntBox::domainOf(from.features).contains(d)) return;

    segmentation.setFeatureKeys(over(from.features));
    segmentation.requested = from.requested;
    partitionLevel = parent->partitionLevel;
    classCount = parent->classCount;
    // The tolerance tested is the parent's, copied just above. Labels keep the parent's numbering,
    // so labelCount stays the parent's count even if some labels don't occur in this domain.
    if (segmentation.requested.imageTol > 1.0f && tamrel::IntBox::domainOf(from.labelView).contains(d)) {
        segmentation.labelView.reference(over(from.labelView));
        segmentation.labels.reference(segmentation.labelView);
        segmentation.labelCount = from.labelCount;
    } else {
        segmentation.labels.free();
        segmentation.labelView.free();
    }
    if (tamrel::IntBox::domainOf(parent->classLabels).contains(d)) classLabels.reference(over(parent->classLabels));
    if (tamrel::IntBox::domainOf(from.levelView).contains(d)) {
        segmentation.levelView.reference(over(from.levelView));
        // Taken whole, unlike levelView and edgeScale, which are cut to the domain.
        segmentation.levelImage.reference(from.levelImage);
        segmentation.edgeScale.reference(over(from.edgeScale));
    }
    segmentation.levelScale = from.levelScale;
}

} // namespace classification
