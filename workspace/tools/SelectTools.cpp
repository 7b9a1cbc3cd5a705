/*
 * Turns a brush stroke into a selection command for the engine thread. strokeBegun sets the active
 * patch aside if the stroke starts outside it and hands out the brushing to draw into; strokeEnded
 * rasterises the stroke, submits the command and brings the patch back. The finished stroke lives
 * on until its command is destroyed and any cut-out under way is done. The subclasses supply the
 * target status, the flood flag, the colour and the rule for which statuses give them something to
 * change.
 */
#include "tools/SelectTools.h"

#include "engine/MaskingValues.h"
#include "engine/ZorvecEngine.h"
#include "model/AutoCut.h"
#include "model/GmModel.h"
#include "model/GmRegion.h"
#include "model/SegmentationStuff.h"
#include "model/SelectionCommands.h"
#include "model/SessionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecThread.h"
#include "prefs/SnAppPrefs.h"
#include "shapes/GmBrushing.h"
#include "shapes/Shape.h"

#include <QAction>
#include <QBrush>
#include <QPen>

namespace {
QString shortcutText(const QAction* action)
{
    // A tool without an action gets an empty text, which leaves empty brackets in its tip.
    return action ? action->shortcut().toString(QKeySequence::PortableText) : QString();
}

// A stroke whose selection is done stays on show until the cut-out that the
// selection set off is rendered: the model's automatic cut-out goes idle
// right after that rendering has asked for its repaint, so the result
// replaces the stroke in one repaint and the canvas never shows the old
// cut-out without the stroke in between. With no rendering on its way the
// stroke goes at once, in the selection's own repaint.
void keepOnShowUntilTheCutoutIsRendered(GmBrushing* stroke)
{
    GmModel* model = GmModel::current();
    AutoCut* cut = model ? model->autoCut() : nullptr;
    // Only a busy cut-out will report going idle later; waiting in another state could leave the
    // stroke on show.
    if (!cut || cut->state() != AutoCut::Busy) {
        delete stroke;
        return;
    }
    // The stroke is the context object of both connections, so deleting it through one removes the
    // other and it is deleted once.
    QObject::connect(cut, &AutoCut::busyStateChangedTo, stroke, [stroke](bool busy) {
        if (!busy) delete stroke;
    });
    // Covers a cut-out object that is destroyed before it goes idle.
    QObject::connect(cut, &QObject::destroyed, stroke, [stroke] { delete stroke; });
}
}  // namespace

// The base gets an empty description because the tip quotes the action's shortcut, and the action
// exists only after the base is built. Each subclass therefore calls finishConstruction in its
// constructor body.
SelectTool::SelectTool(int targetStatus, int floodMode, const QString& name, const QString& text, const QIcon& icon,
                       const QString& shortcut, QWidget* firstHost, QWidget* secondHost, ToolOptions* options,
                       QObject* actionParent)
    : BrushingTool(name, text, icon, shortcut, QString(), firstHost, secondHost, options, actionParent),
      m_targetStatus(targetStatus),
      m_floodMode(floodMode)
{
}

void SelectTool::finishConstruction(const QString& tipStart, const QString& tipEnd)
{
    // With an action whose shortcut reads E, a start ending in "(" and an end of ")" give a tip
    // that ends in "(E)".
    const QString tip = tipStart + shortcutText(action()) + tipEnd;
    setActionWhatsThis(tip);
    setActionToolTip(tip);
    setOptionsPanel(brushPanel(this));
    // Repeats the base constructor's call, which could not yet reach SelectTool::isAvailable.
    setEnabledSlot();
}

bool SelectTool::isAvailable() const
{
    GmModel* model = GmModel::current();
    if (!model || !model->photo()) return false;
    if (needsSegmentation()) {
        // A patch with edge finding of its own is selected in by its own analysis.
        SegmentationStuff* settings = model->segmentationStuff();
        if (GmRegion* patch = model->activeRegion(); patch && patch->segmentationStuff().ownEdgeFinding)
            settings = &patch->segmentationStuff();
        // A flood tool needs a segmentation for the session or an analysisCommand in the settings
        // that apply; the tools with flood mode 0 skip this test.
        if (!settings || (!zv::hasSegmentation(settings->segmentationSession) && !settings->analysisCommand))
            return false;
    }
    // Starts as true, so the statuses do not hold the tool back until statusesPresentSlot has
    // reported.
    return m_statusesAllowUse;
}

int SelectTool::regionDrawStyle(GmRegion* region) const
{
    const GmModel* model = GmModel::current();
    return region && model && model->activeRegion() == region ? 4 : 3;
}

void SelectTool::deactivate(GmTool* next)
{
    BrushingTool::deactivate(next);
}

Brushing* SelectTool::strokeBegun(QPointF imagePos)
{
    if (GmModel* model = GmModel::current()) {
        // A stroke begun outside the active patch applies to the whole image.
        GmRegion* patch = model->activeRegion();
        const Shape* shape = patch ? patch->shape() : nullptr;
        // A patch without a shape counts as one the stroke is outside of.
        if (patch && !(shape && shape->contains(imagePos.x(), imagePos.y()))) {
            model->setActiveRegion(nullptr, patchPermanence::Suspended);
            // Kept for strokeEnded, which makes this patch active again.
            m_suspendedPatch = patch;
        }
    }
    // An object left from a stroke that was not ended is emptied and used again. The caller gets a
    // pointer to the brushing reached through m_stroke, and the stroke object stays with the tool.
    if (m_stroke)
        m_stroke->brushing().clear();
    else
        m_stroke = new GmBrushing(strokeColour());
    return &m_stroke->brushing();
}

void SelectTool::strokeEnded()
{
    GmBrushing* finished = m_stroke;
    // Letting go of the stroke first lets the next one start with an object of its own while this
    // one is still on show.
    m_stroke = nullptr;
    if (finished) {
        const QRectF bounds = finished->brushing().boundingRect();
        GmModel* model = GmModel::current();
        ZorvecThread* thread = ZorvecThread::instance();
        // A stroke whose bounds have no width or no height selects nothing and is deleted at once,
        // as it is when there is no model or thread.
        if (bounds.width() > 0 && bounds.height() > 0 && model && thread) {
            // The undecided status is included without asking. The three questions answer true in
            // SelectTool, so unless a subclass overrides them the mask holds all four statuses.
            const unsigned char mask = ZvStatusUndecided | (keepChangeable() ? ZvStatusKeep : 0) |
                                       (deleteChangeable() ? ZvStatusDelete : 0) |
                                       (blendChangeable() ? ZvStatusComplex : 0);
            const QImage pixels = finished->brushing().rasterise(QPen(), QBrush());
            // The command is built before the patch is restored below, so a stroke begun outside
            // the patch is submitted while that patch is still set aside.
            auto* command = new ZvCmdSelect(model, pixels, mask, targetStatus(), floodMode(), false);
            // The stroke stays on show until the engine's answer replaces it.
            connect(command, &QObject::destroyed, finished,
                    [finished] { keepOnShowUntilTheCutoutIsRendered(finished); });
            // Submitted after connecting, so the command cannot be destroyed before the stroke is
            // listening. The stroke is again the context object: the lambda runs in the stroke's
            // thread, and not at all once the stroke is gone.
            thread->submit(command);
        } else {
            delete finished;
        }
    }
    // Also reached after an empty stroke, so the patch comes back even if nothing was selected.
    if (m_suspendedPatch) {
        GmRegion* patch = m_suspendedPatch;
        m_suspendedPatch = nullptr;
        if (GmModel* model = GmModel::current()) {
            GmRegion* previous = model->activeRegion();
            model->setActiveRegion(patch, patchPermanence::Restored);
            if (previous != patch) m_suspendedPatch = previous;
        }
    }
}

QWidget* SelectTool::createToolPage()
{
    // The protect page has no host in this program: every class stays changeable.
    return nullptr;
}

void SelectTool::setStatusesAllowUse(bool allow)
{
    m_statusesAllowUse = allow;
    setEnabledSlot();
}

void SelectTool::statusesPresentSlot(unsigned char present)
{
    // The subclass's rule becomes a flag, and setting the flag refreshes the action at once.
    setStatusesAllowUse(statusesAllow(present));
}

void SelectTool::protectKeepChangedSlot(int) {}
void SelectTool::protectDeleteChangedSlot(int) {}
void SelectTool::protectComplexChangedSlot(int) {}

DeleteExactTool::DeleteExactTool(QWidget* firstHost, QWidget* secondHost, ToolOptions* options, QObject* actionParent)
    : SelectTool(ZvStatusDelete, 0, QStringLiteral("Erase"), tr("Erase"),
                 QIcon(QStringLiteral(":/images/kiv/icons48pix/delete_pixels.png")), tr("E"), firstHost, secondHost,
                 options, actionParent)
{
    finishConstruction(tr("<b>Erase</b>&mdash;Manually brush away unwanted areas of the image ("), tr(")"));
}

QColor DeleteExactTool::strokeColour() const
{
    // Asked for when strokeBegun makes a new stroke, so a stroke takes the colour the preferences
    // give at that time.
    return SnAppPrefs::workspaceColour(SnAppPrefs::DeleteMask);
}

bool DeleteExactTool::statusesAllow(unsigned char present) const
{
    // Erasing needs something not yet deleted: a photograph with keep pixels passes, one with only
    // deleted or undecided pixels does not.
    return present & (ZvStatusKeep | ZvStatusComplex);
}

// Flood mode 1 makes needsSegmentation true, so unlike Erase this tool also waits for edge
// finding.
DeleteLocalTool::DeleteLocalTool(QWidget* firstHost, QWidget* secondHost, ToolOptions* options, QObject* actionParent)
    : SelectTool(ZvStatusDelete, 1, QStringLiteral("Flood Erase"), tr("Flood Erase"),
                 QIcon(QStringLiteral(":/images/kiv/icons48pix/delete_region.png")), tr("F"), firstHost, secondHost,
                 options, actionParent)
{
    finishConstruction(tr("<b>Flood Erase</b>&mdash;Brush away unwanted regions outlined in blue ("), tr(")"));
}

QColor DeleteLocalTool::strokeColour() const
{
    return SnAppPrefs::workspaceColour(SnAppPrefs::DeleteMask);
}

bool DeleteLocalTool::statusesAllow(unsigned char present) const
{
    return present & (ZvStatusKeep | ZvStatusComplex);
}

ComplexExactTool::ComplexExactTool(QWidget* firstHost, QWidget* secondHost, ToolOptions* options, QObject* actionParent)
    : SelectTool(ZvStatusComplex, 0, QStringLiteral("Blend"), tr("Blend"),
                 QIcon(QStringLiteral(":/images/kiv/icons48pix/blend.png")), tr("T"), firstHost, secondHost, options,
                 actionParent)
{
    finishConstruction(tr("<p><b>Touch-Up</b>&mdash;Automatically chooses what to erase or restore. ("), tr(")</p>"));
}

QColor ComplexExactTool::strokeColour() const
{
    return SnAppPrefs::workspaceColour(SnAppPrefs::BlendMask);
}

bool ComplexExactTool::statusesAllow(unsigned char present) const
{
    // Both statuses must be present. A photograph that is all keep can be erased but gives this
    // tool nothing to choose between.
    return (present & ZvStatusKeep) && (present & ZvStatusDelete);
}

EraseExactTool::EraseExactTool(QWidget* firstHost, QWidget* secondHost, ToolOptions* options, QObject* actionParent)
    : SelectTool(ZvStatusKeep, 0, QStringLiteral("Restore"), tr("Restore"),
                 QIcon(QStringLiteral(":/images/kiv/icons48pix/restore.png")), tr("R"), firstHost, secondHost, options,
                 actionParent)
{
    finishConstruction(tr("<b>Restore</b>&mdash;Restores parts of the image previously brushed away ("), tr(")"));
}

QColor EraseExactTool::strokeColour() const
{
    // A fixed grey, not one of the preference colours the other three brushes use.
    return QColor(160, 160, 164);
}

bool EraseExactTool::statusesAllow(unsigned char present) const
{
    // The counterpart of Erase: there must be deleted or complex pixels to bring back.
    return present & (ZvStatusDelete | ZvStatusComplex);
}
