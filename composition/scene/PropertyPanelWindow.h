#pragma once
// The floating window that shows the property panel of the selected item:
// one panel per item kind in a stack, the blank panel when nothing is
// selected. Shown on the composition tab only.

#include "scene/ItemController.h"
#include "windows/GmSubWindow.h"

#include <QWidget>

class BlingItem;
class QStackedWidget;

// The base of the property panels: shows an item's values.
class ItemPanel : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setItem(BlingItem* item) { m_item = item; }
    BlingItem* item() const { return m_item; }

private:
    BlingItem* m_item = nullptr;
};

class PropertyPanelWindow : public GmSubWindow, public ItemPanelHost {
    Q_OBJECT
public:
    enum Panel { NoItem, ImageItemKind, SpeechBubbleKind, TextFieldKind, BackdropKind, PanelCount };

    // The panels in the order NoItem ... Backdrop; a missing one is a blank panel.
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
