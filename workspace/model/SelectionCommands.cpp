/*
 * Commands that mark classes in the model's status image through the engine: one selects by patch,
 * stroke, forced edge or whole image, the other protects a patch. The constructors record what to
 * select, prepare looks up the sessions and status image and may refuse, execute makes the engine
 * calls and keeps their result code, and finish reports that code and refreshes the model. execute
 * relies on what prepare stored, so it must not run after a refusal.
 */
#include "model/SelectionCommands.h"

#include "model/BlendingStuff.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "shapes/PixelState.h"
#include "state/ForcedEdge.h"

#include <QCoreApplication>

namespace {
QString selectText(const char* text)
{
    return QCoreApplication::translate("ZvCmdSelect", text);
}

// The statuses are refreshed before the repaint is asked for, so that it can show the new ones.
void refreshAndRepaint(GmModel* model)
{
    if (!model) return;
    model->statusArray()->refreshFromEngine();
    model->signalDirtyImageSlot();
}
}  // namespace

ZvCmdSelect::ZvCmdSelect(GmModel* model, GmRegion* patch, unsigned char classMask, int mode)
    : ZorvecCommand(model, selectText("Making Selection...")), m_classMask(classMask), m_mode(mode)
{
    m_patch = patch;
    // Kept apart from the pointer so that prepare can tell a patch that is gone from a command
    // that never had one, which would select in the whole image.
    m_hasPatch = patch != nullptr;
    if (patch) {
        m_settings = &patch->segmentationStuff();
        m_settingsOfPatch = true;
    } else if (model) {
        m_settings = model->segmentationStuff();
    }
    if (model) {
        // The width comes from the active patch, which need not be the patch being selected.
        GmRegion* active = model->activeRegion();
        m_autoComplexWidth = (active ? active->blendingStuff() : *model->blendingStuff()).autoBlueWidthF_;
    }
}

ZvCmdSelect::ZvCmdSelect(GmModel* model, const QImage& stroke, unsigned char classMask, int mode, int selectFlag,
                         bool skipAutoComplex)
    : ZorvecCommand(model, selectText("Brushing...")),
      m_classMask(classMask),
      m_mode(mode),
      m_selectFlag(selectFlag),
      m_skipAutoComplex(skipAutoComplex),
      m_hasStroke(true),
      m_regionImage(stroke)
{
    // Pads a short table with black to 9 entries; a table of 2 gains 7. This comes before the
    // region is described, because changing the table can give the picture new pixel memory.
    if (m_regionImage.colorCount() < 9 && m_regionImage.format() == QImage::Format_Indexed8) {
        QVector<QRgb> table = m_regionImage.colorTable();
        while (table.size() < 9) table.append(qRgb(0, 0, 0));
        m_regionImage.setColorTable(table);
    }
    m_region = zv::describeRegion(m_regionImage);
    if (model) {
        // A stroke selects in the active patch when there is one.
        GmRegion* active = model->activeRegion();
        m_settings = active ? &active->segmentationStuff() : model->segmentationStuff();
        m_settingsOfPatch = active != nullptr;
        m_autoComplexWidth = (active ? active->blendingStuff() : *model->blendingStuff()).autoBlueWidthF_;
    }
}

ZvCmdSelect::ZvCmdSelect(GmModel* model, ForcedEdge* edge)
    : ZorvecCommand(model, selectText("Creating Forced Edge...")),
      m_classMask(ZvStatusUndecided),
      m_mode(ZvStatusForcedEdge),
      m_hasForcedEdge(true),
      m_forcedEdge(edge)
{
    if (model) {
        // A forced edge uses the image's settings even while a patch is active.
        m_settings = model->segmentationStuff();
        m_autoComplexWidth = model->blendingStuff()->autoBlueWidthF_;
    }
}

QString ZvCmdSelect::details() const
{
    return zv::handleText(m_session);
}

bool ZvCmdSelect::prepare()
{
    // The current model may have changed since the command was made; a command for another model
    // is refused.
    if (!m_model || m_model != GmModel::current()) return false;
    m_imageSession = m_model->segmentationStuff()->session;
    m_status = m_model->statusArray()->statusImage();
    if (m_hasStroke) {
        if (!m_settings) return false;
        // Only a stroke with a non-zero select flag needs the patch's own analysis. With flag 0,
        // or without edge finding of its own, the plain session below is enough.
        if (m_selectFlag != 0 && m_settingsOfPatch && m_settings->ownEdgeFinding) {
            // A patch with edge finding of its own selects by its own
            // analysis, which must have been made first.
            ZvSession* analysed = m_settings->segmentationSession;
            if (!zv::hasSegmentation(analysed)) {
                m_hint = selectText("Use the <b>Apply</b> button to analyze the patch");
                return false;
            }
            m_session = analysed;
        } else {
            m_session = m_settings->session;
        }
    } else if (m_hasForcedEdge) {
        if (!m_forcedEdge) return false;
        // The raster is made now, at the divisor of the session it is for.
        // The command keeps its own reference to the pixels: the edge may
        // go while the engine reads them.
        const QImage* raster = forcedEdgeRaster(*m_forcedEdge);
        if (!raster) return false;
        m_regionImage = *raster;
        // The const view matters: non-const access to the pixels would make QImage copy the raster
        // it shares.
        m_region = zv::describeRegion(std::as_const(m_regionImage));
        m_session = m_imageSession;
    } else if (m_hasPatch) {
        if (!m_settings || !m_patch) return false;
        m_session = m_settings->session;
        const QImage* raster = patchRegionImage(*m_patch);
        if (!raster) return false;
        m_regionImage = *raster;
        m_region = zv::describeRegion(std::as_const(m_regionImage));
    } else {
        m_session = m_imageSession;
        const QRect r = zv::sessionRect(m_session);
        // With no stroke, edge or patch the region is the session's whole rectangle, with no
        // raster behind it.
        m_region = ZvRegion{r.x(), r.y(), r.width(), r.height(), 0, 0, nullptr};
    }
    // Taken before the selection, so execute judges by the classes present before this command
    // adds its own.
    m_present = m_model->statusArray()->statusesPresent();
    m_settingsAlive = m_settings != nullptr;
    return m_session && m_status;
}

// A chain in which each engine call needs the ones before it to have returned 0. The first other
// code skips the rest and is the one finish sees.
void ZvCmdSelect::execute()
{
    ZorvecEngine& engine = ZorvecEngine::instance();
    int result = 0;
    // For a patch the work is bracketed: the status is synced to its session here and committed at
    // the end, and the commit is reached only if all between succeeded.
    if (m_settingsOfPatch) result = engine.syncSubSessionStatus(m_status, m_session);
    // No undo step is begun for a forced edge, when mode and class mask are equal, or when either
    // is the protected class. The step belongs to the image's session even if the selection runs
    // in a patch's.
    if (result == 0 && m_classMask != m_mode && !m_hasForcedEdge && m_mode != ZvStatusProtected &&
        m_classMask != ZvStatusProtected)
        result = engine.beginUndoStep(m_imageSession);
    if (result == 0 && (!m_settingsOfPatch || m_settingsAlive))
        result = engine.select(m_status, m_selectFlag, m_session, &m_region, m_mode, m_classMask, 0.0f,
                               engineProgressCallback);
    // Needs both classes: a keep stroke qualifies only if something was already marked delete, and
    // the other way round. The first keep stroke on an image without delete marks therefore skips
    // the step below.
    const bool complexWanted = (m_mode == ZvStatusKeep && (m_present & ZvStatusDelete)) ||
                               (m_mode == ZvStatusDelete && (m_present & ZvStatusKeep));
    if (result == 0 && m_hasStroke && !m_skipAutoComplex && complexWanted) {
        result = engine.autoComplex(m_status, m_session, m_autoComplexWidth, engineProgressCallback);
        // The cleaning runs only after a complete marking; a cancelled or
        // failed marking keeps its own answer.
        if (result == 0) result = engine.despeckleSelection(m_status, m_session, 3);
    }
    if (result == 0 && m_settingsOfPatch) result = engine.commitSubSessionStatus(m_status, m_session);
    m_result = result;
}

void ZvCmdSelect::finish()
{
    // execute never stored a result, so there is nothing to report or refresh.
    if (m_result == NotRun) return;
    throwOnFault(m_result);
    // Only a command flagged for it asks for the initial selection to be tried again; other
    // commands just give the hint below.
    if (m_result == ZvNoSegmentation && m_retryAfterAnalysis && m_model)
        m_model->statusArray()->retryInitialSelectionAfterAnalysis();
    if (m_result == ZvNoSegmentation)
        m_hint = selectText("Brushing failed because no segmentation was available. Apply some Edge Detection "
                            "options to create a segmentation");
    noteResult(m_result, "ZvSelect");
    // The edge's raster is made afresh for its next selection.
    if (m_hasForcedEdge && m_forcedEdge) m_forcedEdge->polygon().pixelState().reset();
    // Reached after cancelled or failed results too, unless throwOnFault has thrown.
    refreshAndRepaint(m_model);
}

ZvCmdProtect::ZvCmdProtect(GmModel* model, const QImage& patchRegion)
    : ZorvecCommand(model, QCoreApplication::translate("ZvCmdProtect", "Protecting Patch...")),
      m_regionImage(patchRegion)
{
    // Described from the command's own copy of the picture, which has to live as long as the
    // region is in use.
    m_region = zv::describeRegion(m_regionImage);
}

bool ZvCmdProtect::prepare()
{
    if (!m_model || m_model != GmModel::current()) return false;
    m_imageSession = m_model->segmentationStuff()->session;
    m_status = m_model->statusArray()->statusImage();
    // Protecting works on the image's session, never a patch's, and a null region picture is
    // refused here.
    return m_imageSession && m_status && !m_regionImage.isNull();
}

void ZvCmdProtect::execute()
{
    // A single select call with flag 0: no undo step is begun and no sub-session is synced, unlike
    // a selection in a patch.
    m_result = ZorvecEngine::instance().select(m_status, 0, m_imageSession, &m_region, ZvStatusProtected, 1, 0.0f,
                                               engineProgressCallback);
}

void ZvCmdProtect::finish()
{
    if (m_result == NotRun) return;
    // A fault during a protection is a fault like any other.
    throwOnFault(m_result);
    noteResult(m_result, "ZvSelect");
    refreshAndRepaint(m_model);
}
