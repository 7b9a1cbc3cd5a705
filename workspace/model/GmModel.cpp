#include "model/GmModel.h"

#include "engine/SessionCommands.h"
#include "engine/ZorvecThread.h"
#include "model/AutoCut.h"
#include "model/BlendingStuff.h"
#include "model/GmStatusArray.h"
#include "model/SegmentationStuff.h"
#include "model/SnSourceImage.h"
#include "model/WorkspaceHost.h"

#include <QGuiApplication>
#include <QSettings>
#include <QWidget>

namespace {
GmModel* theModel = nullptr;

// Above this many pixels per working pixel the divisor doubles.
constexpr unsigned workingPixelLimit = 4000000u;

bool persistOptions()
{
    return QSettings().value(QStringLiteral("Preferences/PersistOptions"), false).toBool();
}

struct ModelReaper {
    ~ModelReaper()
    {
        delete theModel;
        theModel = nullptr;
    }
} reaper;
}  // namespace

GmSession::SettingsPreservation GmModel::pendingPreservation = 1;

GmModel::GmModel()
{
    theModel = this;
    m_segmentation = new SegmentationStuff(this);
    m_blending = new BlendingStuff();
    m_statusArray = new GmStatusArray(this);
    m_autoCut = new AutoCut(this);
}

GmModel::~GmModel()
{
    disconnectSession();
    if (theModel == this) theModel = nullptr;
    delete m_autoCut;
    delete m_statusArray;
    delete m_blending;
    delete m_segmentation;
}

GmModel* GmModel::instance()
{
    if (!theModel) new GmModel();
    return theModel;
}

GmModel* GmModel::current()
{
    return theModel;
}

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
    if (s == 1 && !persistOptions())
        setResolutionFromPixelCount(unsigned(m_photo->width()) * unsigned(m_photo->height()));
    if (ZorvecThread* thread = ZorvecThread::instance()) thread->submit(new ZvCmdInit(this));
    m_segmentation->ownEdgeFinding = true;
    emit smegChanged();
    openSession(s);
    if (m_photo) {
        if (m_photo->working().isNull()) m_photo->makeWorkingImage(m_resolution);
        const QImage& working = m_photo->working();
        const int m = qMin(working.width(), working.height());
        m_brushSize = m / 10;
        emit defaultBrushSizeChanged(m_brushSize);
    }
    return true;
}

void GmModel::setResolutionFromPixelCount(unsigned n)
{
    unsigned d = 1;
    while (d != 8 && n / d > workingPixelLimit) d *= 2;
    const int old = m_resolution;
    m_resolution = int(d);
    emit resolutionChanged(old, m_resolution);
}

void GmModel::openSession()
{
    openSession(1);
}

void GmModel::openSession(GmSession::SettingsPreservation s)
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!thread) return;
    if (thread->open) {
        pendingPreservation = s;
        thread->open = false;
        thread->raiseRunningWorker();
        if (thread->queueLength() > 0 || thread->isBusy()) {
            if (!m_waiting) {
                if (QWidget* window = WorkspaceHost::mainWindow()) window->setEnabled(false);
                QGuiApplication::setOverrideCursor(Qt::WaitCursor);
                m_waiting = true;
            }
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
    thread->open = true;
    if (!m_photo) return;
    m_photo->makeWorkingImage(m_resolution);
    thread->submit(new ZvCmdNewStatusImage(this));
    thread->submit(new ZvCmdBeginSession(this));
    emit tellImageChanged(m_photo);
}

void GmModel::endWait()
{
    disconnect(m_closureConnection);
    if (m_waiting) {
        QGuiApplication::restoreOverrideCursor();
        m_waiting = false;
        if (QWidget* window = WorkspaceHost::mainWindow()) window->setEnabled(true);
    }
}

void GmModel::sessionBegun(float sensitivity, int width, int contrast, int texture,
                           GmSession::SettingsPreservation s)
{
    EDOs& o = m_segmentation->edos;
    o.sensitivity.defaultValue = qRound(sensitivity * 100 + 1);
    o.width.defaultValue = width;
    o.texture.defaultValue = texture;
    o.contrast.defaultValue = contrast;
    if (!persistOptions() && s == 1) {
        o.sensitivity.value = o.sensitivity.defaultValue;
        o.width.value = width;
        o.texture.value = texture;
        o.contrast.value = contrast;
    }
    o.applyAll();
    o.commitAll();
    emit sessionHasBegun();
    disconnect(m_statusConnection);
    disconnect(m_blendConnection);
    m_statusConnection =
        connect(m_statusArray, &GmStatusArray::statusChanged, m_autoCut, &AutoCut::cutoutNeededSlot);
    m_blendConnection = connect(this, &GmModel::imageBlendRatioChanged, m_autoCut, &AutoCut::cutoutNeededSlot);
}

void GmModel::disconnectSession()
{
    disconnect(m_statusConnection);
    disconnect(m_blendConnection);
    disconnect(m_closureConnection);
}

void GmModel::endSession(SnSourceImage* p, SnSourceImage* c)
{
    disconnectSession();
    ZorvecThread* thread = ZorvecThread::instance();
    if (thread) thread->cancelCommandsSlot();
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
    // A session still waiting for the previous one to drain is not opened
    // any more; what closes this photograph queues behind the drain.
    if (m_waiting) {
        if (ZorvecThread* thread = ZorvecThread::instance()) thread->open = true;
        endWait();
    }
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

void GmModel::setStatusImage(ZvImage* handle)
{
    m_statusArray->setStatusImage(handle);
    emit statusImageChanged(m_statusArray->statusImage() ? &m_statusArray->statusView() : nullptr);
}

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

QRect GmModel::roundRect(const QRectF& r)
{
    return QRect(qRound(r.x()), qRound(r.y()), qRound(r.width()), qRound(r.height()));
}

void GmModel::signalDirtyImageSlot(int patchPreviewWanted)
{
    if (!m_photo) return;
    emit rectDirty(QRectF(0, 0, m_photo->width(), m_photo->height()), 0, patchPreviewWanted);
}

void GmModel::signalDirtyImageSlot()
{
    signalDirtyImageSlot(0);
}

void GmModel::signalDirtyOutputImageSlot()
{
    if (!m_cutout) return;
    m_cutout->markStale();
    emit rectDirty(QRectF(0, 0, m_cutout->width(), m_cutout->height()), 0, 0);
    emit cutoutChanged(m_cutout->fullImage());
}

void GmModel::dirtyRectSlot(QRectF r)
{
    emit rectDirty(r, 0, 0);
}
