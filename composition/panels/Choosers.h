#pragma once
// The choosers of the property panels and the groups that hold them. A group
// turns each of the user's changes into an item command, which it executes at
// once on the selected item.

#include "panels/ItemPropertyChooser.h"

#include <QGroupBox>

#include <memory>

// --- choosers ----------------------------------------------------------------

// The item's opacity in per cent, 10 to 100; the right end is the most transparent.
class ItemOpacityChooser : public UniformWidget<int, QSlider> {
public:
    ItemOpacityChooser(QObject* receiver, const std::function<void()>& changed);
};

// The strength of a cut-out's tint in per cent.
class ImageOverlaySlider : public UniformWidget<int, QSlider> {
public:
    ImageOverlaySlider(QObject* receiver, const std::function<void()>& changed);
};

// The colour of a cut-out's tint.
class ImageOverlayColour : public UniformWidget<QColor, ColourButton> {
public:
    ImageOverlayColour(QObject* receiver, const std::function<void()>& changed);
};

class FontNameChooser : public LabelledWidget<QFont, TruncatedFontComboBox> {
public:
    FontNameChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed);
};

class FontColourChooser : public LabelledWidget<QColor, ColourButton> {
public:
    FontColourChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed);
};

class BubbleColourChooser : public LabelledWidget<QColor, ColourButton> {
public:
    BubbleColourChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed);
};

// The alpha of a bubble's fill, 0 to 255; the right end is the most transparent.
class BubbleOpacityChooser : public LabelledWidget<int, QSlider> {
public:
    BubbleOpacityChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed);
};

// --- groups ------------------------------------------------------------------

// "Transparency": the item's opacity.
class OpacityChooser : public QGroupBox {
    Q_OBJECT
public:
    explicit OpacityChooser(QWidget* parent = nullptr);
    ~OpacityChooser() override;
    ItemOpacityChooser* itemOpacityChooser() const { return m_opacity.get(); }

public slots:
    void propertyChanged();

private:
    std::unique_ptr<ItemOpacityChooser> m_opacity;
};

// "Tint": strength and colour of a cut-out's tint.
class ImageOverlayChooser : public QGroupBox {
    Q_OBJECT
public:
    explicit ImageOverlayChooser(QWidget* parent = nullptr);
    ~ImageOverlayChooser() override;
    ImageOverlaySlider* overlaySlider() const { return m_slider.get(); }
    ImageOverlayColour* overlayColour() const { return m_colour.get(); }

public slots:
    void opacityChanged();
    void colourChanged();

private:
    std::unique_ptr<ImageOverlaySlider> m_slider;
    std::unique_ptr<ImageOverlayColour> m_colour;
};

// "Font": the family and style, and the colour of a text.
class FontChooser : public QGroupBox {
    Q_OBJECT
public:
    explicit FontChooser(QWidget* parent = nullptr);
    ~FontChooser() override;
    FontNameChooser* fontNameChooser() const { return m_name.get(); }
    FontColourChooser* fontColourChooser() const { return m_colour.get(); }

public slots:
    void propertyChanged();

private:
    std::unique_ptr<FontNameChooser> m_name;
    std::unique_ptr<FontColourChooser> m_colour;
};

// "Bubble": the opacity and colour of a speech bubble's fill.
class BubbleChooser : public QGroupBox {
    Q_OBJECT
public:
    explicit BubbleChooser(QWidget* parent = nullptr);
    ~BubbleChooser() override;
    BubbleOpacityChooser* bubbleOpacityChooser() const { return m_opacity.get(); }
    BubbleColourChooser* bubbleColourChooser() const { return m_colour.get(); }

public slots:
    void propertyChanged();

private:
    std::unique_ptr<BubbleOpacityChooser> m_opacity;
    std::unique_ptr<BubbleColourChooser> m_colour;
};
