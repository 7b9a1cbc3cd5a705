#pragma once
// The tool whose options panel is the edge-blending panel. It has no button
// or working shortcut of its own; the main window drives its panel through
// its two signals: the blend width at every tool change, and the "Edge
// Smoothing" switch.

#include "options/CommonBlendOptsWidget.h"
#include "tools/GmTool.h"

class EdgeBlendingTool : public GmTool {
    Q_OBJECT
public:
    explicit EdgeBlendingTool(ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    ~EdgeBlendingTool() override;

    void activate(GmTool*) override {}
    void deactivate(GmTool*) override {}

    CommonBlendOptsWidget* panel() const { return m_panel; }
    // Announces the width choice to the panel (setAutoBlueWidthToChoiceSignal).
    void chooseAutoBlueWidth(CommonBlendOptsWidget::BlendWidths w) { emit setAutoBlueWidthToChoiceSignal(w); }

signals:
    void setAutoBlueWidthToChoiceSignal(CommonBlendOptsWidget::BlendWidths w);
    void setBinaryBlendRatioSignal(bool soften);

public slots:
    // The width that goes with the new current tool: Medium for Flood
    // Erase, Thin for any other (the main window connects the model's
    // toolChanged here).
    void followToolSlot(const GmTool* tool);

private:
    CommonBlendOptsWidget* m_panel = nullptr;
};
