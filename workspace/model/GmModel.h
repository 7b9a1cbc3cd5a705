#pragma once
// The one model of the masking tab: the photograph and its cut-out image,
// the working-resolution divisor, the status array, the image's edge-finding
// and blending options, and the sequence of engine objects for a photograph.

#include "shapes/ShapeHost.h"
#include "state/ArrowTarget.h"
#include "state/MaskingStateStore.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <cstdint>
#include <functional>

namespace photographsetup {
struct Ready;
}

class AutoCut;
class GmTool;
class QAction;
class QCursor;
class Rectangle;
class BlendingStuff;
class ForcedEdge;
class GmBrushing;
class GmRegion;
class GmStatusArray;
class SegmentationStuff;
class SnSourceImage;
struct ZvImage;
struct ZvLibrary;
struct ZvSession;

// What shows a patch's cut-out preview: the patch tool, which takes the
// preview rectangle as its shape. The program has no patch tool, so none is
// installed and a patch's preview request does nothing.
class PatchPreviewViewer {
public:
    virtual ~PatchPreviewViewer() = default;
    // The rectangle the preview shows in; the model owns it.
    virtual void setShape(Rectangle* rectangle) = 0;
};

namespace GmSession {
// Whether the engine's edge-option values at session begin also replace the
// values shown: 1 for a newly opened photograph, 0 for a restored state.
using SettingsPreservation = int;
}  // namespace GmSession

class GmModel : public QObject, public ShapeHost, public ArrowTargetHost, public MaskingStateStore {
    Q_OBJECT
public:
    // How long a patch activation lasts: one of the patchPermanence values.
    using Permanence = int;

    GmModel();
    ~GmModel() override;

    // The one model, made on first use.
    static GmModel* instance();
    // The current model, or null; never makes one.
    static GmModel* current();

    bool setImage(SnSourceImage* photograph, SnSourceImage* cutout, GmSession::SettingsPreservation preservation);
    bool closeImage();

    void setResolutionFromPixelCount(unsigned pixelCount);
    // The working-resolution divisor for so many pixels (1, 2, 4 or 8).
    static int divisorForPixelCount(unsigned pixelCount);
    // The divisor setImage will work a photograph of this size at.
    int divisorForNewPhotograph(QSize size, GmSession::SettingsPreservation preservation) const;
    void sessionBegun(float sensitivity, int width, int contrast, int texture,
                      GmSession::SettingsPreservation preservation);
    void endSession(SnSourceImage* photograph, SnSourceImage* cutout);
    void setStatusImage(ZvImage* handle);

    QRectF toImageRect(const QRectF& r) const;
    QRectF toWorkingRect(const QRectF& r) const;
    static QRect roundRect(const QRectF& r);

    SnSourceImage* photo() const { return m_photo; }
    SnSourceImage* cutoutImage() const { return m_cutout; }
    int resolution() const { return m_resolution; }
    GmStatusArray* statusArray() const { return m_statusArray; }
    AutoCut* autoCut() const { return m_autoCut; }
    SegmentationStuff* segmentationStuff() const { return m_segmentation; }
    // The image's blending values are the model's: read them here, change
    // them through the setters below.
    const BlendingStuff* blendingStuff() const { return m_blending; }
    void setImageAutoBlueWidth(float width);
    // Announces the ratio with imageBlendRatioChanged, also when it is
    // unchanged: a panel that applies a ratio asks for a new cut-out.
    void setImageBlendRatio(float ratio);
    void setImageBlendRatioTracking(bool tracking);
    ZvLibrary* library() const { return m_library; }
    void setLibrary(ZvLibrary* library) { m_library = library; }

    // 0: the photograph belongs to the model; 1, 2, 3: to a host program.
    void setStartMode(int mode) { m_startMode = mode; }
    int startMode() const { return m_startMode; }

    // The choice the next session-begin command takes.
    static GmSession::SettingsPreservation pendingPreservation;

    // --- what shapes need of the model
    QSize imageSize() const override;
    QSize workingSize() const override;
    // The brush size belongs to the brushing tools' shared size control; the
    // model answers what it reads there (0 while no brushing tool exists).
    double brushSize() const override;
    void imageRectDirty(const QRectF& imageRect, int hint, int patchPreviewWanted) override;
    void addStroke(GmBrushing* stroke) override;
    // The stroke leaves the list and its area is repainted without it.
    void removeStroke(GmBrushing* stroke) override;
    // The strokes being painted, for the canvas.
    const QList<GmBrushing*>& strokes() const { return m_strokes; }

    // Values that belong to widgets above the model: while such a widget
    // exists it tells every model how to read its value (an empty reader
    // reads as "none"). The brushing tools install the brush size, the view
    // options the show-edges switch.
    static void setBrushSizeReader(std::function<int()> reader);
    static void setShowEdgesReader(std::function<bool()> reader);

    // --- patches and forced edges
    GmRegion* activeRegion() const override { return m_activeRegion; }
    ForcedEdge* activeForcedEdge() const override { return m_activeForcedEdge; }
    void setActiveRegion(GmRegion* region, Permanence permanence) override;
    void setActiveForcedEdge(ForcedEdge* edge) override;
    void applyForcedEdge(ForcedEdge* edge) override;
    QColor targetColour(bool active) const override;
    ArrowTarget* patchFromState(const QVariantMap& entry) override;

    const QList<GmRegion*>& regions() const { return m_regions; }
    const QList<ForcedEdge*>& forcedEdges() const { return m_forcedEdges; }
    // The patches followed by the forced edges.
    QList<ArrowTarget*> arrowTargets() const;
    bool containsArrowTarget(const ArrowTarget* target) const;
    void deleteForcedEdge(ForcedEdge* edge);
    // Takes a forced edge into the list; while a session is open its
    // selection is submitted at once. No tool draws forced edges: this is for
    // tests and tools to come.
    void appendForcedEdge(ForcedEdge* edge);
    // Takes a patch into the list (drawn last, on top); its session begins
    // with the model's. No tool makes patches: this is for tests and tools to come.
    void appendRegion(GmRegion* region);
    // Ends the patch's sub-session and deletes it once that has ended.
    void deleteRegion(GmRegion* region);
    // A patch whose sub-session could not begin leaves the list and goes.
    void dropRegion(GmRegion* region);
    void setRegionProtected(bool isProtected, GmRegion* region);
    // Clears the protection everywhere, then protects every protected patch again.
    void reapplyProtections();
    // A patch's session: its sub-session, its own analysis, its protection.
    void beginPatchSession(GmRegion* region);
    void endPatchSession(GmRegion* region, GmRegion* owner);
    void cancelPatchAnalysis(GmRegion* region);
    // A cut-out restricted to the patch, for its preview (nothing for an empty patch).
    void requestPatchPreview(GmRegion* region);
    // Shows the patch's cut-out in the viewer: the patch's bounds become the
    // dragged rectangle and the viewer's shape, the canvas takes the preview
    // over, and the cut-out inside the patch is requested. Nothing without a viewer.
    void previewPatch(PatchPreviewViewer* viewer, GmRegion* region);
    // The viewer a patch's preview goes to; none unless a tool installs one.
    PatchPreviewViewer* patchPreviewViewer() const { return m_previewViewer; }
    void setPatchPreviewViewer(PatchPreviewViewer* viewer) { m_previewViewer = viewer; }
    // The patch's shape takes the new sub-session's boundary as its outline.
    void setPatchOutlines(GmRegion* region, ZvSession* session);
    void deleteAllArrowTargets();
    void endArrowTargetSessions();
    // Clears the forced-edge bit everywhere, then selects every edge again.
    void reapplyForcedEdges();
    // Repaints both rectangles (or their union when they meet), with room for handles.
    void signalRectsDirty(const QRectF& newRect, const QRectF& oldRect);
    // Repaints the active patch (dropping a patch preview shown), or the
    // whole photograph when no patch is active.
    void signalActiveRegionDirty();

    // --- the patch and forced-edge actions
    QAction* deletePatchAction() const { return m_deletePatchAction; }
    QAction* deleteForcedEdgeAction() const { return m_deleteForcedEdgeAction; }
    QAction* eraseMaskInPatchAction() const { return m_eraseMaskInPatchAction; }
    QAction* protectPatchAction() const { return m_protectPatchAction; }
    QAction* previewPatchAction() const { return m_previewPatchAction; }
    QAction* joinPatchesAction() const { return m_joinPatchesAction; }
    // The actions' states for the patch that is now active (or none).
    void updatePatchActions(GmRegion* region);
    // The Delete key goes to "Delete Patch" or "Delete Forced Edge",
    // whichever kind the target is; null changes nothing.
    void updateDeleteShortcut(ArrowTarget* target);
    // The patches to be merged into the active one; nothing fills it.
    const QList<GmRegion*>& joinList() const { return m_joinList; }
    void clearJoinList();

    // --- the rectangle a tool drags out
    Rectangle* dragRectangle() const { return m_dragRectangle; }
    Rectangle* createDragRectangle(bool snap, double x, double y);
    void clearDragRectangle();

    // "Start Again": the cut-out image shows the photograph again and no
    // earlier patch preview counts as valid.
    void resetRegionFlags();

    // --- the saved state
    QVariant saveState() override;
    bool acceptsState(const QVariantMap& state) const override;
    void restoreState(const QVariantMap& state) override;
    // The same, with the state's photograph and cut-out image set up already
    // (photographsetup::fromState); without them they are made here.
    void restoreState(const QVariantMap& state, photographsetup::Ready ready);
    bool hasPhoto() const override;
    quint16 photoFingerprint() const override;

    // What others tell the model to announce: the model alone emits its
    // signals.
    void announceToolChanged(const GmTool* tool) { emit toolChanged(tool); }
    void announceCursorChanged(const QCursor* cursor) { emit cursorChanged(cursor); }
    void announceSmegChanged() { emit smegChanged(); }
    void announceImageAnalysisHasBegun() { emit imageAnalysisHasBegun(); }
    void announceUndoStack(uint32_t numUndos, uint32_t numRedos) { emit zvUndoStackChanged(numUndos, numRedos); }

signals:
    void tellImageChanged(const SnSourceImage* image);
    void statusImageChanged(const QImage* image);
    // The two-argument form sends no patch-preview request.
    void rectDirty(QRectF rect, int hint, int patchPreviewWanted = 0);
    void resolutionChanged(int oldRes, int newRes);
    void smegChanged();
    void zvUndoStackChanged(uint32_t numUndos, uint32_t numRedos);
    void sessionHasBegun();
    void imageBlendRatioChanged(float ratio);
    void imageAnalysisHasBegun();
    void cutoutChanged(QImage image);
    void activeRegionChanged(GmRegion* region, GmModel::Permanence permanence);
    void protectionChanged(GmRegion* region);
    // The brush size a new photograph suggests (a tenth of its smaller working side).
    void defaultBrushSizeChanged(int size);
    // The current tool changed (emitted by the tools).
    void toolChanged(const GmTool* tool);
    // Null asks the views to rebuild the brush cursor.
    void cursorChanged(const QCursor* cursor);
    // Relayed from the brush-size slider: the views show the brush outline.
    void brushSizeSliderMoved();
    // Relayed from the tool palette's view buttons to the masking canvas.
    void hintOpacityChanged();
    void showOriginal();
    void changeBackgroundColour();
    // Relayed from the edge-finding code: an engine variable changed.
    void zvVariableChanged(QString name);
    // Relayed: a patch switched its own edge finding on or off.
    void ownSmegStatusChanged(GmRegion* region);
    // The patch's preview is to be shown (emitted by the patch preview).
    void patchPreviewAvailable(const GmRegion* region);

public slots:
    void signalDirtyImageSlot(int patchPreviewWanted);
    void signalDirtyImageSlot();
    void signalDirtyOutputImageSlot();
    void dirtyRectSlot(QRectF r);
    void deleteActiveRegionSlot();
    void deleteActiveForcedEdgeSlot();
    void clearMaskInActiveRegionSlot();
    void protectActiveRegionSlot();
    void joinRegionsSlot();
    void testRenderActiveRegionSlot();

private slots:
    void openSession(GmSession::SettingsPreservation preservation);
    void openSession();

private:
    void disconnectSession();
    // Ends the wait for a drain: cursor and main window as they were.
    void endWait();

    SnSourceImage* m_photo = nullptr;
    SnSourceImage* m_cutout = nullptr;
    int m_resolution = 1;
    GmStatusArray* m_statusArray = nullptr;
    AutoCut* m_autoCut = nullptr;
    ZvLibrary* m_library = nullptr;
    BlendingStuff* m_blending = nullptr;
    SegmentationStuff* m_segmentation = nullptr;
    int m_startMode = 0;
    bool m_waiting = false;
    QMetaObject::Connection m_closureConnection;
    QMetaObject::Connection m_statusConnection;
    QMetaObject::Connection m_blendConnection;
    QList<GmBrushing*> m_strokes;
    QList<GmRegion*> m_regions;
    QList<ForcedEdge*> m_forcedEdges;
    GmRegion* m_activeRegion = nullptr;
    ForcedEdge* m_activeForcedEdge = nullptr;
    QList<GmRegion*> m_joinList;
    Rectangle* m_dragRectangle = nullptr;
    PatchPreviewViewer* m_previewViewer = nullptr;
    QAction* m_deletePatchAction = nullptr;
    QAction* m_deleteForcedEdgeAction = nullptr;
    QAction* m_eraseMaskInPatchAction = nullptr;
    QAction* m_protectPatchAction = nullptr;
    QAction* m_previewPatchAction = nullptr;
    QAction* m_joinPatchesAction = nullptr;
};
