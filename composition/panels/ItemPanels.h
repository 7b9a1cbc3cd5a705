#pragma once
// The five property panels, one per kind of selection, and the factory that
// makes them in the order the property panel window shows them.

#include "panels/ItemPanel.h"

#include <QList>

class BubbleChooser;
class FontChooser;
class ImageOverlayChooser;

// Shown when nothing is selected: no controls at all.
class NoItemPanel : public ItemPanel {
    Q_OBJECT
public:
    explicit NoItemPanel(QWidget* parent = nullptr);
};

// A cut-out: its tint, and the button that reopens it for editing.
class ImageItemPanel : public ItemPanel {
    Q_OBJECT
public:
    explicit ImageItemPanel(QWidget* parent = nullptr);
    void setItem(BlingItem* item) override;
    void addKindWidgets(QVBoxLayout* box) override;
    ImageOverlayChooser* overlayChooser() const { return m_overlayChooser; }

private:
    ImageOverlayChooser* m_overlayChooser = nullptr;
};

// A text field: its font and text colour.
class TextFieldItemPanel : public ItemPanel {
    Q_OBJECT
public:
    explicit TextFieldItemPanel(QWidget* parent = nullptr);
    void setItem(BlingItem* item) override;
    void addKindWidgets(QVBoxLayout* box) override;
    FontChooser* fontChooser() const { return m_fontChooser; }

private:
    FontChooser* m_fontChooser = nullptr;
};

// A speech bubble: its font and text colour, its fill colour and opacity.
class SpeechBubblePanel : public ItemPanel {
    Q_OBJECT
public:
    explicit SpeechBubblePanel(QWidget* parent = nullptr);
    void setItem(BlingItem* item) override;
    void addKindWidgets(QVBoxLayout* box) override;
    FontChooser* fontChooser() const { return m_fontChooser; }
    BubbleChooser* bubbleChooser() const { return m_bubbleChooser; }

private:
    FontChooser* m_fontChooser = nullptr;
    BubbleChooser* m_bubbleChooser = nullptr;
};

// The backdrop: nothing to set here (the canvas settings dialog sets it).
class BackdropItemPanel : public ItemPanel {
    Q_OBJECT
public:
    explicit BackdropItemPanel(QWidget* parent = nullptr);
};

// The five panels for the property panel window, in its order: nothing
// selected, cut-out, speech bubble, text field, backdrop. The caller owns them
// until it hands them to the window.
QList<ItemPanel*> createItemPanels();
