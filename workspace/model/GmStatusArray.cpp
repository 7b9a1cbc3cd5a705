/*
 * Mirrors the engine's status bytes for the interface and colours them. A new status image resets
 * the statuses present, gets a view with the colour table, and has the initial keep selection and
 * then any pending saved status submitted to the engine thread. refreshFromEngine then brings the
 * detached copy and the set of statuses up to date and tells listeners. The view shares the
 * engine's memory, so its content can change without a signal; the copy changes only when it is
 * taken again.
 */
#include "model/GmStatusArray.h"

#include "engine/MaskingValues.h"
#include "engine/ZorvecEngine.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/SelectionCommands.h"
#include "model/SessionCommands.h"
#include "model/ZorvecThread.h"
#include "prefs/GmColor.h"
#include "prefs/SnAppPrefs.h"
#include "shapes/PixelState.h"

#include <QColor>
#include <cmath>

namespace {
constexpr double washOpacity = 0.5;
}  // namespace

GmStatusArray::GmStatusArray(GmModel* model) : m_model(model)
{
    // The table follows the mask colours of the preferences.
    if (const SnAppPrefs* prefs = SnAppPrefs::instance()) {
        for (const SnAppPrefs::Colour entry :
             {SnAppPrefs::KeepMask, SnAppPrefs::DeleteMask, SnAppPrefs::BlendMask, SnAppPrefs::PatchProtection})
            if (const GmColor* colour = prefs->colour(entry))
                connect(colour, &GmColor::colorChanged, this, &GmStatusArray::setColours);
    }
    setColours();
}

GmStatusArray::~GmStatusArray() = default;

// Pure red has saturation 1, which becomes about 0.71, giving roughly (255, 75, 75) at half alpha.
// Greys and white report a hue of -1, which is replaced by 0; with no saturation the hue has no
// effect.
QRgb GmStatusArray::washColour(const QColor& colour)
{
    const QColor hsv = colour.toHsv();
    const double saturation = hsv.hsvSaturationF() * std::sqrt(washOpacity);
    return QColor::fromHsvF(hsv.hsvHueF() < 0 ? 0 : hsv.hsvHueF(), float(saturation), hsv.valueF(), float(washOpacity))
        .rgba();
}

void GmStatusArray::setColours()
{
    QVector<QRgb> table(256, qRgba(0, 0, 0, 0));
    table[0] = washColour(Qt::white);
    table[ZvStatusDelete] = washColour(SnAppPrefs::workspaceColour(SnAppPrefs::DeleteMask));
    table[ZvStatusComplex] = washColour(SnAppPrefs::workspaceColour(SnAppPrefs::BlendMask));
    table[ZvStatusProtected] = washColour(SnAppPrefs::workspaceColour(SnAppPrefs::PatchProtection));
    // The class entries must be filled in before this loop, which copies from them. The protected
    // bit wins over the class; other flags leave the class colour as it is. Class values given no
    // colour above stay transparent.
    for (int i = pixelStatus::ClassBits; i < 256; ++i)
        table[i] = (i & ZvStatusProtected) ? table[ZvStatusProtected] : table[i & pixelStatus::ClassBits];
    m_colours = table;
    if (m_statusImageHandle) {
        // A fresh view over the engine's bytes, so that giving it the table
        // never detaches it from them.
        m_view = zv::statusImageView(m_statusImageHandle);
        m_view.setColorTable(m_colours);
        // Readers get a copy with the new table at once, without waiting for the next refresh.
        m_displayed = m_view.copy();
    }
    if (m_model) m_model->signalDirtyImageSlot();
}

void GmStatusArray::opacityChanged(int)
{
    setColours();
}

// A null handle drops the view but keeps a pending status, which is then pushed when the next
// image arrives. Clearing the retry flag keeps a refused selection for the old image from being
// repeated on the new one.
void GmStatusArray::setStatusImage(ZvImage* handle)
{
    if (m_present != 0) {
        m_present = 0;
        emit statusesPresentChanged(0);
    }
    m_statusImageHandle = handle;
    m_initialSelectionPending = false;
    if (!handle) {
        m_view = QImage();
        return;
    }
    // This also creates the view, which the size check in pushPendingStatus and the scan in
    // refreshFromEngine depend on, so it must come first.
    setColours();
    submitInitialSelection();
    if (!m_pending.isNull()) pushPendingStatus();
    refreshFromEngine();
}

void GmStatusArray::submitInitialSelection()
{
    ZorvecThread* thread = ZorvecThread::instance();
    if (!thread) return;
    auto* select = new ZvCmdSelect(m_model, nullptr, pixelStatus::ClassBits, ZvStatusKeep);
    select->setRetryAfterAnalysis(true);
    thread->submit(select, ZorvecThread::MustRun);
    // Follows the selection, so that this automatic step is not left for the user to undo.
    thread->submit(new ZvCmdClearUndoRedo(m_model), ZorvecThread::Normal);
}

void GmStatusArray::analysisFinished()
{
    if (!m_initialSelectionPending || !m_statusImageHandle) return;
    // Cleared before submitting, so that another refusal can set it again.
    m_initialSelectionPending = false;
    submitInitialSelection();
}

void GmStatusArray::setPendingStatus(const QImage& status)
{
    if (status.isNull() || status.depth() != 8) return;
    // Without a view the size is still unknown, so the image is accepted here and checked in
    // pushPendingStatus.
    if (!m_view.isNull() && status.size() != m_view.size()) return;
    m_pending = status;
    if (m_statusImageHandle) pushPendingStatus();
}

void GmStatusArray::pushPendingStatus()
{
    if (m_pending.isNull()) return;
    // A status saved for another photograph or working size is not applied.
    if (!m_view.isNull() && m_pending.size() != m_view.size()) {
        m_pending = QImage();
        return;
    }
    if (ZorvecThread* thread = ZorvecThread::instance()) thread->submit(new ZvCmdSetStatus(m_model, m_pending));
    // A pending status is used once; a later status image must not receive it again.
    m_pending = QImage();
}

void GmStatusArray::refreshFromEngine()
{
    unsigned char present = 0;
    const int w = m_view.width();
    // Combines the bytes with OR, so pixels of 2 and 4 give 6. The scan stops once all class bits
    // have been seen, so flag bits above them may be missing from the result.
    for (int y = 0; y < m_view.height() && (present & pixelStatus::ClassBits) != pixelStatus::ClassBits; ++y) {
        const uchar* row = m_view.constScanLine(y);
        for (int x = 0; x < w; ++x) {
            present |= row[x];
            if ((present & pixelStatus::ClassBits) == pixelStatus::ClassBits) break;
        }
    }
    if (present != m_present) {
        m_present = present;
        emit statusesPresentChanged(present);
    }
    m_displayed = m_view.isNull() ? QImage() : m_view.copy();
    emit statusChanged();
}

QImage GmStatusArray::trimapImage() const
{
    if (m_view.isNull()) return QImage();
    // The grey table goes on a copy, leaving the view's own colours alone. Bytes of 2 show white,
    // 4 black and the rest mid grey; the bytes themselves do not change.
    QImage trimap = m_view.copy();
    QVector<QRgb> table(256, qRgb(128, 128, 128));
    table[2] = qRgb(255, 255, 255);
    table[4] = qRgb(0, 0, 0);
    trimap.setColorTable(table);
    return trimap;
}

void GmStatusArray::markValidPreview(GmRegion* region)
{
    Shape* shape = region ? region->shape() : nullptr;
    if (!shape || m_view.isNull()) return;
    PixelState& state = shape->pixelState();
    if (state.blendingChangedSince(region->blendingStuff().save())) return;
    // Compared with the live view rather than the displayed copy, which may be older than the
    // engine's bytes.
    if (state.statusChangedSince(m_view)) return;
    state.flagValidPreview(m_view);
}
