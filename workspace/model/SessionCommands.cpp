/*
 * Wraps the engine calls that manage the photograph's library, sessions, status image, analysis
 * and undo history as queued commands. In general prepare() copies handles and pixel views out of
 * the model, execute() talks to the engine using those copies, and finish() hands the outcome back
 * to the model. The image session that begins here is kept in the model's segmentation settings,
 * where patch sub-sessions, status loading and the undo commands look it up, so it has to exist
 * before they can run. Results start as NotRun, or a flag records that execute() ran, so that
 * finish() can tell a call that failed from one that was never made.
 */
#include "model/SessionCommands.h"

#include "log/Log.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecThread.h"
#include "shapes/PixelState.h"

#include <QCoreApplication>

namespace {
QString text(const char* context, const char* source)
{
    return QCoreApplication::translate(context, source);
}

// The photograph's working view for the engine, made when missing.
bool workingView(GmModel* model, ZvImage& view)
{
    SnSourceImage* photo = model ? model->photo() : nullptr;
    if (!photo) return false;
    if (photo->working().isNull()) photo->makeWorkingImage(model->resolution());
    const SnSourceImage::View& v = photo->workingView();
    // Only the description is copied. The pixels stay the photograph's own, so the photograph has
    // to outlive the engine objects that read them; ZvCmdEndSession takes ownership of it for that
    // reason.
    view = ZvImage{v.width, v.height, v.stride, ZvRgba8, v.data};
    return v.data != nullptr;
}

void refreshStatus(GmModel* model)
{
    // Callers reach this from finish(), by which time the model may have gone.
    if (!model) return;
    model->statusArray()->refreshFromEngine();
    model->signalDirtyImageSlot();
}
}  // namespace

// --- library context -------------------------------------------------------

ZvCmdInit::ZvCmdInit(GmModel* model) : ZorvecCommand(model, text("ZvCmdInit", "Initializing...")) {}

void ZvCmdInit::execute()
{
    m_library = ZorvecEngine::instance().init();
}

void ZvCmdInit::finish()
{
    // Commands read library() from the model in their own prepare(), so they see the new handle
    // only once this has run.
    if (m_model) m_model->setLibrary(m_library);
}

ZvCmdFinish::ZvCmdFinish(GmModel* model) : ZorvecCommand(model, text("ZvCmdFinish", "Finishing...")) {}

bool ZvCmdFinish::prepare()
{
    m_library = m_model ? m_model->library() : nullptr;
    return m_library != nullptr;
}

void ZvCmdFinish::execute()
{
    m_result = ZorvecEngine::instance().finish(m_library);
}

void ZvCmdFinish::finish()
{
    // The engine was never asked, so the library is still alive and the model must keep it.
    if (m_result == NotRun) return;
    // If the model has been given another library in the meantime, that one and its status image
    // are left alone.
    if (m_model && m_model->library() == m_library) {
        m_model->setLibrary(nullptr);
        // Status images go with their library.
        if (m_result != 5 && m_model->statusArray()->statusImage()) m_model->setStatusImage(nullptr);
    }
    // Comes after the model has let go of the handle, so that an exception from here cannot leave
    // the model holding it.
    throwOnFault(m_result);
    noteResult(m_result, "ZvFinish");
}

// --- session ---------------------------------------------------------------

ZvCmdBeginSession::ZvCmdBeginSession(GmModel* model)
    : ZorvecCommand(model, text("ZvCmdBeginSession", "Beginning Session...")),
      m_preservation(GmModel::pendingPreservation)
{
}

QString ZvCmdBeginSession::details() const
{
    return zv::handleText(m_session);
}

bool ZvCmdBeginSession::prepare()
{
    if (!m_model) return false;
    m_library = m_model->library();
    if (!workingView(m_model, m_view)) return false;
    m_settings = m_model->segmentationStuff();
    // Without a settings object finish() would have nowhere to keep the session, so none is begun.
    return m_settings != nullptr;
}

void ZvCmdBeginSession::execute()
{
    // Whether the settings object was there was decided in prepare(): a
    // guarded pointer is not read from this thread.
    m_session = ZorvecEngine::instance().beginSession(m_library, m_view.width, m_view.height, m_view.stride, ZvRgba8,
                                                      m_view.data);
    // The new session's edge values are read here, next to the engine call, so that finish() can
    // pass them on without calling the engine itself.
    m_parameters = zv::edgeParameters(m_session);
}

void ZvCmdBeginSession::finish()
{
    if (!m_settings || !m_session || !m_model) return;
    // Stored before the model is told, so that code reached from sessionBegun() already finds the
    // session in the settings. The preservation value passed below was read when the command was
    // constructed; a change made while it waited has no effect.
    m_settings->setSession(m_session);
    m_model->sessionBegun(m_parameters.sensitivity, m_parameters.width, m_parameters.contrast, m_parameters.texture,
                          m_preservation);
}

ZvCmdEndSession::ZvCmdEndSession(GmModel* model, ZvSession* session, ZvSession* analysisSession, SnSourceImage* photo,
                                 SnSourceImage* cutout)
    : ZorvecCommand(model, text("ZvCmdEndSession", "Ending Session...")),
      m_session(session),
      m_analysisSession(analysisSession),
      m_photo(photo),
      m_cutout(cutout),
      m_hadPhoto(photo != nullptr)
{
    // Without handles the session may still be on its way (a begin queued
    // before the close): the command then ends whatever the model's own
    // settings hold when it runs, before the photographs go.
    if (!session && !analysisSession && model) {
        m_settings = model->segmentationStuff();
        m_fromSettings = true;
    }
}

ZvCmdEndSession::ZvCmdEndSession(GmModel* model, SegmentationStuff* settings)
    : ZorvecCommand(model, text("ZvCmdEndSession", "Ending Session...")), m_settings(settings), m_fromSettings(true)
{
}

ZvCmdEndSession::ZvCmdEndSession(GmModel* model, GmRegion* patch, GmRegion* owner)
    : ZorvecCommand(model, text("ZvCmdEndSession", "Ending Session...")), m_fromSettings(true), m_owner(owner)
{
    // Without a patch, prepare() finds no settings and returns false, but the destructor still
    // deletes the owner.
    if (!patch) return;
    m_settings = &patch->segmentationStuff();
    if (!owner && patch->shape()) m_pixelState = patch->shape()->takePixelState();
}

// The photographs, the pixel state and the owner go only now, after the
// sessions that read them have ended (or when the command never ran and
// there was no session to end).
ZvCmdEndSession::~ZvCmdEndSession()
{
    // The guarded pointer is null if the owner has already been deleted, and deleting null does
    // nothing. The pixel state follows when the members are destroyed, after this body.
    delete m_owner.data();
    // A photograph's memory is given back away from the GUI thread.
    SnSourceImage::deleteElsewhere(m_photo.release());
    // release() gives up ownership first, so the member does not delete the same photograph again.
    // A null pointer is ignored.
    SnSourceImage::deleteElsewhere(m_cutout.release());
}

QString ZvCmdEndSession::details() const
{
    return zv::handleText(m_session) + QStringLiteral(", ") + zv::handleText(m_analysisSession);
}

bool ZvCmdEndSession::prepare()
{
    // Handles given to the constructor are ended as they are, and no settings object is touched.
    if (m_session || m_analysisSession) return true;
    if (!m_fromSettings || !m_settings) return false;
    // The handles are moved out of the settings, not just read: from here on no other command can
    // pick up a session that is about to end, and a second end command for the same settings finds
    // nothing to do.
    m_session = m_settings->session;
    m_settings->setSession(nullptr);
    m_analysisSession = m_settings->segmentationSession;
    m_settings->setSegmentationSession(nullptr);
    return m_session || m_analysisSession;
}

void ZvCmdEndSession::execute()
{
    ZorvecEngine& engine = ZorvecEngine::instance();
    int result = 0;
    if (m_session) result = engine.endSession(m_session);
    // For the whole image the analysis runs on the image session itself, so both handles can be
    // the same; ending it twice would pass the engine a handle that is already gone.
    if (m_analysisSession && m_analysisSession != m_session) {
        const int second = engine.endSession(m_analysisSession);
        // The first session's result stands unless there was no first session or the second gave
        // 5. Results 0 then 3 report 0, 0 then 5 report 5, and 3 with no first session reports 3.
        if (!m_session || second == 5) result = second;
    }
    m_result = result;
}

void ZvCmdEndSession::finish()
{
    // Done ahead of throwOnFault(), so the counts drop to zero even if that throws.
    if (m_hadPhoto && m_model) m_model->announceUndoStack(0, 0);
    throwOnFault(m_result);
    noteResult(m_result, "ZvEndSession");
}

// --- analysis --------------------------------------------------------------

ZvCmdAnalyseImage::ZvCmdAnalyseImage(GmModel* model, SegmentationStuff* settings)
    : ZorvecCommand(model, settings && settings->region ? text("ZvCmdAnalyseImage", "Finding Edges in Patch...")
                                                        : text("ZvCmdAnalyseImage", "Finding Edges in Image...")),
      m_settings(settings)
{
    const EDOs& o = settings->edos;
    // The values are fixed at construction, so later changes to the options do not alter an
    // analysis already queued. An applied sensitivity of 51 becomes 0.5.
    m_sensitivity = float(o.sensitivity.applied - 1) * 0.01f;
    m_width = o.width.applied;
    // Contrast fills the low byte and texture the next one: contrast 3 with texture 2 gives 0x203.
    // The masks keep a value above 255 from spilling into its neighbour.
    m_options = (o.contrast.applied & 0xFF) | ((o.texture.applied & 0xFF) << 8);
}

QString ZvCmdAnalyseImage::details() const
{
    return zv::handleText(m_sub);
}

bool ZvCmdAnalyseImage::prepare()
{
    if (!m_settings || !m_model) return false;
    // For the whole image the analysis runs on the image session itself; a
    // patch begins an analysis sub-session over its area the first time.
    m_sub = m_settings->segmentationSession;
    if (!m_sub && m_settings->region) {
        m_parent = m_model->segmentationStuff()->session;
        const QImage* raster = m_parent ? patchRegionImage(*m_settings->region) : nullptr;
        if (raster) {
            // QImage shares its pixels, so this is cheap, and the command's own copy stays
            // unchanged if the patch replaces or edits its raster while execute() runs. The region
            // describes this member, read through as_const so that it does not detach into a
            // second buffer.
            m_regionImage = *raster;
            m_region = zv::describeRegion(std::as_const(m_regionImage));
        }
        if (!m_parent || !raster) return false;
    } else if (!m_sub) {
        // The whole image has no session to analyse yet, and a sub-session is begun for patches
        // only.
        return false;
    }
    // Cleared only after the checks above, so a refused analysis leaves the old edges showing.
    m_settings->edgeOverlay.clear();
    m_model->signalDirtyImageSlot();
    return true;
}

void ZvCmdAnalyseImage::execute()
{
    ZorvecEngine& engine = ZorvecEngine::instance();
    if (!m_sub) {
        m_sub = engine.beginSubSession(m_parent, &m_region, 1);
        // Tells finish() that the handle is new and not yet known to the settings.
        m_createdSub = m_sub != nullptr;
        logStream() << "ZvBeginSubSession (for analysis) finished (" << zv::handleText(m_sub) << ")";
        logEndLine();
        if (!m_sub) {
            // Zero does not mean success here: the settings still hold no analysis session, so
            // finish() takes its failure branch.
            m_result = 0;
            return;
        }
    }
    int result = engine.setEdgeParameters(m_sub, m_sensitivity, m_width, m_options);
    // The parameters must be in place before the analysis starts; if setting them fails, the
    // analysis is skipped and that code becomes the result.
    if (result == 0) result = engine.analyseImage(m_sub, engineProgressCallback);
    m_result = result;
}

void ZvCmdAnalyseImage::finish()
{
    // Settled before throwOnFault(), so a sub-session begun here gets an owner, or is ended, even
    // when the analysis itself failed.
    if (m_createdSub) {
        if (m_settings) {
            m_settings->setSegmentationSession(m_sub);
        } else if (ZorvecThread* thread = ZorvecThread::instance()) {
            // The patch went while its analysis ran: its sub-session ends too.
            thread->submit(new ZvCmdEndSession(m_model, m_sub, nullptr, nullptr, nullptr));
        }
    }
    throwOnFault(m_result);
    noteResult(m_result, "ZvAnalyseImage");
    if (!m_settings) return;
    if (m_result == 0 && m_settings->segmentationSession) {
        if (m_model) m_model->announceSmegChanged();
        m_settings->refreshOverlay();
        if (m_model && !m_settings->region) m_model->statusArray()->analysisFinished();
    } else if (m_settings->analysisCommand == this) {
        // Only the latest analysis puts the options back; an older one that
        // was cancelled for a newer apply leaves the newer values alone.
        for (GmValueB* v : m_settings->edos.values) v->restore();
    }
}

// --- a patch's sub-session ----------------------------------------------------

ZvCmdBeginSubSession::ZvCmdBeginSubSession(GmModel* model, GmRegion* patch)
    : ZorvecCommand(model, text("ZvCmdBeginSubSession", "Beginning Sub-Session...")), m_patch(patch)
{
}

QString ZvCmdBeginSubSession::details() const
{
    return zv::handleText(m_sub);
}

bool ZvCmdBeginSubSession::prepare()
{
    if (!m_patch || !m_model) return false;
    m_parent = m_model->segmentationStuff()->session;
    if (!m_parent) return false;
    const QImage* raster = patchRegionImage(*m_patch);
    if (!raster) return false;
    m_regionImage = *raster;
    m_region = zv::describeRegion(std::as_const(m_regionImage));
    return true;
}

void ZvCmdBeginSubSession::execute()
{
    m_sub = ZorvecEngine::instance().beginSubSession(m_parent, &m_region, 0);
    // Separates a refusal by the engine, where m_sub is null and finish() drops the patch from the
    // model, from a command that never ran, which must leave the patch alone.
    m_ran = true;
}

void ZvCmdBeginSubSession::finish()
{
    if (!m_ran || !m_patch || !m_model) return;
    if (m_sub) {
        m_patch->segmentationStuff().setSession(m_sub);
        m_model->setPatchOutlines(m_patch, m_sub);
    } else {
        m_patch->segmentationStuff().setSession(nullptr);
        m_model->dropRegion(m_patch);
    }
}

// --- status image ----------------------------------------------------------

ZvCmdNewStatusImage::ZvCmdNewStatusImage(GmModel* model)
    : ZorvecCommand(model, text("ZvCmdNewStatusImage", "Creating New Status Image..."))
{
}

bool ZvCmdNewStatusImage::prepare()
{
    if (!m_model) return false;
    m_library = m_model->library();
    // Uses the same helper as ZvCmdBeginSession, so the status image is described by the working
    // view that sessions are begun on.
    return workingView(m_model, m_view);
}

void ZvCmdNewStatusImage::execute()
{
    m_handle = ZorvecEngine::instance().newStatusImage(m_library, m_view.width, m_view.height, m_view.stride, ZvRgba8,
                                                       m_view.data);
    m_ran = true;
}

void ZvCmdNewStatusImage::finish()
{
    if (!m_ran || !m_model) return;
    m_model->setStatusImage(m_handle);
    m_model->signalDirtyImageSlot();
}

ZvCmdDeleteStatusImage::ZvCmdDeleteStatusImage(GmModel* model)
    : ZorvecCommand(model, text("ZvCmdDeleteStatusImage", "Deleting Status Image..."))
{
    if (!model) return;
    // The handle is taken before the model forgets it, and already at construction, so commands
    // prepared while this one waits no longer see the status image.
    m_handle = model->statusArray()->statusImage();
    model->setStatusImage(nullptr);
}

void ZvCmdDeleteStatusImage::execute()
{
    m_result = ZorvecEngine::instance().deleteStatusImage(m_handle);
}

void ZvCmdDeleteStatusImage::finish()
{
    throwOnFault(m_result);
    noteResult(m_result, "ZvDeleteStatusImage");
    if (!m_model) return;
    if (m_model->statusArray()->statusImage()) return;  // a newer status image already took its place
    m_model->setStatusImage(nullptr);
    refreshStatus(m_model);
}

ZvCmdSetStatus::ZvCmdSetStatus(GmModel* model, const QImage& statusImage)
    : ZorvecCommand(model, text("ZvCmdSetStatus", "Setting Status Image...")), m_status(statusImage)
{
}

bool ZvCmdSetStatus::prepare()
{
    if (!m_model) return false;
    // Looked up now and not in the constructor, so that a session and status image delivered by
    // commands queued earlier are found.
    m_session = m_model->segmentationStuff()->session;
    m_handle = m_model->statusArray()->statusImage();
    return m_session != nullptr;
}

void ZvCmdSetStatus::execute()
{
    const ZvRegion region = zv::describeRegion(std::as_const(m_status));
    m_result = ZorvecEngine::instance().setStatus(m_handle, m_session, &region);
}

void ZvCmdSetStatus::finish()
{
    throwOnFault(m_result);
    noteResult(m_result, "ZvSetStatus");
    // Failures refresh too, so the display follows whatever the engine now holds; only a call that
    // was never made is skipped.
    if (m_result != NotRun) refreshStatus(m_model);
}

// --- undo stack --------------------------------------------------------------

bool ZvUndoStackCommand::prepare()
{
    // The history is that of the image session, so a patch's own session is never used here.
    m_session = m_model ? m_model->segmentationStuff()->session : nullptr;
    return m_session != nullptr;
}

ZvCmdUndo::ZvCmdUndo(GmModel* model) : ZvUndoStackCommand(model, text("ZvCmdUndo", "Undoing...")) {}

void ZvCmdUndo::execute()
{
    m_result = ZorvecEngine::instance().undo(m_session);
}

void ZvCmdUndo::finish()
{
    throwOnFault(m_result);
    noteResult(m_result, "ZvUndo");
    if (m_result != NotRun) refreshStatus(m_model);
}

ZvCmdRedo::ZvCmdRedo(GmModel* model) : ZvUndoStackCommand(model, text("ZvCmdRedo", "Redoing...")) {}

void ZvCmdRedo::execute()
{
    m_result = ZorvecEngine::instance().redo(m_session);
}

void ZvCmdRedo::finish()
{
    throwOnFault(m_result);
    noteResult(m_result, "ZvRedo");
    if (m_result != NotRun) refreshStatus(m_model);
}

ZvCmdClearUndoRedo::ZvCmdClearUndoRedo(GmModel* model)
    : ZvUndoStackCommand(model, text("ZvCmdClearUndoRedo", "Clearing Undo Stack..."))
{
}

void ZvCmdClearUndoRedo::execute()
{
    m_result = ZorvecEngine::instance().clearUndoRedo(m_session);
}

void ZvCmdClearUndoRedo::finish()
{
    throwOnFault(m_result);
    noteResult(m_result, "ZvClearUndoRedo");
}

ZvCmdNumAvailableUndoRedo::ZvCmdNumAvailableUndoRedo(GmModel* model)
    : ZvUndoStackCommand(model, text("ZvCmdNumAvailableUndoRedo", "Examining undo stack..."))
{
}

void ZvCmdNumAvailableUndoRedo::execute()
{
    ZorvecEngine& engine = ZorvecEngine::instance();
    int undos = 0;
    int redos = 0;
    // A failed query counts as zero, whatever it may have written, and does not affect the other
    // count.
    if (engine.numAvailableUndo(m_session, &undos) != 0) undos = 0;
    if (engine.numAvailableRedo(m_session, &redos) != 0) redos = 0;
    m_undos = undos;
    m_redos = redos;
}

void ZvCmdNumAvailableUndoRedo::finish()
{
    // The clamp matters because -1 converted to unsigned would be announced as 4294967295 steps.
    if (m_model) m_model->announceUndoStack(uint32_t(qMax(m_undos, 0)), uint32_t(qMax(m_redos, 0)));
}
