// Text fields and speech bubbles: scale, the click/drag/edit states, which
// keys go to a text being edited and which to the program, the text setters
// with the handles following, and the bubble's tail and fill.

#include "ItemsTestSupport.h"
#include "commands/ItemCommands.h"
#include "items/ItemHandle.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

// Exercises text fields and speech bubbles in a live view, with mouse and key events sent to the
// viewport so that they take the real path from view to scene to item. One group follows a text
// through selecting, editing and dragging, and checks which keys it keeps from the program's
// shortcuts. Another calls the setters and expects the handles to move along, with a subclass
// noting which setters the item's own behaviour passes through. The bubble tests add the tail,
// whose tip is a handle placed in scene coordinates. Tests that need keyboard focus lend the
// fixture's view to a window and take it back.
class TextTest : public CompositionViewFixture {
protected:
    void click(const QPointF& scenePoint)
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, toView(scenePoint));
    }
    // A point inside the text (not on the bubble's margin).
    static QPointF textPoint(QGraphicsTextItem* item) { return item->mapToScene(item->boundingRect().center()); }
};

TEST_F(TextTest, ScaleFollowsTheCanvasWidth)
{
    // The scale is the canvas width divided by 800: 400 / 800 = 0.5 and 1600 / 800 = 2. Font size
    // and text width stay at 32 and 160 in the item's own units, so on the narrow canvas the text
    // covers 160 * 0.5 = 80 scene units.
    const struct {
        int width;
        double scale;
    } cases[] = {{400, 0.5}, {800, 1.0}, {1600, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        // Set before the item is made, because the scale under test is the one a new item starts
        // with.
        BlingObject::instance()->setCanvasRect(QRect(0, 0, c.width, 300));
        auto* item = new TextFieldItem(scene());
        EXPECT_DOUBLE_EQ(item->transform().m11(), c.scale);
        EXPECT_EQ(item->toPlainText(), QStringLiteral("Write text here"));
        EXPECT_EQ(item->document()->defaultFont().pointSize(), 32);
        EXPECT_DOUBLE_EQ(item->textWidth(), 160.0);
        // Removed before the next round changes the canvas, so that no older item is there to be
        // rescaled.
        delete item;
    }
}

TEST_F(TextTest, FirstClickSelectsSecondEditsDragDoesNot)
{
    auto* item = new TextFieldItem(scene());
    // Clears whatever selection the new item came with, so that the click below really is the
    // first one.
    scene()->clearSelection();
    view->show();
    click(textPoint(item));
    EXPECT_TRUE(item->isSelected());
    EXPECT_FALSE(item->isEditing());
    // The same point as before: what differs is that the field is already selected when the press
    // arrives.
    click(textPoint(item));
    EXPECT_TRUE(item->isEditing());
    // Deselecting ends editing; a drag of the selected field does not start it.
    scene()->clearSelection();
    // Clearing the selection is enough to end editing; the test makes no separate call for it.
    EXPECT_FALSE(item->isEditing());
    click(textPoint(item));
    ASSERT_TRUE(item->isSelected());
    const QPoint a = toView(textPoint(item));
    const QPoint b = a + QPoint(40, 20);
    const QPointF before = item->pos();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, a);
    // Built by hand so that the move reports the left button as held. QGraphicsItem moves an item
    // only while that button is among the event's buttons.
    QMouseEvent move(QEvent::MouseMove, QPointF(b), view->viewport()->mapToGlobal(QPointF(b)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, b);
    EXPECT_NE(item->pos(), before);
    // The press landed on a selected field, as a second click would, but the movement before the
    // release makes it a drag.
    EXPECT_FALSE(item->isEditing());
}

TEST_F(TextTest, WidthNeverGoesBelowZero)
{
    auto* item = new TextFieldItem(scene());
    // The x of the point in the item's own coordinates becomes the width, so -100 is clamped to 0
    // and 90 gives 90. Mapping to the scene first makes the numbers independent of the item's
    // scale and position.
    item->dragWidth(item->mapToScene(QPointF(-100, 0)), Qt::NoModifier);
    // The exact 0 matters, because a negative width means no wrapping to a Qt text document.
    EXPECT_EQ(item->textWidth(), 0.0);
    item->dragWidth(item->mapToScene(QPointF(90, 0)), Qt::NoModifier);
    // Compared with a tolerance since the point went through the item's transform and back.
    EXPECT_NEAR(item->textWidth(), 90.0, 1e-9);
    EXPECT_TRUE(item->isSelected());
}

TEST_F(TextTest, TypingGoesToTheFieldNotToShortcuts)
{
    QMainWindow window;
    // The window takes the view as its central widget and would delete it along with itself,
    // although the fixture owns it. The view is therefore taken back at the end.
    view->setParent(&window);
    window.setCentralWidget(view.get());
    int triggered = 0;
    QAction action(QStringLiteral("Save"), &window);
    // A shortcut on the plain letter that starts the word typed below, so a key that went to the
    // program would both trigger the action and be missing from the text.
    action.setShortcut(QKeySequence(Qt::Key_S));
    window.addAction(&action);
    QObject::connect(&action, &QAction::triggered, &action, [&] { ++triggered; });
    window.show();
    window.activateWindow();
    // Qt runs window shortcuts and gives keyboard focus only in an active window, so the rest
    // makes no sense before this.
    ASSERT_TRUE(waitForActive(&window));
    view->setFocus();
    auto* item = static_cast<TextFieldItem*>(controller->newTextField());
    ASSERT_TRUE(item->isEditing());
    QTest::keyClicks(view->viewport(), QStringLiteral("sun"));
    // The new field starts with its placeholder words selected, so the first letter typed replaces
    // them.
    EXPECT_EQ(item->toPlainText(), QStringLiteral("sun"));
    EXPECT_EQ(triggered, 0);
    // Not editing: the shortcut works again.
    scene()->clearSelection();
    QTest::keyClick(view->viewport(), Qt::Key_S);
    EXPECT_EQ(triggered, 1);
    // The view stays the fixture's.
    window.takeCentralWidget();
    view->setParent(nullptr);
}

TEST_F(TextTest, TheProgramsCommandKeysWorkWhileEditingButNotTheEditorsOwn)
{
    QMainWindow window;
    view->setParent(&window);
    window.setCentralWidget(view.get());
    // Keys that are the program's alone must reach it during editing. Keys that mean something to
    // a text editor must stay with the text even though an action in the window claims them too.
    const struct {
        QKeySequence key;
        bool triggers;
    } cases[] = {
        {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), true},  // a new text
        {QKeySequence(Qt::CTRL | Qt::Key_S), true},
        {QKeySequence(Qt::ALT | Qt::Key_F), true},
        {QKeySequence(Qt::Key_F1), true},
        {QKeySequence(Qt::Key_Delete), false},  // deletes a character, not the item
        {QKeySequence(QKeySequence::Undo), false},
        {QKeySequence(QKeySequence::Redo), false},
        {QKeySequence(Qt::CTRL | Qt::Key_Y), false},  // the program's redo key
        {QKeySequence(QKeySequence::SelectAll), false},
        {QKeySequence(QKeySequence::Copy), false},
        {QKeySequence(QKeySequence::Cut), false},
        {QKeySequence(QKeySequence::Paste), false},
    };
    // A QAction can be neither copied nor moved, hence the pointers. Declared after the window,
    // the actions are destroyed before it.
    std::vector<std::unique_ptr<QAction>> actions;
    std::vector<int> triggered(std::size(cases), 0);
    // Ends the connections when it is destroyed, which happens before the counters go, since it is
    // declared after them.
    QObject counting;
    for (size_t i = 0; i < std::size(cases); ++i) {
        actions.push_back(std::make_unique<QAction>(cases[i].key.toString(), &window));
        actions.back()->setShortcut(cases[i].key);
        window.addAction(actions.back().get());
        // The index is captured by value because the lambda runs long after the loop has moved on;
        // the counters are captured by reference so that the test sees them change.
        QObject::connect(actions.back().get(), &QAction::triggered, &counting, [&triggered, i] { ++triggered[i]; });
    }
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitForActive(&window));
    view->setFocus();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].key.toString().toStdString());
        // A fresh field for each key, because cutting, deleting or undoing leaves the text in
        // another state than the next case needs.
        auto* item = static_cast<TextFieldItem*>(controller->newTextField());
        ASSERT_TRUE(item->isEditing());
        QTest::keyClicks(view->viewport(), QStringLiteral("sun"));
        ASSERT_EQ(item->toPlainText(), QStringLiteral("sun"));
        // Each sequence in the table is a single key combination, so its first element is the
        // whole shortcut.
        const QKeyCombination key = cases[i].key[0];
        QTest::keyClick(view->viewport(), key.key(), key.keyboardModifiers());
        // The count must be exactly 1 for the program's keys, so an action fired twice would fail
        // as well.
        EXPECT_EQ(triggered[i], cases[i].triggers ? 1 : 0);
        // Still editing: the key went to the text or to the program, never nowhere.
        EXPECT_TRUE(item->isEditing());
        // A silent action does not prove that the key did anything. For undo and select all the
        // effect on the text is checked too.
        if (cases[i].key == QKeySequence(QKeySequence::Undo)) {
            EXPECT_NE(item->toPlainText(), QStringLiteral("sun"));
        }
        if (cases[i].key == QKeySequence(QKeySequence::SelectAll)) {
            EXPECT_EQ(item->textCursor().selectedText(), QStringLiteral("sun"));
        }
        // Ends the editing of this field before the next one is made.
        scene()->clearSelection();
    }
    // Undo and both redo keys work on the text.
    auto* item = static_cast<TextFieldItem*>(controller->newTextField());
    QTest::keyClicks(view->viewport(), QStringLiteral("sun"));
    // Each round undoes the typing and redoes it, so it ends with the text it began with and the
    // second redo key starts from the same state as the first.
    for (const QKeySequence& redo : {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(QKeySequence::Redo)}) {
        SCOPED_TRACE(redo.toString().toStdString());
        QTest::keySequence(view->viewport(), QKeySequence::Undo);
        // Without this check a redo that does nothing would pass, as the text would still read as
        // typed.
        ASSERT_NE(item->toPlainText(), QStringLiteral("sun"));
        QTest::keySequence(view->viewport(), redo);
        EXPECT_EQ(item->toPlainText(), QStringLiteral("sun"));
    }
    window.takeCentralWidget();
    view->setParent(nullptr);
}

TEST_F(TextTest, EveryNewTextTakesTheKeyboardWithItsWordsSelected)
{
    QMainWindow window;
    // Declared after the window and so destroyed before it. The view must have left this widget by
    // then, or it would be deleted as its child.
    QWidget central;
    auto* layout = new QVBoxLayout(&central);
    auto* other = new QLineEdit(&central);
    layout->addWidget(other);
    view->setParent(&central);
    layout->addWidget(view.get());
    window.setCentralWidget(&central);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(waitForActive(&window));
    const std::function<BlingItem*()> makers[] = {[&] { return controller->newTextField(); },
                                                  [&] { return controller->newSpeechBubble(); }};
    for (const auto& make : makers) {
        // Another widget has the keyboard when the item is added.
        other->setFocus();
        // Makes sure that the line edit really holds the focus; otherwise the new item would have
        // nothing to take it from.
        ASSERT_TRUE(other->hasFocus());
        // Both makers return the common base. The one cast serves both, as a speech bubble is a
        // text field as well.
        auto* item = dynamic_cast<TextFieldItem*>(make());
        ASSERT_NE(item, nullptr);
        SCOPED_TRACE(item->metaObject()->className());
        EXPECT_EQ(item->textCursor().selectedText(), QStringLiteral("Write text here"));
        // The keys go to whichever widget has the focus at this moment, not to a widget the test
        // picks. Had the focus stayed behind, the letters would land in the line edit and the last
        // check would fail.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Hi"));
        EXPECT_EQ(item->toPlainText(), QStringLiteral("Hi"));
        EXPECT_TRUE(other->text().isEmpty());
    }
    view->setParent(nullptr);
    window.takeCentralWidget();
}

TEST_F(TextTest, EachSetterChangesTheTextAndTheHandlesFollow)
{
    // At a width of 800 the scale is 1, so font sizes and widths in the cases carry over to the
    // scene unscaled.
    BlingObject::instance()->setCanvasRect(QRect(0, 0, 800, 600));
    // Clears the selection before the picture is taken, which also ends editing and drops the
    // highlight of selected words. Those would otherwise mix into the colours being counted.
    auto rendered = [&](TextFieldItem* item) {
        scene()->clearSelection();
        return view->grab(view->mapFromScene(item->sceneBoundingRect()).boundingRect()).toImage();
    };
    auto count = [](const QImage& image, QRgb colour) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += nearColour(image.pixel(x, y), colour, 40) ? 1 : 0;
        return n;
    };
    // Each row changes a new item through one setter and then checks it against the item's
    // rectangle from before the change, for the setters that affect its size.
    const struct {
        const char* name;
        std::function<void(BlingTextItem*)> apply;
        std::function<void(TextFieldItem*, const QRectF& before)> check;
    } cases[] = {
        {"setDefaultTextColor", [](BlingTextItem* t) { t->setDefaultTextColor(QColor(220, 0, 0)); },
         [&](TextFieldItem* t, const QRectF&) {
             const QImage shot = rendered(t);
             EXPECT_GT(count(shot, qRgb(220, 0, 0)), 50);
             // Text is black by default, so a black pixel left over would mean that part of it
             // kept the old colour.
             EXPECT_EQ(count(shot, qRgb(0, 0, 0)), 0);
         }},
        {"setFont", [](BlingTextItem* t) { t->setFont(QFont(QStringLiteral("DejaVu Sans"), 64)); },
         [](TextFieldItem* t, const QRectF& before) {
             // Twice the default of 32 points, so the rectangle has to grow in height; the 12
             // points of the next case make it shrink.
             EXPECT_EQ(t->font().pointSize(), 64);
             EXPECT_GT(t->itemRect().height(), before.height());
         }},
        {"setDefaultFont", [](BlingTextItem* t) { t->setDefaultFont(QFont(QStringLiteral("DejaVu Sans"), 12)); },
         [](TextFieldItem* t, const QRectF& before) {
             EXPECT_EQ(t->document()->defaultFont().pointSize(), 12);
             EXPECT_LT(t->itemRect().height(), before.height());
         }},
        {"setHtml", [](BlingTextItem* t) { t->setHtml(QStringLiteral("<b>Bold</b> words<br>on<br>lines")); },
         [](TextFieldItem* t, const QRectF& before) {
             EXPECT_EQ(t->toPlainText(), QStringLiteral("Bold words\non\nlines"));
             QTextCursor cursor(t->document());
             // charFormat() describes the character before the cursor, so position 1 reads the
             // format of the first letter, inside the bold tag.
             cursor.setPosition(1);
             EXPECT_EQ(cursor.charFormat().fontWeight(), QFont::Bold);
             EXPECT_GT(t->itemRect().height(), before.height());
         }},
        {"setOpenExternalLinks", [](BlingTextItem* t) { t->setOpenExternalLinks(true); },
         [](TextFieldItem* t, const QRectF&) { EXPECT_TRUE(t->openExternalLinks()); }},
        {"setPlainText", [](BlingTextItem* t) { t->setPlainText(QStringLiteral("<b>a tag stays text</b>")); },
         [](TextFieldItem* t, const QRectF&) {
             EXPECT_EQ(t->toPlainText(), QStringLiteral("<b>a tag stays text</b>"));
         }},
        {"setTextCursor",
         [](BlingTextItem* t) {
             QTextCursor cursor(t->document());
             // In "Write text here" the second word starts after six characters and ends at the
             // tenth. The first call places the anchor, the second drags the position and leaves
             // the word selected.
             cursor.setPosition(6);
             cursor.setPosition(10, QTextCursor::KeepAnchor);
             t->setTextCursor(cursor);
         },
         [](TextFieldItem* t, const QRectF&) { EXPECT_EQ(t->textCursor().selectedText(), QStringLiteral("text")); }},
        {"setTextInteractionFlags", [](BlingTextItem* t) { t->setTextInteractionFlags(Qt::TextEditorInteraction); },
         [](TextFieldItem* t, const QRectF&) { EXPECT_TRUE(t->isEditing()); }},
        {"setTextWidth", [](BlingTextItem* t) { t->setTextWidth(40); },
         [](TextFieldItem* t, const QRectF& before) {
             // Wrapped: narrower and taller.
             EXPECT_LT(t->itemRect().width(), before.width());
             // The default width is 160, so at 40 the placeholder no longer fits on its line and
             // wraps.
             EXPECT_GT(t->itemRect().height(), before.height());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new item of each kind for every setter, so no change carries over from one case to
        // another.
        for (bool bubble : {false, true}) {
            SCOPED_TRACE(bubble ? "speech bubble" : "text field");
            TextFieldItem* item = bubble ? new SpeechBubbleItem(scene()) : new TextFieldItem(scene());
            // Must be read before apply(), since several checks compare the new size with it.
            const QRectF before = item->itemRect();
            // Through the base, as the commands and panels reach any kind of text.
            c.apply(static_cast<BlingTextItem*>(item));
            c.check(item, before);
            for (ItemHandle* handle : item->handles()) {
                if (dynamic_cast<ArrowTipItemHandle*>(handle)) continue;  // stays where it was put
                SCOPED_TRACE(handle->metaObject()->className());
                // The handles are placed in scene coordinates, so the anchor goes through the
                // item's transform before the position is added. With an identity transform, an
                // item at (100, 50) and an anchor at (160, 40) put the handle at (260, 90).
                EXPECT_EQ(handle->pos(), item->pos() + item->transform().map(handle->anchorPoint()));
            }
            delete item;
        }
    }
}

// A kind of text that notes which of the text setters the item's own
// behaviour reaches.
class NotingTextField : public TextFieldItem {
public:
    using TextFieldItem::TextFieldItem;
    // Filled in the order in which the setters are entered: an override notes its name before it
    // passes the call on.
    QStringList calls;
    // The override is reached when the item's own code calls the setter on itself, because the
    // setter is virtual. A call that named a base version directly would leave no note.
    void setDefaultTextColor(const QColor& c) override
    {
        calls << "setDefaultTextColor";
        TextFieldItem::setDefaultTextColor(c);
    }
    void setDefaultFont(const QFont& f) override
    {
        calls << "setDefaultFont";
        TextFieldItem::setDefaultFont(f);
    }
    void setTextCursor(const QTextCursor& c) override
    {
        calls << "setTextCursor";
        TextFieldItem::setTextCursor(c);
    }
    void setTextInteractionFlags(Qt::TextInteractionFlags f) override
    {
        calls << "setTextInteractionFlags";
        TextFieldItem::setTextInteractionFlags(f);
    }
    void setTextWidth(qreal w) override
    {
        calls << "setTextWidth";
        TextFieldItem::setTextWidth(w);
    }
    // Hands over the notes and empties the list in one step, so each expectation sees just the
    // calls made since the previous take().
    QStringList take() { return std::exchange(calls, {}); }
};

TEST_F(TextTest, EditingWidthAndPropertyChangesGoThroughTheTextSetters)
{
    auto* item = new NotingTextField(scene());
    scene()->clearSelection();
    item->setSelected(true);
    // Drops what creating and selecting the item noted, so the next list belongs to startEditing()
    // alone.
    item->take();
    item->startEditing();
    // The order counts as well: the item is made editable first, and then its words are selected.
    EXPECT_EQ(item->take(), QStringList({"setTextInteractionFlags", "setTextCursor"}));
    item->dragWidth(item->mapToScene(QPointF(90, 0)), Qt::NoModifier);
    EXPECT_EQ(item->take(), QStringList({"setTextWidth"}));
    // The command is given no item and works on the selected one, so the field must still be
    // selected at this point.
    ChangeTextPropertyCommand command;
    command.font = QFont(QStringLiteral("DejaVu Serif"));
    command.colour = QColor(0, 0, 200);
    command.execute();
    EXPECT_EQ(item->take(), QStringList({"setDefaultFont", "setDefaultTextColor"}));
    // Deselecting ends the editing and drops the text selection.
    scene()->clearSelection();
    // The same two setters as at the start of editing, now used to switch it off and to clear the
    // selected words.
    EXPECT_EQ(item->take(), QStringList({"setTextInteractionFlags", "setTextCursor"}));
    // The second click, on the selected field, starts editing.
    click(textPoint(item));
    ASSERT_TRUE(item->isSelected());
    // The selecting click may have left notes of its own, which must not count for the second
    // click.
    item->take();
    click(textPoint(item));
    EXPECT_TRUE(item->isEditing());
    // Checks for this one name and not for an exact list, because handling a mouse press in a text
    // can involve other setters too.
    EXPECT_TRUE(item->take().contains("setTextInteractionFlags"));
}

TEST_F(TextTest, CloneCopiesTextAndFormatAndIsNotEditing)
{
    auto* item = static_cast<TextFieldItem*>(controller->newTextField());
    item->setPlainText(QStringLiteral("copy me"));
    item->setDefaultTextColor(QColor(10, 20, 30));
    item->setTextWidth(120);
    // Turns the item, so that its transform is more than the plain scale a new item would have
    // anyway.
    item->dragRotate(item->mapToScene(QPointF(0, 400)), Qt::NoModifier);
    auto* copy = dynamic_cast<TextFieldItem*>(item->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toPlainText(), QStringLiteral("copy me"));
    EXPECT_EQ(copy->defaultTextColor(), QColor(10, 20, 30));
    EXPECT_EQ(copy->textWidth(), 120.0);
    EXPECT_TRUE(qFuzzyCompare(copy->transform(), item->transform()));
    EXPECT_EQ(copy->pos(), item->pos() + BlingItem::cascadeOffset());
    // The original began editing when the controller made it, so this shows that the state is not
    // copied along with the text.
    EXPECT_FALSE(copy->isEditing());
    // The copy overlaps its original, being only shifted by the cascade offset, so it has to lie
    // above it to be seen and clicked.
    EXPECT_GT(copy->zValue(), item->zValue());
}

// Adds a maker for bubbles placed straight into the scene, without the controller. The scene owns
// them, so the tests do not delete them.
class BubbleTest : public TextTest {
protected:
    SpeechBubbleItem* bubble()
    {
        auto* b = new SpeechBubbleItem(scene());
        return b;
    }
};

TEST_F(BubbleTest, DefaultTipIsOneHeightBelowTheRightEdge)
{
    auto* b = bubble();
    const QRectF r = b->itemRect();
    // The rectangle's bottom is y + height, so y + 2 * height lies one height lower. For a
    // rectangle at (-7, -7) of 174 by 60 the bottom is 53 and the tip (167, 113). The tip is kept
    // in scene coordinates, hence the mapping.
    EXPECT_EQ(b->tipHandle()->tip(), b->mapToScene(QPointF(r.x() + r.width(), r.y() + 2 * r.height())));
    EXPECT_DOUBLE_EQ(b->zValue(), 8.0);
    // The call names the Qt class to get the bare text's rectangle; the bubble's own is 7 larger
    // on each side, that is 14 wider and higher.
    EXPECT_EQ(r, b->QGraphicsTextItem::boundingRect().adjusted(-7, -7, 7, 7));
}

TEST_F(BubbleTest, ClickOnTheTailSelects)
{
    auto* b = bubble();
    scene()->clearSelection();
    view->show();
    // Between the body's bottom edge and the tip, on the tail.
    const QRectF r = b->itemRect();
    const QPointF tip = b->mapFromScene(b->tipHandle()->tip());
    // From the centre the default tip lies half a width to the right and 1.5 heights down. Eight
    // tenths of that is 0.4 widths and 1.2 heights, which is past the bottom edge at 0.5 heights
    // but short of the tip.
    const QPointF onTail = r.center() + 0.8 * (tip - r.center());
    // The point must miss the body, or the click would select the bubble without the tail having
    // any part in it.
    ASSERT_FALSE(r.contains(onTail));
    ASSERT_TRUE(b->shape().contains(onTail));
    click(b->mapToScene(onTail));
    EXPECT_TRUE(b->isSelected());
}

TEST_F(BubbleTest, TipStraightAboveGivesAHorizontalBase)
{
    auto* b = bubble();
    const QRectF r = b->itemRect();
    b->tipHandle()->setTip(b->mapToScene(QPointF(r.center().x(), r.top() - 100)));
    const QPainterPath path = b->bubblePath();
    // The base points sit on the centre's row, 0.25 of the shorter side either side.
    const double half = 0.25 * std::min(r.width(), r.height());
    EXPECT_TRUE(path.contains(r.center() + QPointF(half - 0.5, 0)));
    EXPECT_TRUE(path.contains(QPointF(r.center().x(), r.top() - 50)));
    // The tail narrows towards its tip. With a height of 60 the tip is 130 above the centre, and
    // 50 below the tip the tail reaches 15 * 50 / 130, about 5.8, to either side, so a point 15
    // away lies outside.
    EXPECT_FALSE(path.contains(QPointF(r.center().x() + half, r.top() - 50)));
}

TEST_F(BubbleTest, TipOnTheCentreDrawsNoTail)
{
    auto* b = bubble();
    const QRectF r = b->itemRect();
    // The line from centre to tip now has length zero. Dividing by that length to get a direction
    // would give NaN coordinates, so the path has to leave the tail out.
    b->tipHandle()->setTip(b->mapToScene(r.center()));
    const QPainterPath path = b->bubblePath();
    const QRectF bounds = path.boundingRect();
    EXPECT_FALSE(std::isnan(bounds.x()) || std::isnan(bounds.width()));
    // Without a tail the path covers exactly the body.
    EXPECT_EQ(bounds, r);
}

TEST_F(BubbleTest, TranslucentFillShowsTheBackdropWhileTheTextStaysOpaque)
{
    controller->backdropController()->setBackgroundColor(QColor(0, 0, 255));
    auto* b = bubble();
    b->setPlainText(QStringLiteral("MMMMMMMM"));
    b->setBubbleColour(QColor(255, 255, 255, 128));
    scene()->clearSelection();
    view->show();
    const QImage shot = view->grab().toImage();
    const QRectF r = b->itemRect();
    // Inside the margin: half white over blue.
    const QRgb fill = shot.pixel(toView(b->mapToScene(r.topLeft() + QPointF(3.5, r.height() / 2))));
    EXPECT_NEAR(qRed(fill), 128, 12);
    EXPECT_NEAR(qBlue(fill), 255, 12);
    // Somewhere in the text there is an opaque black pixel.
    const QRect textRect = view->mapFromScene(b->mapToScene(b->QGraphicsTextItem::boundingRect())).boundingRect();
    // One fully black pixel is enough. Had the fill's alpha been applied to the letters too, the
    // blue and white behind them would lighten every one.
    bool black = false;
    for (int y = textRect.top(); y <= textRect.bottom() && !black; ++y)
        for (int x = textRect.left(); x <= textRect.right() && !black; ++x)
            black = nearColour(shot.pixel(x, y), qRgb(0, 0, 0), 10);
    EXPECT_TRUE(black);
}

TEST_F(BubbleTest, CanvasDoublingMapsBubbleAndTip)
{
    auto* b = bubble();
    b->setPos(100, 50);
    // Set after setPos(), so the tip's place in the scene is known whatever moving the bubble did
    // to it.
    b->tipHandle()->setTip(QPointF(150, 200));
    // The canvas doubles in both directions, so (100, 50) becomes (200, 100) and the tip (150,
    // 200) becomes (300, 400). The tip is scaled as a scene point of its own, not as an offset
    // from the bubble.
    BlingObject::instance()->setCanvasRect(QRect(0, 0, 800, 600));
    EXPECT_EQ(b->pos(), QPointF(200, 100));
    EXPECT_EQ(b->tipHandle()->tip(), QPointF(300, 400));
    EXPECT_EQ(b->tipHandle()->pos(), QPointF(300, 400));
}

}  // namespace
