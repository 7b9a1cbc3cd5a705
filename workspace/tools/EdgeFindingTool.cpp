/*
 * Lays the sensitivity row, width row and defaults button of an edge detection panel side by side
 * on one page, which GmTool then holds as the tool's options panel.
 */
#include "tools/EdgeFindingTool.h"

#include "options/EdgeDetectionOptions.h"

#include <QHBoxLayout>
#include <QToolButton>

EdgeFindingTool::EdgeFindingTool(ToolOptions* options, QObject* actionParent)
    : GmTool(QStringLiteral("Edge Finding Options"), tr("Edge Finding Options"),
             QIcon(QStringLiteral(":bling/tool_edge_finding.png")), tr("F"),
             tr("<p>Increase or reduce the number of <b>Delete Edges</b> in the image.</p>"), nullptr, nullptr, options,
             actionParent)
{
    // The panel comes first because createToolPage takes its rows and button from it.
    m_panel = new EdgeDetectionOptions(true, true, false);
    setOptionsPanel(createToolPage());
}

EdgeFindingTool::~EdgeFindingTool()
{
    // This runs before ~GmTool, which deletes the page if it still exists.
    delete m_panel;
}

QWidget* EdgeFindingTool::createToolPage()
{
    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("Edge Finding Tool Options"));
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_panel->sensitivityRow());
    layout->addWidget(makeSeparatorLine());
    layout->addWidget(m_panel->widthRow());
    layout->addWidget(makeSeparatorLine());
    layout->addWidget(m_panel->defaultsButton());
    layout->addStretch(1);
    return page;
}
