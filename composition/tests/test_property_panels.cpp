// The property panels: what they show of a newly selected item, how the
// user's changes reach the item, their buttons, and the font field that cuts
// long names.

#include "ItemsTestSupport.h"
#include "commands/ItemCommands.h"
#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "panels/Choosers.h"
#include "panels/ItemPanelButton.h"
#include "panels/ItemPanels.h"
#include "scene/PropertyPanelWindow.h"
#include "testing/ScriptedPrompt.h"

#include <QLineEdit>
#include <QTextDocument>

#include <functional>
#include <memory>

namespace {

// Drives a property panel window over a composition scene and checks traffic both ways: selecting
// an item fills the choosers of the panel for its kind, and moving a chooser or clicking a button
// changes the selected item. The fixture supplies the controller and scene, and the window follows
// the selection without a call from the tests, so a test creates or selects an item first and
// looks at the panel afterwards. The last three tests work on the font field by itself, without a
// scene.
class PanelTest : public CompositionViewFixture {
protected:
    void SetUp() override
    {
        CompositionViewFixture::SetUp();
        // The window is built once the base fixture is ready and has no parent widget, so the
        // unique_ptr alone decides when it is destroyed.
        window = std::make_unique<PropertyPanelWindow>(nullptr, createItemPanels());
    }
    void TearDown() override
    {
        // Teardown runs in the reverse order of SetUp. GoogleTest calls TearDown before the
        // fixture's members are destroyed, so without this reset the window would outlive what the
        // base class takes down.
        window.reset();
        CompositionViewFixture::TearDown();
    }
    // The cast gives null when the window keeps a panel of another class at that place. The first
    // test checks for this; the others dereference the result directly and rely on that order
    // holding.
    template <typename Panel>
    Panel* panel(PropertyPanelWindow::Panel which)
    {
        return dynamic_cast<Panel*>(window->panel(which));
    }
    TextFieldItemPanel* textPanel() { return panel<TextFieldItemPanel>(PropertyPanelWindow::TextFieldKind); }
    SpeechBubblePanel* bubblePanel() { return panel<SpeechBubblePanel>(PropertyPanelWindow::SpeechBubbleKind); }
    ImageItemPanel* imagePanel() { return panel<ImageItemPanel>(PropertyPanelWindow::ImageItemKind); }
    // Selecting a graphics item from code leaves other selected items as they are, so the scene is
    // cleared first to make this the sole selection. The item must already be in a scene.
    static void select(BlingItem* item)
    {
        item->itemScene()->clearSelection();
        item->graphicsItem()->setSelected(true);
    }
    // Takes the BlingItem that the controller returns and casts it without a check, so the caller
    // must pass a text field or a speech bubble, which is a TextFieldItem too. The setters run on
    // the item itself, not through a panel.
    TextFieldItem* styledText(BlingItem* item, const QString& family, int points, const QColor& colour)
    {
        auto* text = static_cast<TextFieldItem*>(item);
        QFont font(family);
        font.setPointSize(points);
        text->setDefaultFont(font);
        text->setDefaultTextColor(colour);
        return text;
    }
    static QString family(const TextFieldItem* t) { return t->document()->defaultFont().family(); }

    std::unique_ptr<PropertyPanelWindow> window;
};

TEST_F(PanelTest, TheWindowHoldsTheFivePanelsInItsOrder)
{
    EXPECT_NE(panel<NoItemPanel>(PropertyPanelWindow::NoItem), nullptr);
    EXPECT_NE(imagePanel(), nullptr);
    EXPECT_NE(bubblePanel(), nullptr);
    EXPECT_NE(textPanel(), nullptr);
    EXPECT_NE(panel<BackdropItemPanel>(PropertyPanelWindow::BackdropKind), nullptr);
    // The empty panels hold no controls at all.
    EXPECT_EQ(window->panel(PropertyPanelWindow::NoItem)->layout(), nullptr);
    // findChildren searches the whole tree below the panel, so an empty list also rules out nested
    // controls.
    EXPECT_TRUE(window->panel(PropertyPanelWindow::NoItem)->findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(window->panel(PropertyPanelWindow::BackdropKind)->layout(), nullptr);
}

// Selecting a second item of a kind shows that item's values, and showing
// them changes neither item.
TEST_F(PanelTest, ShowingASecondItemChangesNeitherItem)
{
    // One row per kind of item. The functions take the base class so that a single loop can run
    // them all, and each casts back to the kind its own make function created.
    struct Case {
        const char* name;
        std::function<BlingItem*(int)> make;  // item 0 or 1, each styled its own way
        std::function<void(BlingItem*)> expectShown;
        // Flattens the item's state to one string, so that a comparison before and after catches a
        // change in any of the values it joins.
        std::function<QString(BlingItem*)> describe;  // what the panel could change
    };
    const QList<Case> cases = {
        {"text",
         [this](int i) {
             // Item 0 gets 20 points and item 1 gets 21, so the two differ in size as well as in
             // family and colour.
             return styledText(controller->newTextField(), i ? "DejaVu Serif" : "DejaVu Sans", 20 + i,
                               i ? QColor(0, 0, 200) : QColor(200, 0, 0));
         },
         [this](BlingItem* item) {
             auto* text = static_cast<TextFieldItem*>(item);
             FontChooser* fonts = textPanel()->fontChooser();
             EXPECT_EQ(fonts->fontNameChooser()->value().family(), family(text));
             EXPECT_EQ(fonts->fontColourChooser()->value(), text->defaultTextColor());
         },
         [](BlingItem* item) {
             auto* t = static_cast<TextFieldItem*>(item);
             return t->document()->defaultFont().toString() + t->defaultTextColor().name() +
                    QString::number(item->itemOpacity());
         }},
        {"bubble",
         [this](int i) {
             auto* b = static_cast<SpeechBubbleItem*>(styledText(controller->newSpeechBubble(),
                                                                 i ? "DejaVu Serif" : "DejaVu Sans", 30,
                                                                 i ? QColor(0, 90, 0) : QColor(90, 0, 0)));
             // The fourth number is the alpha of the fill, 60 or 200. It is separate from the item
             // opacity set on the next line, and the panel has a chooser for each.
             b->setBubbleColour(i ? QColor(250, 250, 0, 60) : QColor(0, 250, 250, 200));
             b->setItemOpacity(i ? 0.5 : 0.8);
             return b;
         },
         [this](BlingItem* item) {
             auto* b = static_cast<SpeechBubbleItem*>(item);
             SpeechBubblePanel* p = bubblePanel();
             EXPECT_EQ(p->fontChooser()->fontNameChooser()->value().family(), family(b));
             EXPECT_EQ(p->fontChooser()->fontColourChooser()->value(), b->defaultTextColor());
             EXPECT_EQ(p->bubbleChooser()->bubbleColourChooser()->value(), b->bubbleColour());
             // The bubble's opacity chooser works in alpha steps from 0 to 255, while the item
             // opacity chooser below works in percent: an alpha of 200 shows as 200, an opacity of
             // 0.8 as 80.
             EXPECT_EQ(p->bubbleChooser()->bubbleOpacityChooser()->value(), b->bubbleColour().alpha());
             EXPECT_EQ(p->opacityChooser()->itemOpacityChooser()->value(), qRound(b->itemOpacity() * 100));
         },
         [](BlingItem* item) {
             auto* b = static_cast<SpeechBubbleItem*>(item);
             // HexArgb keeps the alpha in the string. The plain name() used for the text colour
             // leaves it out, and a changed fill opacity would then go unnoticed.
             return b->document()->defaultFont().toString() + b->defaultTextColor().name() +
                    b->bubbleColour().name(QColor::HexArgb) + QString::number(item->itemOpacity());
         }},
        {"cut-out",
         [this](int i) {
             auto* c = static_cast<CutoutItem*>(controller->newCutoutItem(nullptr, filledPixmap(30, 30, Qt::red)));
             c->setOverlayColour(i ? QColor(0, 0, 255) : QColor(0, 255, 0));
             // The overlay opacity is a fraction on the item and a percentage on its slider, so
             // these two values must show as 25 and 75.
             c->setOverlayOpacity(i ? 0.25f : 0.75f);
             c->setItemOpacity(i ? 0.3 : 1.0);
             return c;
         },
         [this](BlingItem* item) {
             auto* c = static_cast<CutoutItem*>(item);
             ImageItemPanel* p = imagePanel();
             EXPECT_EQ(p->overlayChooser()->overlayColour()->value(), c->overlayColour());
             EXPECT_EQ(p->overlayChooser()->overlaySlider()->value(), qRound(c->overlayOpacity() * 100));
             EXPECT_EQ(p->opacityChooser()->itemOpacityChooser()->value(), qRound(c->itemOpacity() * 100));
         },
         [](BlingItem* item) {
             auto* c = static_cast<CutoutItem*>(item);
             return c->overlayColour().name() + QString::number(c->overlayOpacity()) +
                    QString::number(item->itemOpacity());
         }},
    };
    for (const Case& c : cases) {
        // Names the kind in failure messages, since the expectations sit in functions shared by
        // the loop.
        SCOPED_TRACE(c.name);
        BlingItem* first = c.make(0);
        BlingItem* second = c.make(1);
        // Both states are recorded before the selections below, so whatever creating the items did
        // to the selection is already part of them.
        const QString firstWas = c.describe(first), secondWas = c.describe(second);
        // If the two items were alike, a panel still showing the first one's values would pass for
        // the second.
        ASSERT_NE(firstWas, secondWas);
        select(first);
        c.expectShown(first);
        select(second);
        c.expectShown(second);
        // The first item is compared again after the second was shown. Filling the choosers moves
        // their widgets, and a change signal taken for a user's edit would write one item's values
        // into the other.
        EXPECT_EQ(c.describe(first), firstWas);
        EXPECT_EQ(c.describe(second), secondWas);
    }
}

TEST_F(PanelTest, ButtonTipsNameTheirShortcuts)
{
    const struct {
        PropertyPanelWindow::Panel panel;
        const char* tip;
    } cases[] = {
        {PropertyPanelWindow::TextFieldKind, "Bring Forward (Ctrl+F)"},
        {PropertyPanelWindow::TextFieldKind, "Push Backward (Ctrl+B)"},
        {PropertyPanelWindow::TextFieldKind, "Delete item (Del)"},
        {PropertyPanelWindow::TextFieldKind, "Clone Item (Ctrl+X)"},
        {PropertyPanelWindow::SpeechBubbleKind, "Bring Forward (Ctrl+F)"},
        {PropertyPanelWindow::ImageItemKind, "Clone Item (Ctrl+X)"},
        {PropertyPanelWindow::ImageItemKind, "Edit Cutout (Ctrl+E)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tip);
        QStringList tips;
        // Tips are collected from the widget tree, so the button's place in the panel does not
        // matter.
        for (QToolButton* b : window->panel(c.panel)->findChildren<QToolButton*>()) tips.append(b->toolTip());
        EXPECT_TRUE(tips.contains(QString::fromLatin1(c.tip))) << tips.join(", ").toStdString();
    }
    // Only the cut-out panel edits cut-outs.
    EXPECT_EQ(textPanel()->findChildren<QToolButton*>().size(), 4);
    // The fifth button is the one for editing cut-outs; the text panel has the other four kinds of
    // command without it.
    EXPECT_EQ(imagePanel()->findChildren<QToolButton*>().size(), 5);

    QGridLayout grid;
    // With an empty key sequence the tip must be the bare text, with no empty brackets after it.
    ItemPanelButton<DeleteItemCommand> plain(&grid, QString(), "Delete item", QKeySequence(), 0, 0);
    EXPECT_EQ(plain.toolTip(), QStringLiteral("Delete item"));
    EXPECT_TRUE(plain.shortcut().isEmpty());
    // Locals are destroyed in reverse order, so the button goes before the grid. Taking it out
    // first leaves the grid without an entry for a widget that no longer exists.
    grid.removeWidget(&plain);
}

TEST_F(PanelTest, ButtonsRunTheirCommandsOnTheSelectedItem)
{
    BlingItem* text = controller->newTextField();
    // No select() is needed here: a new item from the controller is selected at once, and the
    // window has already switched to its panel.
    ASSERT_EQ(window->currentPanel(), window->panel(PropertyPanelWindow::TextFieldKind));
    QToolButton* clone = nullptr;
    QToolButton* remove = nullptr;
    for (QToolButton* b : textPanel()->findChildren<QToolButton*>()) {
        // The buttons are matched by text, because their tips also carry the shortcut.
        if (b->text() == QStringLiteral("Clone Item")) clone = b;
        if (b->text() == QStringLiteral("Delete item")) remove = b;
    }
    // Stops the test here if either button is missing, since both pointers are dereferenced below.
    ASSERT_TRUE(clone && remove);
    clone->click();
    ASSERT_EQ(BlingItem::allItems().size(), 2);
    // Cloning moves the selection to the copy. The delete click below therefore removes the copy
    // and leaves the original.
    BlingItem* copy = BlingItem::selectedItem();
    EXPECT_NE(copy, text);
    EXPECT_EQ(window->currentPanel()->item(), copy);
    remove->click();
    EXPECT_EQ(BlingItem::allItems(), QList<BlingItem*>{text});
    // Deleting the selected item does not select the remaining one, so the window falls back to
    // the panel for no item.
    EXPECT_EQ(window->currentPanel(), window->panel(PropertyPanelWindow::NoItem));
    // The text panel does not hold on to the deleted item.
    EXPECT_EQ(textPanel()->item(), nullptr);
}

TEST_F(PanelTest, OpacitySliderRunsFromTenToAHundredInverted)
{
    BlingItem* text = controller->newTextField();
    QSlider* slider = textPanel()->opacityChooser()->itemOpacityChooser()->widget();
    EXPECT_EQ(slider->minimum(), 10);
    EXPECT_EQ(slider->maximum(), 100);
    EXPECT_TRUE(slider->invertedAppearance());
    EXPECT_EQ(slider->value(), 100);  // an opaque item
    // A Qt slider clamps a value outside its range, so 0 becomes 10. The item then gets 10 / 100 =
    // 0.1 and can't be made fully invisible from the panel.
    slider->setValue(0);
    EXPECT_EQ(slider->value(), 10);
    EXPECT_DOUBLE_EQ(text->itemOpacity(), 0.1);
}

// What the user sets is what the panel shows when the item is selected again.
TEST_F(PanelTest, UserChangesReachTheItemAndShowAgainAsSet)
{
    BlingItem* cutoutItem = controller->newCutoutItem(nullptr, filledPixmap(30, 30, Qt::red));
    auto* cutout = static_cast<CutoutItem*>(cutoutItem);
    BlingItem* other = controller->newTextField();
    // Tries each percentage because the value makes a round trip through a fraction. For example
    // 29 becomes 0.29, and 0.29 * 100 is 28.999... in a double: cutting off the decimals would
    // show 28, rounding shows 29.
    for (int value = 10; value <= 100; ++value) {
        select(cutout);
        imagePanel()->opacityChooser()->itemOpacityChooser()->widget()->setValue(value);
        imagePanel()->overlayChooser()->overlaySlider()->widget()->setValue(value);
        // Leaving the cut-out and coming back makes the panel fill its choosers from the item
        // again, so the checks below do not just read back what the slider was given.
        select(other);
        select(cutout);
        ASSERT_EQ(imagePanel()->opacityChooser()->itemOpacityChooser()->value(), value);
        ASSERT_EQ(imagePanel()->overlayChooser()->overlaySlider()->value(), value);
    }
    // The loop ended at 100 percent, which must reach the item as the fraction 1.
    EXPECT_FLOAT_EQ(cutout->overlayOpacity(), 1.0f);
}

TEST_F(PanelTest, BubbleOpacityZeroClearsOnlyTheFill)
{
    auto* bubble = static_cast<SpeechBubbleItem*>(controller->newSpeechBubble());
    // A QColor made from three components has alpha 255, so the fill starts opaque and the 0 set
    // below is a real change.
    bubble->setBubbleColour(QColor(10, 200, 30));
    // Selecting again after the colour was set on the item lets the panel pick that colour up.
    select(bubble);
    BubbleChooser* chooser = bubblePanel()->bubbleChooser();
    EXPECT_EQ(chooser->bubbleOpacityChooser()->widget()->maximum(), 255);
    EXPECT_TRUE(chooser->bubbleOpacityChooser()->widget()->invertedAppearance());
    chooser->bubbleOpacityChooser()->widget()->setValue(0);
    // The red, green and blue parts survive at alpha 0, so raising the slider again can bring the
    // same colour back.
    EXPECT_EQ(bubble->bubbleColour(), QColor(10, 200, 30, 0));
    // The fill's alpha must not leak into the opacity of the whole item or of its text.
    EXPECT_DOUBLE_EQ(bubble->itemOpacity(), 1.0);
    EXPECT_EQ(bubble->defaultTextColor().alpha(), 255);
}

TEST_F(PanelTest, ColourButtonsAskThroughThePromptAndCancellingChangesNothing)
{
    // The prompt is not handed to the button, so it has to exist before the first click; its log
    // shows below that the button's question arrived there.
    ScriptedPrompt prompt;
    TextFieldItem* text = styledText(controller->newTextField(), "DejaVu Sans", 40, QColor(1, 2, 3));
    select(text);
    ColourButton* button = textPanel()->fontChooser()->fontColourChooser()->widget();
    // An invalid QColor stands for a cancelled question. The answer is set before the click
    // because click() returns only after the button has handled it.
    prompt.answerColour(QColor());
    button->click();
    EXPECT_EQ(text->defaultTextColor(), QColor(1, 2, 3));
    EXPECT_EQ(button->colour(), QColor(1, 2, 3));
    prompt.answerColour(QColor(0, 160, 0));
    button->click();
    EXPECT_EQ(text->defaultTextColor(), QColor(0, 160, 0));
    EXPECT_EQ(button->colour(), QColor(0, 160, 0));
    // The cancelled question counts as asked, so there are two entries, and the index below is
    // valid.
    ASSERT_EQ(prompt.asked().size(), 2);
    EXPECT_EQ(prompt.asked()[0].kind, ScriptedPrompt::Asked::Colour);
    // The question names the button as its parent widget.
    EXPECT_EQ(prompt.asked()[0].parent, button);
    EXPECT_EQ(prompt.unexpected(), 0);
    // The font is untouched by a colour change: family and 40 points.
    EXPECT_EQ(family(text), QStringLiteral("DejaVu Sans"));
    // pointSizeF() would be -1 for a font sized in pixels, so this also shows that the size is
    // still held in points.
    EXPECT_DOUBLE_EQ(text->document()->defaultFont().pointSizeF(), 40.0);
}

TEST_F(PanelTest, ANewFamilyKeepsTheTextsSize)
{
    TextFieldItem* text = styledText(controller->newTextField(), "DejaVu Sans", 40, QColor(1, 2, 3));
    select(text);
    // A QFont made from a family name alone carries a default size. The panel must take just the
    // family from it, or the text would lose its 40 points.
    textPanel()->fontChooser()->fontNameChooser()->widget()->setCurrentFont(QFont(QStringLiteral("DejaVu Serif")));
    EXPECT_EQ(family(text), QStringLiteral("DejaVu Serif"));
    EXPECT_DOUBLE_EQ(text->document()->defaultFont().pointSizeF(), 40.0);
    EXPECT_EQ(text->defaultTextColor(), QColor(1, 2, 3));
}

TEST(TruncatedFontComboBox, ANarrowFieldCutsNamesAWideOneDoesNot)
{
    TruncatedFontComboBox combo;
    // Qt holds back resize events for a hidden widget until it is shown, so the combo has to be
    // visible for the resizes below to take effect at once.
    combo.show();
    combo.setCurrentFont(QFont(QStringLiteral("DejaVu Sans Mono")));
    const QString name = combo.chosenFont().family();
    // The family must be installed on the machine; otherwise the cuts below would be measured on
    // another name.
    ASSERT_EQ(name, QStringLiteral("DejaVu Sans Mono"));
    const struct {
        int width;
        bool cut;
    } cases[] = {{90, true}, {2000, false}, {90, true}};
    // The narrow width comes twice so that the limit is seen to be lifted by the wide field and
    // then set again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        combo.resize(c.width, combo.sizeHint().height());
        QLineEdit* field = combo.lineEdit();
        if (c.cut) {
            EXPECT_LT(field->maxLength(), name.size());
            EXPECT_EQ(field->text(), name.left(field->maxLength()));
        } else {
            // 32767 is the default maximum length of a QLineEdit, and here it means that nothing
            // is cut.
            EXPECT_EQ(field->maxLength(), 32767);
            EXPECT_EQ(field->text(), name);
        }
        // The chosen font is the whole family, whatever the field shows.
        EXPECT_EQ(combo.chosenFont().family(), name);
    }
}

// "DejaVu Sans Mono" cut short can read "DejaVu Sans", another family: the
// cut name is never taken for the user's choice.
TEST(TruncatedFontComboBox, ACutNameNeverChoosesAnotherFamily)
{
    TruncatedFontComboBox combo;
    combo.show();
    QList<QString> reported;
    // The connection ends with this object. It is declared after the list and so destroyed before
    // it, while the combo, declared first, goes last: a signal from the dying combo finds no
    // listener and can't touch a destroyed list.
    QObject listening;
    QObject::connect(&combo, &QComboBox::currentIndexChanged, &listening,
                     [&](int i) { reported.append(combo.itemText(i)); });
    const QString mono = QStringLiteral("DejaVu Sans Mono");
    // Ten pixels is too narrow for the name with ordinary fonts, and the assertion on the length
    // below confirms the cut.
    combo.resize(10, combo.sizeHint().height());
    combo.setCurrentIndex(combo.findText(mono));
    QLineEdit* field = combo.lineEdit();
    ASSERT_LT(field->maxLength(), mono.size());
    ASSERT_EQ(combo.chosenFont().family(), mono);
    ASSERT_FALSE(reported.isEmpty());
    EXPECT_EQ(reported.last(), mono);
    // Emptied so that a later entry can come only from the commits below.
    reported.clear();

    const struct {
        // The two ways in which an editable combo box takes the text in its field as final.
        const char* name;
        std::function<void()> commit;
    } commits[] = {
        {"focus out",
         [&] {
             // Sent straight to the field, so the test does not depend on the window system moving
             // the focus.
             QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
             QCoreApplication::sendEvent(field, &out);
         }},
        {"return", [&] { QTest::keyClick(field, Qt::Key_Return); }},
    };
    // An editable QComboBox can add a committed text to its list, so the count would reveal a cut
    // name that slipped in as a new entry.
    const int entries = combo.count();
    for (const auto& c : commits) {
        SCOPED_TRACE(c.name);
        c.commit();
        // Lets anything the commit queued run before the state is checked.
        QCoreApplication::processEvents();
        EXPECT_EQ(combo.count(), entries);
        EXPECT_EQ(combo.chosenFont().family(), mono);
        EXPECT_EQ(field->text(), mono.left(field->maxLength()));
        EXPECT_TRUE(reported.isEmpty());
    }
    // A name the user types is taken.
    field->clear();
    QTest::keyClicks(field, QStringLiteral("DejaVu Serif").left(field->maxLength()));
    if (field->text() == QStringLiteral("DejaVu Serif")) {
        QTest::keyClick(field, Qt::Key_Return);
        EXPECT_EQ(combo.chosenFont().family(), QStringLiteral("DejaVu Serif"));
    }
}

TEST(TruncatedFontComboBox, TheShortestFittingPrefixWins)
{
    // shownLength() takes the names, a width in pixels and the metrics, so it can be tested
    // without a widget. Its result is a number of characters for use as the field's maximum
    // length.
    const QFont font(QStringLiteral("DejaVu Sans"));
    const QFontMetrics metrics(font);
    // A field that fits about four average characters.
    const int width = 4 * metrics.averageCharWidth();
    const QString wide(20, QLatin1Char('W'));
    const QString narrow(40, QLatin1Char('i'));
    // These two conditions depend on the installed font, and the expected numbers rest on them:
    // four wide letters fill the width, while five narrow ones still do not.
    ASSERT_GE(metrics.horizontalAdvance(wide.left(4)), width);
    ASSERT_LT(metrics.horizontalAdvance(narrow.left(5)), width);

    // Wide letters fill the field from the estimate of four characters on.
    EXPECT_EQ(TruncatedFontComboBox::shownLength({wide}, width, metrics), 4);
    // Narrow ones take more: the first prefix as wide as the field.
    const int n = TruncatedFontComboBox::shownLength({narrow}, width, metrics);
    EXPECT_GE(metrics.horizontalAdvance(narrow.left(n)), width);
    // One letter fewer falls short of the width, which proves that n is the first prefix to fill
    // it and not just some longer one.
    EXPECT_LT(metrics.horizontalAdvance(narrow.left(n - 1)), width);
    // The list's limit is the smallest of them; short names limit nothing.
    EXPECT_EQ(TruncatedFontComboBox::shownLength({narrow, wide, QStringLiteral("Sans")}, width, metrics), 4);
    // A name that fits whole needs no cut, so the result is the field's default limit.
    EXPECT_EQ(TruncatedFontComboBox::shownLength({QStringLiteral("Sans")}, width, metrics), 32767);
    // Neither name comes near 100000 pixels, so even the twenty wide letters set no limit.
    EXPECT_EQ(TruncatedFontComboBox::shownLength({wide, narrow}, 100000, metrics), 32767);
}

}  // namespace
