#pragma once
// The composition's single point for creating and clearing items: it keeps the
// backdrop in step with the canvas, runs the canvas-change cascade of all
// items, creates cut-out items, text fields and speech bubbles for the
// commands, and routes selection changes to the property panel.

#include "document/CompositionHost.h"

#include <QColor>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QSize>

class BackdropController;
class BlingItem;
class CanvasSettings;
class CutoutItem;

// Shows the property panel of the selected items; the property panel window
// registers itself as this.
class ItemPanelHost {
public:
    virtual ~ItemPanelHost() = default;
    virtual void showPanelFor(const QList<BlingItem*>& items) = 0;
};

class ItemController : public QObject, public CompositionItemController {
    Q_OBJECT
public:
    // The one controller, made on first use. The composition's scene must be
    // published (composition::setScene) before.
    static ItemController* instance();
    // The controller when it exists, without making it.
    static ItemController* existingInstance();
    // Tears the controller down while the application still exists.
    static void destroyInstance();

    ~ItemController() override;

    void setPanelWindow(ItemPanelHost* window) { m_panelWindow = window; }
    ItemPanelHost* panelWindow() const { return m_panelWindow; }
    BackdropController* backdropController() const { return m_backdrop; }
    // The canvas settings dialog, made once with the main window as parent.
    CanvasSettings* canvasSettings() const;

    void showItemPanel(const QList<BlingItem*>& items);

    // CompositionItemController
    void createTextField() override;
    void createSpeechBubble() override;
    void showCanvasSettings() override;
    void removeAllItems() override;
    void createCutoutItem(SavedCutoutState* state, const QPixmap& pixmap) override;
    bool hasCutoutItem(SavedCutoutState* state) override;
    void replaceCutoutPixmap(SavedCutoutState* state, const QPixmap& pixmap) override;

    BlingItem* newCutoutItem(SavedCutoutState* state, const QPixmap& pixmap);
    BlingItem* newTextField();
    BlingItem* newSpeechBubble();
    CutoutItem* cutoutItemFor(SavedCutoutState* state) const;

public slots:
    void resetCanvasSettings();
    void setCanvasSize(QSize size);
    void setBackdropPixmapSlot(QPixmap pixmap, QSize size);
    void canvasChangedSlot(const QRect& newRect, const QRect& oldRect);

private:
    ItemController();
    BlingItem* selectNew(BlingItem* item);

    ItemPanelHost* m_panelWindow = nullptr;
    BackdropController* m_backdrop = nullptr;
    // Guarded: the main window, its parent, may go first.
    QPointer<CanvasSettings> m_canvasSettings;
};
