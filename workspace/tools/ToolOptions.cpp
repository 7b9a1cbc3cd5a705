/*
 * Keeps one shared host widget whose stack collects tool panels as they are first shown and
 * switches between them.
 */
#include "tools/ToolOptions.h"

#include "tools/GmTool.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QStackedWidget>

namespace {
// The QPointer clears itself when the host is destroyed, so the next instance() call makes a new
// one.
QPointer<ToolOptions> theHost;
}  // namespace

ToolOptions::ToolOptions()
{
    setObjectName(tr("ToolOptions"));
    m_layout = new QHBoxLayout();
    m_layout->setObjectName(QStringLiteral("ToolOptionsLayout"));
    setLayout(m_layout);
    m_layout->addSpacing(8);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("ToolOptionsStackedWidget"));
    m_layout->addWidget(m_stack, 0);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
}

ToolOptions::~ToolOptions()
{
    if (theHost == this) theHost = nullptr;
}

ToolOptions* ToolOptions::instance()
{
    if (!theHost) theHost = new ToolOptions();
    return theHost;
}

void ToolOptions::showTool(GmTool* tool)
{
    if (!tool) return;
    QWidget* panel = tool->optionsPanel();
    // A tool without a panel changes only the title; the stack keeps showing the panel it had.
    if (panel) {
        panel->setObjectName(QStringLiteral("ToolOptionsWidget"));
        if (m_stack->indexOf(panel) < 0) m_stack->addWidget(panel);
        m_stack->setCurrentWidget(panel);
    }
    setWindowTitle(tool->text());
}
