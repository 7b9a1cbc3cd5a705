/*
 * Lays out the controls shared by the item panels and keeps the shown item's opacity and the
 * slider in step.
 */
#include "panels/ItemPanel.h"

#include "items/BlingItem.h"
#include "panels/Choosers.h"
#include "panels/ItemPanelButton.h"

#include <QGridLayout>
#include <QVBoxLayout>

ItemPanel::ItemPanel(QWidget* parent) : QWidget(parent) {}

ItemPanel::~ItemPanel() = default;

void ItemPanel::setItem(BlingItem* item)
{
    m_item = item;
    // Rounded, since a product such as 28.9999 would otherwise be cut to 28.
    if (item && m_opacityChooser) m_opacityChooser->itemOpacityChooser()->setValue(qRound(item->itemOpacity() * 100));
}

void ItemPanel::addKindWidgets(QVBoxLayout*) {}

BlingItem* ItemPanel::item() const
{
    // Items are not QObjects: one deleted since it was shown has left the registry.
    return m_item && BlingItem::allItems().contains(m_item) ? m_item : nullptr;
}

void ItemPanel::setUpLayout()
{
    auto* box = new QVBoxLayout;
    auto* buttons = new QGridLayout;
    new BringFwdButton(buttons, 0, 0);
    new PushBackButton(buttons, 0, 1);
    new DeleteButton(buttons, 0, 2);
    new CloneButton(buttons, 0, 3);
    box->addLayout(buttons);
    if (!m_opacityChooser) m_opacityChooser = new OpacityChooser;
    box->addWidget(m_opacityChooser);
    // A virtual call: during construction it reaches only the class whose constructor is running,
    // so ItemPanel's own constructor must not run this layout.
    addKindWidgets(box);
    box->addStretch();
    setLayout(box);
}
