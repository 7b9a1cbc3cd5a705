/*
 * Maps the first selected item to a page of a stack and hands the item to that page's panel. It
 * registers with the item controller, which calls showPanelFor on selection changes.
 */
#include "scene/PropertyPanelWindow.h"

#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"

#include <QStackedWidget>

PropertyPanelWindow::PropertyPanelWindow(QWidget* parent, const QList<ItemPanel*>& panels)
    : GmSubWindow(tr("Property Panel"), parent), m_stack(new QStackedWidget)
{
    for (int i = 0; i < PanelCount; ++i) {
        // Gaps are filled with blank panels, so the index in m_panels always equals the Panel
        // value.
        ItemPanel* panel = i < panels.size() && panels[i] ? panels[i] : new ItemPanel;
        m_panels.append(panel);
        m_stack->addWidget(panel);
    }
    setWidget(m_stack);
    // May create the controller, so the scene must already be published.
    ItemController::instance()->setPanelWindow(this);
}

PropertyPanelWindow::~PropertyPanelWindow()
{
    if (ItemController* controller = ItemController::existingInstance();
        controller && controller->panelWindow() == this)
        controller->setPanelWindow(nullptr);
}

ItemPanel* PropertyPanelWindow::panel(Panel which) const
{
    return m_panels.value(which);
}

ItemPanel* PropertyPanelWindow::currentPanel() const
{
    return static_cast<ItemPanel*>(m_stack->currentWidget());
}

void PropertyPanelWindow::showPanelFor(const QList<BlingItem*>& items)
{
    BlingItem* first = items.isEmpty() ? nullptr : items.first();
    Panel which = NoItem;
    // A cast of null gives null, so an empty selection falls through to NoItem, as does an unknown
    // kind of item.
    if (dynamic_cast<SpeechBubbleItem*>(first))
        which = SpeechBubbleKind;
    else if (dynamic_cast<TextFieldItem*>(first))
        which = TextFieldKind;
    else if (dynamic_cast<CutoutItem*>(first))
        which = ImageItemKind;
    ItemPanel* chosen = m_panels.value(which);
    m_stack->setCurrentWidget(chosen);
    if (first && which != NoItem) chosen->setItem(first);
}
