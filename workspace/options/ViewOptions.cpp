#include "options/ViewOptions.h"

#include "model/GmModel.h"

#include <QFrame>
#include <QHBoxLayout>

ViewOptions* viewOptions = nullptr;

namespace {
// The checked state remembered while the switch is disabled; one value for
// the whole process, taken from the switch at the first call.
bool rememberedShowEdges = false;
bool rememberedShowEdgesSet = false;
}  // namespace

ViewOptions::ViewOptions() : QWidget(nullptr)
{
    m_layout = new QHBoxLayout;
    m_layout->setSpacing(10);
    m_layout->setContentsMargins(0, 0, 0, 0);
    setLayout(m_layout);

    // The switch is never placed in the row; it exists for its state.
    m_showEdgesBox = new ShowEdgesBox(QStringLiteral("ViewOptions"), QStringLiteral("Show Delete Edges"), true, false);
    m_showEdgesBox->setText(tr("Show Delete Edges"));
    m_showEdgesBox->setToolTip(tr("Show edges found with current Edge Finding settings"));
    m_showEdgesBox->setWhatsThis(
        tr("<p><b>%1</b> (F2)</p><p>Shows the natural edges in the image.</p><p>Objects will be flood-filled to their "
           "edges when you use the <b>Delete Local Brush</b>.</p><p>Check / uncheck the tick box to show / hide the "
           "<b>Delete Edges</b>.</p><p>The brush will work in the same manner independently of whether edges are "
           "shown.</p><p><b><i>Consider:</i></b>Hiding the edges when working with lots of small objects.</p>")
            .arg(tr("Show Delete Edges")));
    connect(m_showEdgesBox, &QAbstractButton::clicked, this, &ViewOptions::modified);
    connect(m_showEdgesBox, &QAbstractButton::clicked, this, &ViewOptions::showVectorEdgesSlot);

    auto* line = new QFrame;
    line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
    m_layout->addWidget(line, 0);

    viewOptions = this;
    // The model repaints the edge display when the switch shows the edges.
    GmModel::setShowEdgesReader([] { return viewOptions && viewOptions->showEdges(); });
}

ViewOptions::~ViewOptions()
{
    // Readers find no view options rather than a destroyed row.
    if (viewOptions == this) {
        viewOptions = nullptr;
        GmModel::setShowEdgesReader({});
    }
    delete m_showEdgesBox.data();
}

void ViewOptions::setShowVectorEdges(bool show)
{
    if (m_showEdgesBox) m_showEdgesBox->setChecked(show);
}

void ViewOptions::setShowVectorEdgesEnabled(bool enabled)
{
    if (!m_showEdgesBox) return;
    if (m_showEdgesBox->isEnabled() == enabled) return;
    if (!rememberedShowEdgesSet) {
        rememberedShowEdges = m_showEdgesBox->isChecked();
        rememberedShowEdgesSet = true;
    }
    if (!enabled) {
        rememberedShowEdges = m_showEdgesBox->isChecked();
        m_showEdgesBox->setChecked(false);
    } else {
        m_showEdgesBox->setChecked(rememberedShowEdges);
    }
    m_showEdgesBox->setEnabled(enabled);
}

void ViewOptions::showVectorEdgesSlot(bool show)
{
    emit showVectorEdges(show);
}
