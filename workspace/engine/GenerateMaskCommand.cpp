/*
 * Renders the cut-out through the engine as a command in steps. The constructor takes handles,
 * image descriptions and blending values from the model, prepare() decides whether there is
 * anything to render and collects the forced edges, execute() calls the engine with those members,
 * and finish() reports the result and marks the output image dirty. prepare() has to run before
 * execute(), which passes on the strokes gathered there.
 */
#include "engine/GenerateMaskCommand.h"

#include "engine/SessionCommands.h"
#include "engine/ZorvecThread.h"
#include "model/BlendingStuff.h"
#include "model/GmModel.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"

#include <QCoreApplication>

int ZvCmdGenerateMask::cutoutModificationCount = 0;

ZvCmdGenerateMask::ZvCmdGenerateMask(GmModel* model)
    : ZorvecCommand(model, QCoreApplication::translate("ZvCmdGenerateMask", "Creating Cut-out..."))
{
    if (!model) return;
    m_session = model->segmentationStuff()->session;
    m_status = model->statusArray()->statusImage();
    if (SnSourceImage* cutout = model->cutoutImage()) m_output = cutout->engineImage();
    if (SnSourceImage* photo = model->photo()) m_source = photo->engineImage();
    m_autoBlueWidth = model->blendingStuff()->autoBlueWidthF_;
    m_blendRatio = model->blendingStuff()->blendRatioF_;
}

ZvCmdGenerateMask::~ZvCmdGenerateMask() = default;

bool ZvCmdGenerateMask::prepare()
{
    if (!m_model) return false;
    const SegmentationStuff* s = m_model->segmentationStuff();
    const bool segmented = zv::hasSegmentation(s->segmentationSession) || s->analysisCommand;
    const unsigned char present = m_model->statusArray()->statusesPresent();
    // At least one of the keep and delete bits must be present; blend and undecided alone give
    // nothing to render.
    if (!segmented || !(present & (ZvStatusKeep | ZvStatusDelete))) return false;
    m_strokes = EdgeStrokeSet(m_model->forcedEdges(), m_model->resolution());
    m_regions.clear();
    return m_session && m_status && m_output.data && m_source.data;
}

void ZvCmdGenerateMask::execute()
{
    cutoutModificationCount = 1;
    const int rect[4] = {m_rect.x, m_rect.y, m_rect.width, m_rect.height};
    // A size of 0 by 0 reaches the engine as a null rectangle.
    const bool useRect = m_rect.width != 0 || m_rect.height != 0;
    m_result = ZorvecEngine::instance().generateMask(
        useRect ? rect : nullptr, m_session, m_output, m_source, m_status, m_strokes.data(), m_strokes.count(), m_autoBlueWidth, m_blendRatio, m_regions.empty() ? nullptr : m_regions.data(),
        int(m_regions.size()));
}

void ZvCmdGenerateMask::finish()
{
    if (m_result == NotRun) return;
    throwOnFault(m_result);
    noteResult(m_result, "ZvGenerateMask");
    refreshOutputTab();
    // Only a successful whole-image run takes over the thread's count; otherwise the 1 set by
    // execute() stays.
    if (m_result == 0 && m_wholeImage) {
        if (ZorvecThread* thread = ZorvecThread::instance()) cutoutModificationCount = thread->modificationCount();
    }
}

void ZvCmdGenerateMask::refreshOutputTab()
{
    if (m_model) m_model->signalDirtyOutputImageSlot();
}
