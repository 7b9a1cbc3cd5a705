#pragma once
// Commands that change the per-pixel status: strokes and whole-image
// selections, and protection.

#include "engine/ZorvecEngine.h"
#include "model/ZorvecCommand.h"

#include <QImage>
#include <QPointer>

class ForcedEdge;
class GmRegion;
class SegmentationStuff;

class ZvCmdSelect : public ZorvecCommand {
    Q_OBJECT
public:
    // A selection over the whole image session (patch null): the region is
    // the session's own rectangle.
    ZvCmdSelect(GmModel* model, GmRegion* patch, unsigned char classMask, int mode);
    // A brush stroke: the stroke's pixel image (8-bit, non-zero inside,
    // placed at its offset in working coordinates).
    ZvCmdSelect(GmModel* model, const QImage& stroke, unsigned char classMask, int mode, int selectFlag,
                bool skipAutoComplex);
    // A forced edge: its raster, taken when the command starts, becomes
    // forced edge (mode 16) over undecided pixels only (class mask 1).
    ZvCmdSelect(GmModel* model, ForcedEdge* edge);

    QString details() const override;
    bool prepare() override;
    void execute() override;
    void finish() override;
    bool refreshesUndoCount() const override { return true; }

    int result() const { return m_result; }
    // A whole-image selection made before the first analysis: should the
    // engine refuse it for want of a segmentation, it is made again once
    // the analysis is done.
    void setRetryAfterAnalysis(bool retry) { m_retryAfterAnalysis = retry; }
    // The hint text for the tool hint pane, empty when there is none.
    const QString& hint() const { return m_hint; }

private:
    unsigned char m_classMask;
    int m_mode;
    int m_selectFlag = 0;
    bool m_skipAutoComplex = true;
    bool m_hasStroke = false;
    QImage m_regionImage;
    ZvRegion m_region{};
    QPointer<SegmentationStuff> m_settings;
    bool m_settingsOfPatch = false;
    float m_autoComplexWidth = 0.0f;
    ZvSession* m_imageSession = nullptr;
    ZvSession* m_session = nullptr;
    ZvImage* m_status = nullptr;
    unsigned char m_present = 0;
    int m_result = NotRun;
    bool m_retryAfterAnalysis = false;
    QString m_hint;
    bool m_hasForcedEdge = false;
    QPointer<ForcedEdge> m_forcedEdge;
    bool m_hasPatch = false;
    QPointer<GmRegion> m_patch;
    bool m_settingsAlive = false;
};

class ZvCmdProtect : public ZorvecCommand {
    Q_OBJECT
public:
    // Protects the pixels of a patch's region image (8-bit, non-zero inside,
    // placed at its offset).
    ZvCmdProtect(GmModel* model, const QImage& patchRegion);
    bool prepare() override;
    void execute() override;
    void finish() override;

    int result() const { return m_result; }

private:
    QImage m_regionImage;
    ZvRegion m_region{};
    ZvSession* m_imageSession = nullptr;
    ZvImage* m_status = nullptr;
    int m_result = NotRun;
};
