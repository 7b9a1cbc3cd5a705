/*
 * Keeps one photograph and its cut-out open for masking, with the patches and forced edges laid
 * over it, and turns edits into commands submitted to the engine thread. Opening runs from
 * setImage to openSession, which may have to wait for an earlier session to drain before it queues
 * the new one; sessionBegun then takes in the engine's starting values. Closing runs from
 * closeImage to endSession, which detaches the session handles and hands them to a closing
 * command. The divisor m_resolution ties photograph coordinates to the smaller working image and
 * must be settled before a session opens. Views follow along through signals, chiefly rectDirty.
 */
#include "model/GmModel.h"

#include "engine/MaskingValues.h"
#include "model/AutoCut.h"
#include "model/BlendingStuff.h"
#include "model/GenerateMaskCommand.h"
#include "model/GmRegion.h"
#include "model/GmStatusArray.h"
#include "model/PhotographSetUp.h"
#include "model/SegmentationStuff.h"
#include "model/SelectionCommands.h"
#include "model/SessionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ViewTabs.h"
#include "model/WorkspaceHost.h"
#include "model/ZorvecThread.h"
#include "prefs/SnAppPrefs.h"
#include "shapes/GmBrushing.h"
#include "shapes/PixelState.h"
#include "shapes/Rectangle.h"
#include "shapes/Shape.h"
#include "state/ForcedEdge.h"
#include "state/MaskingState.h"

#include <QAction>
#include <QGuiApplication>
#include <QSettings>
#include <QWidget>

namespace {
// Set by the constructor and cleared by the destructor, so it names the model constructed last.
GmModel* theModel = nullptr;
// Both readers are shared by the whole process and may be empty: the brush size then reads as 0
// and the edge display counts as off.
std::function<int()> brushSizeReader;
std::function<bool()> showEdgesReader;

// Above this many pixels per working pixel the divisor doubles.
constexpr unsigned workingPixelLimit = 4000000u;

// Read from the settings at each call, so a change takes effect with the next photograph. When
// true, the divisor and edge values in use are carried over instead of being reset.
bool persistOptions()
{
    return QSettings().value(QStringLiteral("Preferences/PersistOptions"), false).toBool();
}

// Destroys a surviving model at program exit. Being declared after the readers, it is destroyed
// before them, so they still exist while the model's destructor runs.
struct ModelReaper {
    ~ModelReaper()
    {
        delete theModel;
        theModel = nullptr;
    }
} reaper;
}  // namespace

// With 1, a new photograph may reset the divisor and the edge values unless options persist;
// restoreState passes 0 to keep the restored ones. It is static because the choice has to outlast
// a wait for the drain.
GmSession::SettingsPreservation GmModel::pendingPreservation = 1;

GmModel::GmModel()
{
    // Registered before the helpers are built, so that a call to instance() from one of their
    // constructors finds this model instead of creating a second.
    theModel = this;
    // Known by name to the meta-object system; being a QObject, it is never
    // copied into a variant.
    qRegisterMetaType<SegmentationStuff>("SegmentationStuff");
    m_segmentation = new SegmentationStuff(this);
    m_blending = new BlendingStuff();
    m_statusArray = new GmStatusArray(this);
    m_autoCut = new AutoCut(this);

    // Actions start disabled because nothing is active yet. They are children of the model, so
    // QObject deletes them and the destructor leaves them out.
    auto makeAction = [this](const QString& text, void (GmModel::*slot)()) {
        auto* action = new QAction(text, this);
        action->setEnabled(false);
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    m_deletePatchAction = makeAction(tr("Delete Patch"), &GmModel::deleteActiveRegionSlot);
    m_deleteForcedEdgeAction = makeAction(tr("Delete Forced Edge"), &GmModel::deleteActiveForcedEdgeSlot);
    m_eraseMaskInPatchAction = makeAction(tr("Erase Mask in Patch"), &GmModel::clearMaskInActiveRegionSlot);
    m_protectPatchAction = makeAction(tr("Protect Patch"), &GmModel::protectActiveRegionSlot);
    m_protectPatchAction->setCheckable(true);
    m_previewPatchAction = makeAction(tr("Preview Cut-out in Patch"), &GmModel::testRenderActiveRegionSlot);
    m_previewPatchAction->setIcon(QIcon(QStringLiteral(":images/tool_mark_preview.png")));
    m_joinPatchesAction = makeAction(tr("Join Patches"), &GmModel::joinRegionsSlot);

    ShapeHost::install(this);
    ArrowTargetHost::install(this);
}

GmModel::~GmModel()
{
    disconnectSession();
    // Each global registration is withdrawn only if it still points here, so that destroying an
    // older model does not unhook a newer one.
    if (theModel == this) theModel = nullptr;
    if (&ShapeHost::instance() == this) ShapeHost::install(nullptr);
    if (ArrowTargetHost::instance() == this) ArrowTargetHost::install(nullptr);
    // Targets left by a model that was never closed go with it.
    qDeleteAll(m_forcedEdges);
    m_forcedEdges.clear();
    qDeleteAll(m_regions);
    m_regions.clear();
    delete m_dragRectangle;
    m_dragRectangle = nullptr;
    delete m_autoCut;
    delete m_statusArray;
    delete m_blending;
    delete m_segmentation;
}

// Creates the model on first use. The result of new is not stored here because the constructor
// puts it into theModel itself.
GmModel* GmModel::instance()
{
    if (!theModel) new GmModel();
    return theModel;
}

// Unlike instance(), this creates nothing and returns null when there is no model.
GmModel* GmModel::current()
{
    return theModel;
}

// The arguments count only while no photograph is held; restoreState places the pictures first and
// passes null. On success the model holds both pointers. On failure it lets go of them without
// deleting, so the caller must still dispose of what it supplied.
bool GmModel::setImage(SnSourceImage* p, SnSourceImage* c, GmSession::SettingsPreservation s)
{
    if (!m_photo) {
        if (!p || !p->isValid()) {
            m_photo = nullptr;
            m_cutout = nullptr;
            return false;
        }
        m_photo = p;
        if (!c) c = new SnSourceImage(*p);
        m_cutout = c;
    }
    if (!m_photo || !m_photo->isValid() || !m_cutout || !m_cutout->isValid()) {
        m_photo = nullptr;
        m_cutout = nullptr;
        return false;
    }
    // The divisor has to be fixed before openSession, which builds the working image from it.
    if (s == 1 && !persistOptions())
        setResolutionFromPixelCount(unsigned(m_photo->width()) * unsigned(m_photo->height()));
    if (ZorvecThread* thread = ZorvecThread::instance()) thread->submit(new ZvCmdInit(this));
    m_segmentation->ownEdgeFinding = true;
    emit smegChanged();
    openSession(s);
    if (m_photo) {
        // openSession returns early while an older session drains, possibly before making a
        // working image. The brush size below needs one, so it is made here.
        if (m_photo->working().isNull()) m_photo->makeWorkingImage(m_resolution);
        const QImage& working = m_photo->working();
        const int m = qMin(working.width(), working.height());
        // A tenth of the shorter working side, in whole pixels: a 3000 by 2000 working image gives
        // 200.
        emit defaultBrushSizeChanged(m / 10);
    }
    return true;
}

// Returns 1, 2, 4 or 8. The count is divided by the divisor itself, not by its square: 12,000,000
// pixels give 12 million, then 6 million, then 3 million, so the result is 4. Exactly 4,000,000
// stays at 1, and very large pictures stop at 8 even if still above the limit.
int GmModel::divisorForPixelCount(unsigned n)
{
    unsigned d = 1;
    while (d != 8 && n / d > workingPixelLimit) d *= 2;
    return int(d);
}

// Predicts the divisor setImage would choose, without changing the model or emitting anything. Its
// condition has to stay the same as the one in setImage.
int GmModel::divisorForNewPhotograph(QSize size, GmSession::SettingsPreservation s) const
{
    if (s == 1 && !persistOptions()) return divisorForPixelCount(unsigned(size.width()) * unsigned(size.height()));
    return m_resolution;
}

// The signal goes out even when the divisor stays the same, so receivers must cope with equal old
// and new values.
void GmModel::setResolutionFromPixelCount(unsigned n)
{
    const int old = m_resolution;
    m_resolution = divisorForPixelCount(n);
    emit resolutionChanged(old, m_resolution);
}

void GmModel::openSession()
{
    openSession(1);
}

// Works in up to two passes. If the thread is open, it is marked closed and, when work remains,
// the function returns and is called again by closureComplete. That second pass finds the thread
// closed, ends the wait and opens the session. With nothing left to drain, the first pass goes
// straight on to opening.
void GmModel::openSession(GmSession::SettingsPreservation s)
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!thread) return;
    if (thread->open) {
        pendingPreservation = s;
        thread->open = false;
        thread->raiseRunningWorker();
        if (thread->queueLength() > 0 || thread->isBusy()) {
            // Override cursors stack in Qt, so a repeated request during the same wait must not
            // push another: endWait pops just one.
            if (!m_waiting) {
                if (QWidget* window = WorkspaceHost::mainWindow()) window->setEnabled(false);
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                m_waiting = true;
            }
            // Replaces the connection of an earlier request, so that one drain opens one session,
            // with the latest choice.
            disconnect(m_closureConnection);
            // The drain comes back to the form without argument; the choice
            // stays in pendingPreservation.
            m_closureConnection = connect(thread, &ZorvecThread::closureComplete, this,
                                          [this] { openSession(pendingPreservation); });
            return;
        }
    } else {
        endWait();
    }
    // Commands are accepted for the new session from here on. Without a photograph the thread is
    // left open with no session queued.
    thread->open = true;
    if (!m_photo) return;
    m_photo->makeWorkingImage(m_resolution);
    // The status image and the main session are queued ahead of whatever the patches and forced
    // edges submit for their own sessions.
    thread->submit(new ZvCmdNewStatusImage(this));
    thread->submit(new ZvCmdBeginSession(this));
    for (ArrowTarget* target : arrowTargets()) target->beginSession();
    emit tellImageChanged(m_photo);
}

// May be called when no wait is on: the cursor and window are touched only if m_waiting was set,
// which keeps them in step with openSession.
void GmModel::endWait()
{
    disconnect(m_closureConnection);
    if (m_waiting) {
        QGuiApplication::restoreOverrideCursor();
        m_waiting = false;
        if (QWidget* window = WorkspaceHost::mainWindow()) window->setEnabled(true);
    }
}

void GmModel::sessionBegun(float sensitivity, int width, int contrast, int texture, GmSession::SettingsPreservation s)
{
    EDOs& o = m_segmentation->edos;
    // Maps the engine's fraction to a whole number starting at 1: 0 becomes 1, 0.25 becomes 26 and
    // 1 becomes 101.
    o.sensitivity.defaultValue = qRound(sensitivity * 100 + 1);
    o.width.defaultValue = width;
    o.texture.defaultValue = texture;
    o.contrast.defaultValue = contrast;
    // The defaults above follow the engine each time; the values in use follow only for a fresh
    // start without persisting options, so restored or carried-over settings survive.
    if (!persistOptions() && s == 1) {
        o.sensitivity.value = o.sensitivity.defaultValue;
        o.width.value = width;
        o.texture.value = texture;
        o.contrast.value = contrast;
    }
    o.applyAll();
    o.commitAll();
    emit sessionHasBegun();
    // Every session passes through here. Without dropping the old connections, a second session
    // would make each change call cutoutNeededSlot twice.
    disconnect(m_statusConnection);
    disconnect(m_blendConnection);
    m_statusConnection = connect(m_statusArray, &GmStatusArray::statusChanged, m_autoCut, &AutoCut::cutoutNeededSlot);
    m_blendConnection = connect(this, &GmModel::imageBlendRatioChanged, m_autoCut, &AutoCut::cutoutNeededSlot);
}

// Dropping the closure connection also matters: otherwise the end of a drain could still open a
// session on a model that is closing.
void GmModel::disconnectSession()
{
    disconnect(m_statusConnection);
    disconnect(m_blendConnection);
    disconnect(m_closureConnection);
}

// Null pictures mean the photographs stay with the model. Connections and queued commands go
// first, so that nothing asks for new work while the targets and then the main session are shut
// down.
void GmModel::endSession(SnSourceImage* p, SnSourceImage* c)
{
    disconnectSession();
    ZorvecThread* thread = ZorvecThread::instance();
    if (thread) thread->cancelCommandsSlot();
    clearDragRectangle();
    endArrowTargetSessions();
    // The handles are copied and then cleared from the model before the command is queued. Code
    // testing for a session, such as appendRegion, therefore sees none while the engine still has
    // to close it.
    ZvSession* session = m_segmentation->session;
    ZvSession* analysisSession = m_segmentation->segmentationSession;
    m_segmentation->setSession(nullptr);
    m_segmentation->setSegmentationSession(nullptr);
    // The photographs go with the command in every case: it deletes them
    // once the session that reads their pixels has ended, or at once when
    // there is none.
    if (thread) {
        thread->submit(new ZvCmdEndSession(this, session, analysisSession, p, c));
        if (m_statusArray->statusImage()) thread->submit(new ZvCmdDeleteStatusImage(this));
    } else {
        delete p;
        delete c;
    }
}

bool GmModel::closeImage()
{
    if (!m_photo) return true;
    // Targets go before endSession, so its own pass over patches and forced edges finds empty
    // lists here.
    deleteAllArrowTargets();
    // A session still waiting for the previous one to drain is not opened
    // any more; what closes this photograph queues behind the drain.
    if (m_waiting) {
        if (ZorvecThread* thread = ZorvecThread::instance()) thread->open = true;
        endWait();
    }
    // In start mode 0 ownership of both pictures passes to the closing, hence the cleared
    // pointers. In other modes the pictures are not handed over and the pointers stay set.
    if (m_startMode == 0) {
        endSession(m_photo, m_cutout);
        m_photo = nullptr;
        m_cutout = nullptr;
    } else {
        endSession(nullptr, nullptr);
    }
    // A library whose initialisation is still queued is finished too: the
    // command takes the handle when it runs.
    if (ZorvecThread* thread = ZorvecThread::instance()) {
        if (m_library || thread->isBusy() || thread->queueLength() > 0) thread->submit(new ZvCmdFinish(this));
    }
    emit tellImageChanged(nullptr);
    return true;
}

// Receivers get a pointer into m_statusArray, not a copy, or null when the array holds no image.
void GmModel::setStatusImage(ZvImage* handle)
{
    m_statusArray->setStatusImage(handle);
    emit statusImageChanged(m_statusArray->statusImage() ? &m_statusArray->statusView() : nullptr);
}

// Scales working coordinates up by the divisor: with 4, the rectangle at (10, 5) sized 20 by 10
// becomes (40, 20) sized 80 by 40. toWorkingRect goes the other way.
QRectF GmModel::toImageRect(const QRectF& r) const
{
    const double d = m_resolution;
    return QRectF(r.x() * d, r.y() * d, (r.x() + r.width()) * d - r.x() * d, (r.y() + r.height()) * d - r.y() * d);
}

QRectF GmModel::toWorkingRect(const QRectF& r) const
{
    const double d = 1.0 / m_resolution;
    return QRectF(r.x() * d, r.y() * d, (r.x() + r.width()) * d - r.x() * d, (r.y() + r.height()) * d - r.y() * d);
}

// Position and size are rounded separately, so a width of 2.4 becomes 2 wherever the rectangle
// lies.
QRect GmModel::roundRect(const QRectF& r)
{
    return QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
}

void GmModel::signalDirtyImageSlot(int patchPreviewWanted)
{
    if (!m_photo) return;
    emit rectDirty(QRectF(0, 0, m_photo->width(), m_photo->height()), dirtyHint::Exact, patchPreviewWanted);
}

void GmModel::signalDirtyImageSlot()
{
    signalDirtyImageSlot(patchPreview::Keep);
}

// For use after the cut-out's pixels were changed in place. The image is marked stale and its
// views synced before the signals, because directly connected receivers may read it at once.
void GmModel::signalDirtyOutputImageSlot()
{
    if (!m_cutout) return;
    m_cutout->markStale();
    m_cutout->syncViews();
    emit rectDirty(QRectF(0, 0, m_cutout->width(), m_cutout->height()), dirtyHint::Exact, patchPreview::Keep);
    emit cutoutChanged(m_cutout->fullImage());
}

void GmModel::dirtyRectSlot(QRectF r)
{
    emit rectDirty(r, dirtyHint::Exact, patchPreview::Keep);
}

// --- what shapes need of the model ------------------------------------------

QSize GmModel::imageSize() const
{
    return m_photo ? QSize(m_photo->width(), m_photo->height()) : QSize();
}

QSize GmModel::workingSize() const
{
    return ShapeHost::workingSizeFor(imageSize(), m_resolution);
}

void GmModel::imageRectDirty(const QRectF& imageRect, int hint, int patchPreviewWanted)
{
    emit rectDirty(imageRect, hint, patchPreviewWanted);
}

double GmModel::brushSize() const
{
    return brushSizeReader ? brushSizeReader() : 0;
}

// Null and duplicates are ignored. The list only refers to strokes; the model's destructor does
// not delete them.
void GmModel::addStroke(GmBrushing* stroke)
{
    if (stroke && !m_strokes.contains(stroke)) m_strokes.append(stroke);
}

// Must be called while the stroke still exists, since its bounds are read for the repaint. A
// stroke not in the list causes no signal.
void GmModel::removeStroke(GmBrushing* stroke)
{
    if (m_strokes.removeAll(stroke) == 0) return;
    imageRectDirty(stroke->brushing().boundingRect(), dirtyHint::Handles, patchPreview::Keep);
}

void GmModel::setBrushSizeReader(std::function<int()> reader)
{
    brushSizeReader = std::move(reader);
}

void GmModel::setShowEdgesReader(std::function<bool()> reader)
{
    showEdgesReader = std::move(reader);
}

void GmModel::setImageAutoBlueWidth(float width)
{
    m_blending->autoBlueWidthF_ = width;
}

// Unlike the width above, a new ratio is announced; once a session has begun, the signal also
// reaches m_autoCut.
void GmModel::setImageBlendRatio(float ratio)
{
    m_blending->blendRatioF_ = ratio;
    emit imageBlendRatioChanged(ratio);
}

void GmModel::setImageBlendRatioTracking(bool tracking)
{
    m_blending->isPatchBlendRatioTrackingImage_ = tracking;
}

// --- patches and forced edges ------------------------------------------------

namespace {
// A missing target or shape gives a size of -1 by -1. The negative size is the mark for "nothing
// there" that signalRectsDirty and the size checks rely on.
QRectF boundsOf(ArrowTarget* target)
{
    Shape* shape = target ? target->shape() : nullptr;
    return shape ? shape->boundingRect() : QRectF(0, 0, -1, -1);
}
}  // namespace

// Builds a fresh list, patches first and then forced edges, so callers can loop over it while the
// model's own lists change.
QList<ArrowTarget*> GmModel::arrowTargets() const
{
    QList<ArrowTarget*> targets;
    targets.reserve(m_regions.size() + m_forcedEdges.size());
    for (GmRegion* region : m_regions) targets.append(region);
    for (ForcedEdge* edge : m_forcedEdges) targets.append(edge);
    return targets;
}

// Compares pointers without following them, so it can be asked about a target that may already be
// gone.
bool GmModel::containsArrowTarget(const ArrowTarget* target) const
{
    return target && arrowTargets().contains(const_cast<ArrowTarget*>(target));
}

void GmModel::setActiveRegion(GmRegion* region, Permanence permanence)
{
    // Activating the same patch again only repeats the signal, which lets its permanence change;
    // going from none to none does nothing.
    if (region == m_activeRegion) {
        if (region) emit activeRegionChanged(region, permanence);
        return;
    }
    if (region) {
        const qsizetype at = m_regions.indexOf(region);
        // The active patch is swapped into last place, not moved there: with A, B, C, activating A
        // gives C, B, A.
        if (at >= 0 && at != m_regions.size() - 1) m_regions.swapItemsAt(at, m_regions.size() - 1);
    }
    GmRegion* old = m_activeRegion;
    m_activeRegion = region;
    emit activeRegionChanged(region, permanence);
    updatePatchActions(region);
    if (!region) clearJoinList();
    updateDeleteShortcut(region);
    // Between the image's and a patch's own edges: the edge display changes.
    GmRegion* involved = region ? region : old;
    // Applies only when one side is "no patch", so going from patch to patch skips it. Old and new
    // differ here, so at most one is null and involved is valid.
    if ((!old || !region) && showEdgesReader && showEdgesReader() &&
        zv::hasSegmentation(involved->segmentationStuff().segmentationSession) &&
        zv::hasSegmentation(m_segmentation->segmentationSession))
        signalDirtyImageSlot(patchPreview::Keep);
    signalRectsDirty(boundsOf(region), boundsOf(old));
}

void GmModel::updatePatchActions(GmRegion* region)
{
    m_deletePatchAction->setEnabled(region != nullptr);
    m_eraseMaskInPatchAction->setEnabled(region && !region->isProtected);
    m_protectPatchAction->setEnabled(region != nullptr);
    // setChecked does not emit triggered, the signal the action is connected to, so showing the
    // state here does not toggle protection again.
    m_protectPatchAction->setChecked(region && region->isProtected);
    m_previewPatchAction->setEnabled(region && region->canPreviewCutout());
}

// Both actions share one Delete key. Qt treats a shortcut held by two enabled actions as ambiguous
// and triggers neither, so it is taken from one when given to the other. Null leaves the last
// assignment in place.
void GmModel::updateDeleteShortcut(ArrowTarget* target)
{
    if (!target) return;
    const QKeySequence deleteKey(QStringLiteral("Delete"));
    const bool patch = target->asRegion() != nullptr;
    m_deletePatchAction->setShortcut(patch ? deleteKey : QKeySequence());
    m_deleteForcedEdgeAction->setShortcut(patch ? QKeySequence() : deleteKey);
}

void GmModel::clearJoinList()
{
    m_joinList.clear();
    m_joinPatchesAction->setEnabled(false);
}

void GmModel::signalActiveRegionDirty()
{
    if (!m_activeRegion) {
        signalDirtyImageSlot(patchPreview::Keep);
        return;
    }
    emit rectDirty(boundsOf(m_activeRegion), dirtyHint::Exact, patchPreview::Drop);
}

// The model owns the rectangle, and the returned pointer is good only until the next create or
// clear.
Rectangle* GmModel::createDragRectangle(bool snap, double x, double y)
{
    clearDragRectangle();
    m_dragRectangle = new Rectangle(snap, x, y);
    return m_dragRectangle;
}

void GmModel::clearDragRectangle()
{
    if (!m_dragRectangle) return;
    // The bounds are read before the deletion, as the views need them to erase the outline.
    const QRectF bounds = m_dragRectangle->boundingRect();
    if (bounds.width() > 0 && bounds.height() > 0) emit rectDirty(bounds, dirtyHint::Outlines, patchPreview::Keep);
    delete m_dragRectangle;
    m_dragRectangle = nullptr;
}

void GmModel::deleteActiveRegionSlot()
{
    if (m_activeRegion) deleteRegion(m_activeRegion);
}

void GmModel::clearMaskInActiveRegionSlot()
{
    // Without a patch the selection would cover the whole photograph.
    if (!m_activeRegion) return;
    ViewTabRelay::instance()->switchToTab(ViewTabs::Masking);
    if (ZorvecThread* thread = ZorvecThread::instance())
        thread->submit(new ZvCmdSelect(this, m_activeRegion, pixelStatus::MarkedClasses, ZvStatusUndecided));
}

void GmModel::protectActiveRegionSlot()
{
    GmRegion* region = m_activeRegion;
    if (!region) return;
    setRegionProtected(!region->isProtected, region);
    updatePatchActions(region);
}

// Each joined patch becomes the active one, so the next in the list is joined to the result so
// far. Taking an entry out before joining guarantees that the loop ends even if no join succeeds.
void GmModel::joinRegionsSlot()
{
    while (!m_joinList.isEmpty() && m_activeRegion) {
        GmRegion* other = m_joinList.takeFirst();
        GmRegion* former = m_activeRegion;
        GmRegion* joined = former->join(other);
        // No patch kind joins yet; both patches stay as they are.
        if (!joined) continue;
        appendRegion(joined);
        // Must precede the deletions: deleting the active patch would leave none active, and that
        // empties the join list halfway through.
        setActiveRegion(joined, patchPermanence::Ordinary);
        deleteRegion(other);
        deleteRegion(former);
    }
    clearJoinList();
}

void GmModel::testRenderActiveRegionSlot()
{
    if (m_activeRegion && m_activeRegion->canPreviewCutout()) m_activeRegion->previewCutout();
}

void GmModel::appendRegion(GmRegion* region)
{
    if (!region || m_regions.contains(region)) return;
    m_regions.append(region);
    ZorvecThread* thread = ZorvecThread::instance();
    // Without a running session the patch is just listed; openSession begins it later along with
    // the others.
    if (m_segmentation->session && thread && thread->open) region->beginSession();
}

// The patch must not be used after this call, since it is passed as its own owner to be disposed
// of. It leaves the list first but stays alive until the end, because deactivating it and
// repainting still read its shape.
void GmModel::deleteRegion(GmRegion* region)
{
    if (!region || !m_regions.contains(region)) return;
    cancelPatchAnalysis(region);
    m_regions.removeAll(region);
    if (m_activeRegion == region) setActiveRegion(nullptr, patchPermanence::Ordinary);
    const QRectF bounds = boundsOf(region);
    if (bounds.width() > 0 && bounds.height() > 0) emit rectDirty(bounds, dirtyHint::Handles, patchPreview::Keep);
    region->endSession(region);
}

// Removes a patch without cancelling its analysis or ending an engine session. deleteLater lets
// code of the patch that is still on the call stack return first.
void GmModel::dropRegion(GmRegion* region)
{
    if (!region || !m_regions.contains(region)) return;
    m_regions.removeAll(region);
    if (m_activeRegion == region) setActiveRegion(nullptr, patchPermanence::Ordinary);
    region->deleteLater();
}

void GmModel::setRegionProtected(bool isProtected, GmRegion* region)
{
    if (!region) return;
    region->isProtected = isProtected;
    if (isProtected) {
        const QImage* raster = patchRegionImage(*region);
        if (ZorvecThread* thread = ZorvecThread::instance(); thread && raster)
            thread->submit(new ZvCmdProtect(this, *raster));
    } else {
        // Protection cannot simply be erased under this patch, because another protected patch may
        // overlap it. The whole set is rebuilt instead.
        reapplyProtections();
    }
    emit protectionChanged(region);
}

void GmModel::reapplyProtections()
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!thread) return;
    // With no patch given, this returns protected pixels across the whole photograph to undecided;
    // the loop then queues the patches still flagged.
    thread->submit(new ZvCmdSelect(this, static_cast<GmRegion*>(nullptr), ZvStatusProtected, ZvStatusUndecided));
    for (GmRegion* region : std::as_const(m_regions)) {
        if (!region->isProtected) continue;
        if (const QImage* raster = patchRegionImage(*region)) thread->submit(new ZvCmdProtect(this, *raster));
    }
}

void GmModel::beginPatchSession(GmRegion* region)
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!region || !thread) return;
    thread->submit(new ZvCmdBeginSubSession(this, region));
    if (region->segmentationStuff().ownEdgeFinding) region->segmentationStuff().analyse(nullptr);
    // Opening a session queues a new status image, so a patch protected earlier has to be marked
    // in it again.
    if (region->isProtected) {
        if (const QImage* raster = patchRegionImage(*region)) thread->submit(new ZvCmdProtect(this, *raster));
    }
}

// A null owner ends the session but keeps the patch. Otherwise the owner goes with the closing
// command, or is deleted at once when there is no thread.
void GmModel::endPatchSession(GmRegion* region, GmRegion* owner)
{
    if (!region) return;
    SegmentationStuff& smeg = region->segmentationStuff();
    smeg.edgeOverlay.clear();
    signalDirtyImageSlot(patchPreview::Keep);
    if (region->isProtected) {
        // The flag is lowered just long enough for reapplyProtections to leave this patch out,
        // then raised again so that a later session protects it anew.
        region->isProtected = false;
        reapplyProtections();
        region->isProtected = true;
    }
    ZorvecThread* thread = ZorvecThread::instance();
    if (thread)
        thread->submit(new ZvCmdEndSession(this, region, owner));
    else if (owner)
        delete owner;
}

void GmModel::cancelPatchAnalysis(GmRegion* region)
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (region && thread && region->segmentationStuff().analysisCommand)
        thread->cancelCommand(region->segmentationStuff().analysisCommand);
}

void GmModel::requestPatchPreview(GmRegion* region)
{
    // A null patch yields the negative bounds of boundsOf, so the test below covers it as well as
    // patches without area.
    const QRectF bounds = boundsOf(region);
    if (!region || bounds.width() <= 0 || bounds.height() <= 0) return;
    if (ZorvecThread* thread = ZorvecThread::instance()) thread->submit(new ZvCmdGenerateMask(this, region));
}

void GmModel::previewPatch(PatchPreviewViewer* viewer, GmRegion* region)
{
    if (!viewer || !region || !m_regions.contains(region)) return;
    const QRectF bounds = boundsOf(region);
    // The viewer is given the model's drag rectangle stretched over the patch's bounds. A
    // rectangle being dragged is thereby replaced, and the model keeps ownership.
    Rectangle* rectangle = createDragRectangle(false, bounds.left(), bounds.top());
    rectangle->dragOutTo(bounds.right(), bounds.bottom());
    viewer->setShape(rectangle);
    emit patchPreviewAvailable(region);
    requestPatchPreview(region);
}

void GmModel::setPatchOutlines(GmRegion* region, ZvSession* session)
{
    Shape* shape = region ? region->shape() : nullptr;
    if (!shape) return;
    // The engine's polylines in working coordinates; the shape scales them.
    shape->setOutlines(zv::edgePolylines(session, 1));
    emit rectDirty(shape->boundingRect(), dirtyHint::Outlines, patchPreview::Keep);
}

void GmModel::setActiveForcedEdge(ForcedEdge* edge)
{
    if (edge == m_activeForcedEdge) return;
    ForcedEdge* old = m_activeForcedEdge;
    m_activeForcedEdge = edge;
    m_deleteForcedEdgeAction->setEnabled(edge != nullptr);
    signalRectsDirty(boundsOf(edge), boundsOf(old));
    updateDeleteShortcut(edge);
}

void GmModel::applyForcedEdge(ForcedEdge* edge)
{
    if (!edge) return;
    if (ZorvecThread* thread = ZorvecThread::instance()) thread->submit(new ZvCmdSelect(this, edge));
}

QColor GmModel::targetColour(bool active) const
{
    return SnAppPrefs::workspaceColour(active ? SnAppPrefs::ActivePatchOrForcedEdge : SnAppPrefs::PatchOrForcedEdge);
}

ArrowTarget* GmModel::patchFromState(const QVariantMap& entry)
{
    return makePatchFromState(this, entry);
}

// Repaints what a change of active target touches. Overlapping areas are merged: (0, 0) and (5,
// 5), each 10 by 10, become one 15 by 15 area. Areas apart are sent singly, since the union of two
// small ones in opposite corners would repaint nearly the whole picture.
void GmModel::signalRectsDirty(const QRectF& newRect, const QRectF& oldRect)
{
    auto positive = [](const QRectF& r) { return r.width() > 0 && r.height() > 0; };
    if (oldRect.width() < 0 || oldRect.height() < 0) {
        emit rectDirty(newRect, dirtyHint::Handles, patchPreview::Keep);
    } else if (!positive(newRect)) {
        emit rectDirty(oldRect, dirtyHint::Handles, patchPreview::Keep);
    } else if (newRect.intersects(oldRect)) {
        emit rectDirty(newRect.united(oldRect), dirtyHint::Handles, patchPreview::Keep);
    } else {
        emit rectDirty(oldRect, dirtyHint::Handles, patchPreview::Keep);
        emit rectDirty(newRect, dirtyHint::Handles, patchPreview::Keep);
    }
}

// Removes the object only; the pixels it forced keep their status until reapplyForcedEdges runs,
// as the delete action does. It is deactivated while still alive because its bounds are read then.
void GmModel::deleteForcedEdge(ForcedEdge* edge)
{
    if (!edge || !m_forcedEdges.contains(edge)) return;
    m_forcedEdges.removeAll(edge);
    if (m_activeForcedEdge == edge) setActiveForcedEdge(nullptr);
    delete edge;
}

void GmModel::appendForcedEdge(ForcedEdge* edge)
{
    if (!edge || m_forcedEdges.contains(edge)) return;
    m_forcedEdges.append(edge);
    ZorvecThread* thread = ZorvecThread::instance();
    if (m_segmentation->session && thread && thread->open) edge->beginSession();
}

void GmModel::deleteActiveForcedEdgeSlot()
{
    if (!m_activeForcedEdge) return;
    deleteForcedEdge(m_activeForcedEdge);
    reapplyForcedEdges();
}

void GmModel::deleteAllArrowTargets()
{
    while (!m_regions.isEmpty()) deleteRegion(m_regions.first());
    while (!m_forcedEdges.isEmpty()) {
        ForcedEdge* edge = m_forcedEdges.takeFirst();
        if (m_activeForcedEdge == edge) setActiveForcedEdge(nullptr);
        delete edge;
    }
}

void GmModel::endArrowTargetSessions()
{
    // A copy, because deleteRegion shortens m_regions during the second loop. Passing null keeps
    // the patches alive through the first.
    const QList<GmRegion*> regions = m_regions;
    for (GmRegion* region : regions) region->endSession(nullptr);
    for (ForcedEdge* edge : std::as_const(m_forcedEdges)) edge->endSession();
    for (GmRegion* region : regions)
        if (region->isBrushRegion()) deleteRegion(region);
}

// Clears the forced-edge status everywhere and selects the remaining edges anew, so that pixels
// shared with a deleted edge are kept.
void GmModel::reapplyForcedEdges()
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!thread) return;
    thread->submit(new ZvCmdSelect(this, static_cast<GmRegion*>(nullptr), ZvStatusForcedEdge, ZvStatusUndecided));
    for (ForcedEdge* edge : std::as_const(m_forcedEdges)) applyForcedEdge(edge);
}

// --- the saved state ----------------------------------------------------------

bool GmModel::hasPhoto() const
{
    return m_photo && m_photo->isValid();
}

quint16 GmModel::photoFingerprint() const
{
    return hasPhoto() ? m_photo->fingerprint() : 0;
}

QVariant GmModel::saveState()
{
    using namespace maskingstate;
    QVariantMap state;
    state.insert(kPhoto, m_photo ? m_photo->toVariantMap() : QVariantMap());
    state.insert(kCutout, m_cutout ? m_cutout->toVariantMap() : QVariantMap());
    state.insert(kStatusArray, m_statusArray->displayedStatus());
    state.insert(kSegmentation, m_segmentation->save());
    // Wrapped in a map under this key because restoreState unwraps it the same way; the two must
    // change together.
    state.insert(kBlending, QVariantMap{{QStringLiteral("bos_"), m_blending->save()}});
    state.insert(kResolution, m_resolution);
    state.insert(kArrowTargets, saveArrowTargets(arrowTargets()));
    return state;
}

bool GmModel::acceptsState(const QVariantMap& state) const
{
    return maskingstate::isRestorable(state, m_startMode, hasPhoto() ? imageSize() : QSize());
}

void GmModel::restoreState(const QVariantMap& state)
{
    restoreState(state, photographsetup::Ready());
}

// The divisor, pictures, pending status, segmentation and blending must all be in place before
// setImage, which opens the session using them. Pictures prepared in advance are taken over from
// ready; any missing one is built from the saved state.
void GmModel::restoreState(const QVariantMap& state, photographsetup::Ready ready)
{
    using namespace maskingstate;
    const int d = state.value(kResolution).toInt();
    if (isValidDivisor(d) && d != m_resolution) {
        const int old = m_resolution;
        m_resolution = d;
        emit resolutionChanged(old, d);
    }
    // Kept apart from the members because a failing setImage clears those. They stay null outside
    // start mode 0, so pictures the model did not load here are not deleted below.
    SnSourceImage* photo = nullptr;
    SnSourceImage* cutout = nullptr;
    if (m_startMode == 0) {
        // A photograph still open is closed first, so that nothing is lost track of.
        if (m_photo) closeImage();
        m_photo = photo = ready.photo ? ready.photo.release() : new SnSourceImage(state.value(kPhoto).toMap());
        m_cutout = cutout = ready.cutout ? ready.cutout.release() : new SnSourceImage(state.value(kCutout).toMap());
    }
    m_statusArray->setPendingStatus(statusPicture(state.value(kStatusArray).value<QImage>()));

    delete m_segmentation;
    m_segmentation = new SegmentationStuff(this, state.value(kSegmentation).toMap());
    delete m_blending;
    m_blending = new BlendingStuff(state.value(kBlending).toMap().value(QStringLiteral("bos_")).toMap());

    // Added to the list directly, without beginning sessions: openSession, reached through
    // setImage, does that for every target.
    for (ForcedEdge* edge : restoreForcedEdges(state.value(kArrowTargets).toList())) m_forcedEdges.append(edge);

    if (!setImage(nullptr, nullptr, 0)) {
        // Pictures that cannot be masked are not kept (setImage let go of them).
        delete photo;
        delete cutout;
    }
}

// Puts the photograph's pixels back into the cut-out and lowers each shape's snapshot flag, so
// that no patch counts as having a snapshot from before the copy.
void GmModel::resetRegionFlags()
{
    if (m_cutout && m_photo) m_cutout->copyPixelsFrom(*m_photo);
    for (GmRegion* region : std::as_const(m_regions))
        if (region && region->shape()) region->shape()->pixelState().snapshotTaken = false;
}
