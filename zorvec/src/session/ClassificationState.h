#ifndef ZORVEC_SESSION_CLASSIFICATIONSTATE_H
#define ZORVEC_SESSION_CLASSIFICATIONSTATE_H

#include "analysis/GlobalClassification.h"
#include "analysis/Segmentation.h"
#include "core/ImageTypes.h"
#include "core/IntBox.h"
#include "core/WorkerPool.h"
#include "session/UndoStack.h"

#include <optional>

namespace zorvec {
class Variables;
}

namespace classification {

/** Everything the engine knows about a session's photograph beyond its public
 *  record: the analysis, the proposal of the current status request and the
 *  undo history. The status itself lives in the host's status image. */
class ClassificationState {
public:
    /** Undo steps a session keeps. */
    static constexpr int undoLimit = 200;

    ClassificationState(ClassificationState* parentState, unsigned char analysis, const tamrel::ColourImage& photo);
    ClassificationState(const ClassificationState&) = delete;
    ClassificationState& operator=(const ClassificationState&) = delete;

    /** The state whose analysis this one uses: the parent's when it borrows. */
    ClassificationState& owningState() { return parent && analysisFlag == 0 ? *parent : *this; }

    /** Grows changedArea by a box. */
    void markChanged(const tamrel::IntBox& box) {
        if (changedArea)
            changedArea->unite(box);
        else
            changedArea = box;
    }

    Segmentation<6, 0> segmentation;
    unsigned char requestMode = 0;
    tamrel::IntBox proposalBox;
    int requestMethod = 0;
    unsigned char valueMask = 0;
    unsigned char classMask = 0;
    unsigned char testMask = 0;
    ClassificationState* parent = nullptr;
    GlobalClassification globalClassification;
    tamrel::ColourImage image;
    tamrel::ColourImage workImage;
    int workImageValid = 0;
    int texturePassState = 0;
    tamrel::StatusArray proposal;
    tamrel::StatusArray proposalFrame;
    UndoStack undoStack{undoLimit};
    std::optional<tamrel::IntBox> changedArea;
    int textureWindow = 0;
    float sourceAlphaThreshold = 1.0f;
    tamrel::LabelArray classLabels;
    tamrel::LabelArray classLabelsFrame;
    float tPercent = 0.16f;
    int maxBits = 8;
    int partitionLevel = -1;
    int classCount = 0;
    unsigned char analysisFlag = 1;
    PoolControl texturePool;
    int polylineMidpointMode = 0;
    float polylineSimplify = 1.0f;
    float polylineSmooth = 1.0f;

    /** Copies the effective values of the tuning variables into the
     *  segmentation's requested parameters and the texture settings. */
    void applyVariables(const zorvec::Variables& variables);

    /** Makes a sub-session that borrows its parent's analysis see the parts
     *  of the parent's arrays over its own domain. */
    void adoptParentSegmentation();

    /** The photograph's index domain (absolute coordinates). */
    tamrel::IntBox imageDomain() const { return tamrel::IntBox::domainOf(image); }
};

} // namespace classification

#endif
