/*
 * Builds a blending panel, lays two of its rows out on a page of its own as the tool's options,
 * and steers the panel only through signals connected in the constructor.
 */
#include "tools/EdgeBlendingTool.h"

#include "tools/SelectTools.h"

#include <QHBoxLayout>

EdgeBlendingTool::EdgeBlendingTool(ToolOptions* options, QObject* actionParent)
    : GmTool(QStringLiteral("Edge Blending Options"), tr("Edge Blending Options"),
             QIcon(QStringLiteral(":bling/tool_edge_blending.png")), tr("O"),
             tr("<p>Use to change the width and type of edge blending.</p>"), nullptr, nullptr, options, actionParent)
{
    // Created without a parent and never placed on the page itself, so the destructor has to
    // delete it.
    m_panel = new CommonBlendOptsWidget(true, true, false);
    connect(this, &EdgeBlendingTool::setAutoBlueWidthToChoiceSignal, m_panel,
            &CommonBlendOptsWidget::setAutoBlueWidthToChoice);
    connect(this, &EdgeBlendingTool::setBinaryBlendRatioSignal, m_panel, &CommonBlendOptsWidget::setBinaryBlendRatio);

    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("Edge Blending Tool Options"));
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    // Adding a row to this layout makes it a child of the page.
    layout->addWidget(m_panel->widthRow());
    layout->addWidget(makeSeparatorLine());
    layout->addWidget(m_panel->ratioRow());
    layout->addStretch(1);
    setOptionsPanel(page);
}

EdgeBlendingTool::~EdgeBlendingTool()
{
    delete m_panel;
}

void EdgeBlendingTool::followToolSlot(const GmTool* tool)
{
    // The cast also yields null for a null tool, so having no current tool selects Thin.
    emit setAutoBlueWidthToChoiceSignal(qobject_cast<const DeleteLocalTool*>(tool) ? CommonBlendOptsWidget::Medium
                                                                                   : CommonBlendOptsWidget::Thin);
}
