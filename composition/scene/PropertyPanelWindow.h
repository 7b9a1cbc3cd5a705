#pragma once
// The floating window that shows the property panel of the selected item:
// one panel per item kind in a stack, the blank panel when nothing is
// selected. Shown on the composition tab only.

#include "panels/ItemPanel.h"
#include "scene/ItemController.h"
#include "windows/GmSubWindow.h"

class BlingItem;
class QStackedWidget;

class PropertyPanelWindow : public GmSubWindow, public ItemPanelHost {
    Q_OBJECT
public:
    enum Panel { NoItem, ImageItemKind, SpeechBubbleKind, TextFieldKind, BackdropKind, PanelCount };

    // The panels in the order NoItem ... Backdrop (createItemPanels() makes
    // them); a missing one is a blank panel.
    explicit PropertyPanelWindow(QWidget* parent, const QList<ItemPanel*>& panels = {});
    ~PropertyPanelWindow() override;

    int viewTabs() const override { return ImageView::BlingTab; }
    void showPanelFor(const QList<BlingItem*>& items) override;

    ItemPanel* panel(Panel which) const;
    ItemPanel* currentPanel() const;

private:
    QStackedWidget* m_stack;
    QList<ItemPanel*> m_panels;
};
