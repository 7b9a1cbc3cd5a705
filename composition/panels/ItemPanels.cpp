/*
 * Builds the property panels and fills them from the selected item. Each panel with controls
 * creates its choosers in addKindWidgets() and copies the item's values into them in setItem(),
 * after the base class has taken the item. Nothing here writes back to an item.
 */
#include "panels/ItemPanels.h"

#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "panels/Choosers.h"
#include "panels/ItemPanelButton.h"

#include <QGridLayout>
#include <QVBoxLayout>

namespace {
// Shows a text's font and colour in the font group.
void showText(FontChooser* chooser, BlingItem* item)
{
    // The cast gives null for a null item or one of another kind; the chooser then keeps what it
    // showed before.
    auto* text = dynamic_cast<TextFieldItem*>(item);
    if (!text) return;
    chooser->fontNameChooser()->setValue(text->document()->defaultFont());
    chooser->fontColourChooser()->setValue(text->defaultTextColor());
}
}  // namespace

NoItemPanel::NoItemPanel(QWidget* parent) : ItemPanel(parent) {}

BackdropItemPanel::BackdropItemPanel(QWidget* parent) : ItemPanel(parent) {}

ImageItemPanel::ImageItemPanel(QWidget* parent) : ItemPanel(parent)
{
    // Called from this constructor because a virtual call made while the base class is being
    // constructed would not reach this class's addKindWidgets().
    setUpLayout();
}

void ImageItemPanel::addKindWidgets(QVBoxLayout* box)
{
    m_overlayChooser = new ImageOverlayChooser;
    box->addWidget(m_overlayChooser);
    auto* grid = new QGridLayout;
    new EditCutoutButton(grid, 0, 0);
    box->addLayout(grid);
}

void ImageItemPanel::setItem(BlingItem* item)
{
    ItemPanel::setItem(item);
    auto* cutout = dynamic_cast<CutoutItem*>(item);
    if (!cutout || !m_overlayChooser) return;
    // Opacity is a fraction and the slider holds percent: 0.35 becomes 35. Rounding keeps a
    // product just below a whole number from losing one.
    m_overlayChooser->overlaySlider()->setValue(qRound(cutout->overlayOpacity() * 100));
    m_overlayChooser->overlayColour()->setValue(cutout->overlayColour());
}

TextFieldItemPanel::TextFieldItemPanel(QWidget* parent) : ItemPanel(parent)
{
    setUpLayout();
}

void TextFieldItemPanel::addKindWidgets(QVBoxLayout* box)
{
    m_fontChooser = new FontChooser;
    box->addWidget(m_fontChooser);
}

void TextFieldItemPanel::setItem(BlingItem* item)
{
    ItemPanel::setItem(item);
    if (m_fontChooser) showText(m_fontChooser, item);
}

SpeechBubblePanel::SpeechBubblePanel(QWidget* parent) : ItemPanel(parent)
{
    setUpLayout();
}

void SpeechBubblePanel::addKindWidgets(QVBoxLayout* box)
{
    m_fontChooser = new FontChooser;
    box->addWidget(m_fontChooser);
    m_bubbleChooser = new BubbleChooser;
    box->addWidget(m_bubbleChooser);
}

void SpeechBubblePanel::setItem(BlingItem* item)
{
    ItemPanel::setItem(item);
    if (m_fontChooser) showText(m_fontChooser, item);
    auto* bubble = dynamic_cast<SpeechBubbleItem*>(item);
    if (!bubble || !m_bubbleChooser) return;
    m_bubbleChooser->bubbleColourChooser()->setValue(bubble->bubbleColour());
    // The opacity is the fill colour's own alpha, 0 to 255, not a percentage as for the cut-out's
    // overlay.
    m_bubbleChooser->bubbleOpacityChooser()->setValue(bubble->bubbleColour().alpha());
}

QList<ItemPanel*> createItemPanels()
{
    return {new NoItemPanel, new ImageItemPanel, new SpeechBubblePanel, new TextFieldItemPanel, new BackdropItemPanel};
}
