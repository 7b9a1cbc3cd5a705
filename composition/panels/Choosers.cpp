/*
 * Builds the property controls and turns their values into item commands. A chooser's constructor
 * hands its base the tool tip, receiver and callback, then sets a range or starting value where
 * one is needed. A group creates its choosers with lambdas that lead back to its own slots. A slot
 * reads the current values, converts them to what the command holds and passes it to
 * executeItemCommand.
 */
#include "panels/Choosers.h"

#include "commands/ItemCommands.h"

#include <QApplication>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace {
// The context and the disambiguating comment are part of the key for the lookup, so they must
// match the entries in the translation files. A text without an entry comes back unchanged.
QString toolTip(const char* text)
{
    return QCoreApplication::translate("QObject", text, "Tool tip on property panel");
}
QString labelText(const char* text)
{
    return QCoreApplication::translate("QObject", text, "Label on property panel");
}

// Setting the range may move the value: that is no change of the user's.
void setUpSlider(QSlider* slider, int minimum, int maximum, bool inverted)
{
    // A new QSlider stands at 0, so a range of 10 to 100 pulls it to 10 and would emit
    // valueChanged. The blocker restores signals when the function returns.
    const QSignalBlocker blocker(slider);
    slider->setOrientation(Qt::Horizontal);
    slider->setRange(minimum, maximum);
    slider->setInvertedAppearance(inverted);
}
}  // namespace

// --- choosers ----------------------------------------------------------------

ItemOpacityChooser::ItemOpacityChooser(QObject* receiver, const std::function<void()>& changed)
    : UniformWidget(toolTip("Controls how much you see through the item"), receiver, changed)
{
    // The floor of 10 keeps this slider from making an item wholly invisible.
    setUpSlider(widget(), 10, 100, true);
}

ImageOverlaySlider::ImageOverlaySlider(QObject* receiver, const std::function<void()>& changed)
    : UniformWidget(toolTip("Alter the strength of the color tint"), receiver, changed)
{
    // Not inverted, unlike the opacity sliders: the right end is the full strength.
    setUpSlider(widget(), 0, 100, false);
    setValue(0);
}

ImageOverlayColour::ImageOverlayColour(QObject* receiver, const std::function<void()>& changed)
    : UniformWidget(toolTip("Choose a color to tint the image"), receiver, changed)
{
    setValue(QColor(255, 127, 0));
}

FontNameChooser::FontNameChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed)
    : LabelledWidget(grid, QString(), QString(), toolTip("Font"), receiver, changed)
{
    setValue(QApplication::font());
}

FontColourChooser::FontColourChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed)
    : LabelledWidget(grid, labelText("Text Color"), QString(), toolTip("Click here to choose a text color"), receiver,
                     changed)
{
}

BubbleColourChooser::BubbleColourChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed)
    : LabelledWidget(grid, labelText("Bubble Color"), QString(), toolTip("Click here to choose a bubble color"),
                     receiver, changed)
{
}

BubbleOpacityChooser::BubbleOpacityChooser(QGridLayout* grid, QObject* receiver, const std::function<void()>& changed)
    : LabelledWidget(grid, QString(), QString(), toolTip("Controls how much you see through the bubble's background"),
                     receiver, changed)
{
    // Steps of raw alpha rather than per cent, so that the value can go into QColor::setAlpha
    // unscaled.
    setUpSlider(widget(), 0, 255, true);
}

// --- groups ------------------------------------------------------------------

OpacityChooser::OpacityChooser(QWidget* parent) : QGroupBox(parent)
{
    setTitle(tr("Transparency", "Used as a heading in the properties panel"));
    auto* layout = new QVBoxLayout(this);
    m_opacity = std::make_unique<ItemOpacityChooser>(this, [this] { propertyChanged(); });
    layout->addWidget(m_opacity->widget());
}

OpacityChooser::~OpacityChooser() = default;

void OpacityChooser::propertyChanged()
{
    // The pointer is set only once make_unique has returned, so a callback during the chooser's
    // own construction ends here.
    if (!m_opacity) return;
    ChangeItemPropertyCommand command;
    // Per cent to a fraction: 45 becomes 0.45, and the slider's range gives 0.1 to 1.0.
    // ItemPanel::setItem does the reverse.
    command.opacity = m_opacity->value() * 0.01;
    executeItemCommand(command);
}

ImageOverlayChooser::ImageOverlayChooser(QWidget* parent) : QGroupBox(parent)
{
    setTitle(tr("Tint", "Heading on property panel"));
    auto* layout = new QHBoxLayout(this);
    m_slider = std::make_unique<ImageOverlaySlider>(this, [this] { opacityChanged(); });
    m_colour = std::make_unique<ImageOverlayColour>(this, [this] { colourChanged(); });
    layout->addWidget(m_slider->widget());
    layout->addWidget(m_colour->widget());
}

ImageOverlayChooser::~ImageOverlayChooser() = default;

// Strength and colour travel in separate commands, so a change of one does not send the other.
void ImageOverlayChooser::opacityChanged()
{
    if (!m_slider) return;
    ChangeImageOverlayOpacityCommand command;
    command.strength = float(m_slider->value()) * 0.01f;
    executeItemCommand(command);
}

void ImageOverlayChooser::colourChanged()
{
    if (!m_colour) return;
    ChangeImageOverlayColourCommand command;
    command.colour = m_colour->value();
    executeItemCommand(command);
}

FontChooser::FontChooser(QWidget* parent) : QGroupBox(parent)
{
    setTitle(tr("Font", "Used as a heading in the speech bubble properties panel"));
    auto* grid = new QGridLayout(this);
    // The labelled choosers are given the grid itself, so no addWidget follows here.
    m_name = std::make_unique<FontNameChooser>(grid, this, [this] { propertyChanged(); });
    m_colour = std::make_unique<FontColourChooser>(grid, this, [this] { propertyChanged(); });
}

FontChooser::~FontChooser() = default;

void FontChooser::propertyChanged()
{
    // The name chooser exists before the colour chooser does; nothing is sent until both can be
    // read.
    if (!m_name || !m_colour) return;
    ChangeTextPropertyCommand command;
    command.font = m_name->value();
    command.colour = m_colour->value();
    executeItemCommand(command);
}

BubbleChooser::BubbleChooser(QWidget* parent) : QGroupBox(parent)
{
    setTitle(tr("Bubble", "Used as a heading in the speech bubble properties panel"));
    auto* grid = new QGridLayout(this);
    m_opacity = std::make_unique<BubbleOpacityChooser>(grid, this, [this] { propertyChanged(); });
    m_colour = std::make_unique<BubbleColourChooser>(grid, this, [this] { propertyChanged(); });
}

BubbleChooser::~BubbleChooser() = default;

void BubbleChooser::propertyChanged()
{
    if (!m_opacity || !m_colour) return;
    QColor colour = m_colour->value();
    // The slider's value replaces whatever alpha the chosen colour had: red with the slider at 128
    // is sent as (255, 0, 0, 128). Only the local copy changes, not the chooser's colour.
    colour.setAlpha(m_opacity->value());
    ChangeSpeechBubblePropertyCommand command;
    command.colour = colour;
    executeItemCommand(command);
}
