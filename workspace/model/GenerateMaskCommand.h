#pragma once
// Turns the current status into the cut-out: alpha and matted colours
// written by the engine into the model's cut-out image.

#include "engine/ZorvecEngine.h"
#include "model/ZorvecCommand.h"
#include "state/ForcedEdgeStrokes.h"

#include <QImage>
#include <QPointer>
#include <vector>

class GmRegion;

class ZvCmdGenerateMask : public ZorvecCommand {
    Q_OBJECT
public:
    // A whole-image generation.
    explicit ZvCmdGenerateMask(GmModel* model);
    // A generation restricted to the patch's rectangle, for its preview.
    ZvCmdGenerateMask(GmModel* model, GmRegion* patch);
    ~ZvCmdGenerateMask() override;

    bool prepare() override;
    void execute() override;
    void finish() override;
    bool refreshesUndoCount() const override { return true; }

    int result() const { return m_result; }

    // The thread's modification count after the last whole-image generation
    // that succeeded; 1 while one runs.
    static int cutoutModificationCount;

private slots:
    void refreshOutputTab();

private:
    ZvRegion m_rect{};
    bool m_wholeImage = true;
    ZvSession* m_session = nullptr;
    ZvImage* m_status = nullptr;
    ZvImage m_output{};
    ZvImage m_source{};
    float m_autoBlueWidth = 0.0f;
    float m_blendRatio = 0.0f;
    EdgeStrokeSet m_strokes;
    std::vector<ZvMaskRegion> m_regions;
    std::vector<QImage> m_regionImages;  // the bytes the records point at
    // The cut-out's pixels the engine writes into, and the same premultiplied
    // once it has: made on the engine's thread, so that the canvas only wraps them.
    QImage m_cutoutPicture;
    QImage m_shown;
    QPointer<GmRegion> m_patch;
    bool m_forPatch = false;
    int m_result = NotRun;
};
