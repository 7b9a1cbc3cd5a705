#pragma once
// The tool whose options panel is the edge-finding panel. It has no button
// or working shortcut of its own: it exists for its panel, which binds to the
// image's options and starts the analysis at every session begin.

#include "tools/GmTool.h"

class EdgeDetectionOptions;

class EdgeFindingTool : public GmTool {
    Q_OBJECT
public:
    explicit EdgeFindingTool(ToolOptions* options = nullptr, QObject* actionParent = nullptr);
    ~EdgeFindingTool() override;

    void activate(GmTool*) override {}
    void deactivate(GmTool*) override {}

    EdgeDetectionOptions* panel() const { return m_panel; }

private:
    QWidget* createToolPage();

    EdgeDetectionOptions* m_panel = nullptr;
};
