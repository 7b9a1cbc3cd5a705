// The property panels' item commands: each acts on the first selected item
// when it is of the kind the command needs, and on nothing else.

#include "ItemsTestSupport.h"
#include "commands/ItemCommands.h"
#include "document/CompositionHost.h"
#include "items/CutoutState.h"
#include "items/ImageItem.h"
#include "items/ItemHandle.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "scene/CutoutController.h"

#include <QTextDocument>

#include <functional>
#include <memory>
#include <typeinfo>

namespace {

// Stands in for the cut-out flow's states: records which were destroyed.
class RecordingStates : public CutoutStateAccess {
public:
    // The states are already deleted when a test reads this list, so the pointers may be counted
    // or compared but never followed.
    QList<SavedCutoutState*> destroyed;
    QPoint offset(const SavedCutoutState*) const override { return QPoint(0, 0); }
    void setItem(SavedCutoutState*, BlingItem*) override {}
    SavedCutoutState* copy(const SavedCutoutState* state) override
    {
        auto* copy = new SavedCutoutState;
        // The copy gets an id of its own, 107 for the fixture's state 7, so the two can be told
        // apart while debugging.
        copy->id = state->id + 100;
        return copy;
    }
    void destroy(SavedCutoutState* state) override
    {
        destroyed.append(state);
        delete state;
    }
};

class RecordingMainWindow : public CompositionMainWindow {
public:
    // One entry for each request to edit, in order, so a test can check both which state was
    // handed over and that it happened once.
    QList<SavedCutoutState*> edited;
    QWidget* window() override { return nullptr; }
    void createCutoutItem() override {}
    void updateActionEnablednessSlot() override {}
    void createCutoutItemCancelled() override {}
    void editCutoutItem(SavedCutoutState* state) override { edited.append(state); }
};

enum class Kind { Nothing, Cutout, Text, Bubble, Backdrop };

const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Nothing: return "nothing";
    case Kind::Cutout: return "cut-out";
    case Kind::Text: return "text";
    case Kind::Bubble: return "bubble";
    case Kind::Backdrop: return "backdrop";
    }
    return "?";
}

// What a command may change, read from every item.
struct ItemState {
    // Opacity and z exist for every item and are always filled in. The members with defaults
    // belong to some kinds only and keep those defaults elsewhere, so two states of the same item
    // still compare equal.
    double opacity;
    QColor overlayColour;
    float overlayOpacity = 0;
    QString family;
    double pointSize = 0;
    QColor textColour;
    QColor bubbleColour;
    double z;
    // Compares all members, so a new one takes part by itself. It must also be added to the
    // positional initialiser in snapshot(), in the same order.
    bool operator==(const ItemState&) const = default;
};

struct Snapshot {
    // Runs parallel to states: the state at an index belongs to the item at that index. stateOf()
    // depends on this.
    QList<BlingItem*> items;
    QList<ItemState> states;
    QList<BlingItem*> selected;
    int edits = 0;
};

class ItemCommandsTest : public CompositionViewFixture {
protected:
    void SetUp() override
    {
        // The base comes first, because the scene and the controller used below are its work.
        CompositionViewFixture::SetUp();
        // The table test runs SetUp() many times on one fixture object, so the records of the
        // previous round would otherwise be counted again.
        states.destroyed.clear();
        mainWindow.edited.clear();
        cutoutState::setAccess(&states);
        compositionHost::setMainWindow(&mainWindow);
        // One item of each kind, all on top of each other.
        auto* state = new SavedCutoutState;
        state->id = 7;
        cutout = static_cast<CutoutItem*>(controller->newCutoutItem(state, filledPixmap(200, 200, Qt::red)));
        text = static_cast<TextFieldItem*>(controller->newTextField());
        bubble = static_cast<SpeechBubbleItem*>(controller->newSpeechBubble());
        for (BlingItem* item :
             {static_cast<BlingItem*>(cutout), static_cast<BlingItem*>(text), static_cast<BlingItem*>(bubble)}) {
            item->graphicsItem()->setPos(100, 100);
            // The position was set on the graphics item itself, so the handles are brought into
            // line explicitly.
            item->updateHandles();
        }
        // A bubble is a text field too and gets the same font. The fixed 20 points are what the
        // text command's check later expects to find unchanged.
        for (TextFieldItem* t : {text, static_cast<TextFieldItem*>(bubble)}) {
            QFont font(QStringLiteral("DejaVu Sans"));
            font.setPointSize(20);
            t->setDefaultFont(font);
            t->setDefaultTextColor(QColor(10, 20, 30));
        }
        // Creating an item selects it, so the last one made would still be selected when a test
        // starts.
        scene()->clearSelection();
    }
    void TearDown() override
    {
        compositionHost::setMainWindow(nullptr);
        CompositionViewFixture::TearDown();
        // Withdrawn only after the base has torn down, so that cut-outs destroyed there can still
        // reach the state access.
        cutoutState::setAccess(nullptr);
    }

    BlingItem* itemOf(Kind kind) const
    {
        switch (kind) {
        case Kind::Cutout: return cutout;
        case Kind::Text: return text;
        case Kind::Bubble: return bubble;
        // The backdrop gives nullptr like an empty selection, because BlingItem::selectedItem() is
        // expected to pass over it. The table test compares the two directly.
        default: return nullptr;
        }
    }
    void select(Kind kind)
    {
        scene()->clearSelection();
        if (kind == Kind::Backdrop)
            controller->backdropController()->backdropItem()->setSelected(true);
        else if (BlingItem* item = itemOf(kind))
            item->graphicsItem()->setSelected(true);
    }

    Snapshot snapshot() const
    {
        Snapshot s;
        s.items = BlingItem::allItems();
        for (BlingItem* item : s.items) {
            // Filled by position in the order of ItemState's members. The empty entries are set
            // below for the kinds that have them; a bubble passes both the text cast and the
            // bubble cast.
            ItemState state{item->itemOpacity(), {}, 0, {}, 0, {}, {}, item->graphicsItem()->zValue()};
            if (auto* c = dynamic_cast<CutoutItem*>(item)) {
                state.overlayColour = c->overlayColour();
                state.overlayOpacity = c->overlayOpacity();
            }
            if (auto* t = dynamic_cast<TextFieldItem*>(item)) {
                state.family = t->document()->defaultFont().family();
                state.pointSize = t->document()->defaultFont().pointSizeF();
                state.textColour = t->defaultTextColor();
            }
            if (auto* b = dynamic_cast<SpeechBubbleItem*>(item)) state.bubbleColour = b->bubbleColour();
            s.states.append(state);
        }
        s.selected = BlingItem::selectedItems();
        s.edits = int(mainWindow.edited.size());
        return s;
    }
public:
    // An item missing from the snapshot gives index -1, for which QList::value() returns a default
    // state instead of reading out of range. This and the members below are public because the
    // lambdas of commandCases() use them from outside the class.
    static ItemState stateOf(const Snapshot& s, BlingItem* item) { return s.states.value(s.items.indexOf(item)); }
    // The item's place in the stacking order, 0 at the bottom.
    static int rank(BlingItem* item)
    {
        // Only strictly lower items count, so items with equal z share a rank. With the fixture's
        // three items the top one has rank 2.
        int below = 0;
        for (BlingItem* other : BlingItem::allItems())
            if (other->graphicsItem()->zValue() < item->graphicsItem()->zValue()) ++below;
        return below;
    }

    RecordingStates states;
    RecordingMainWindow mainWindow;
    CutoutItem* cutout = nullptr;
    TextFieldItem* text = nullptr;
    SpeechBubbleItem* bubble = nullptr;
};

struct CommandCase {
    const char* name;
    // Takes no item: a command has to find its target through the selection, which is what the
    // table test varies.
    std::function<void()> execute;
    // For a kind not listed here, the table test demands that the command changes nothing at all.
    QList<Kind> appliesTo;
    // Run before the command on the selected item, to give it room to act.
    std::function<void(ItemCommandsTest&, BlingItem*)> prepare;
    // Checks the effect on the selected item.
    std::function<void(ItemCommandsTest&, BlingItem*, const Snapshot& before, const Snapshot& after)> check;
};

const QList<Kind> kAllItems = {Kind::Cutout, Kind::Text, Kind::Bubble};
const QFont kSerif(QStringLiteral("DejaVu Serif"));

QList<CommandCase> commandCases()
{
    return {
        {"ChangeItemPropertyCommand",
         [] {
             ChangeItemPropertyCommand c;
             c.opacity = 0.4;
             c.execute();
         },
         kAllItems, nullptr,
         [](ItemCommandsTest&, BlingItem* s, const Snapshot&, const Snapshot&) {
             EXPECT_DOUBLE_EQ(s->itemOpacity(), 0.4);
         }},
        {"ChangeImageOverlayColourCommand",
         [] {
             ChangeImageOverlayColourCommand c;
             c.colour = QColor(0, 0, 255);
             c.execute();
         },
         {Kind::Cutout},
         nullptr,
         [](ItemCommandsTest&, BlingItem* s, const Snapshot&, const Snapshot&) {
             EXPECT_EQ(static_cast<CutoutItem*>(s)->overlayColour(), QColor(0, 0, 255));
         }},
        {"ChangeImageOverlayOpacityCommand",
         [] {
             ChangeImageOverlayOpacityCommand c;
             c.strength = 0.3f;
             c.execute();
         },
         {Kind::Cutout},
         nullptr,
         [](ItemCommandsTest&, BlingItem* s, const Snapshot&, const Snapshot&) {
             EXPECT_FLOAT_EQ(static_cast<CutoutItem*>(s)->overlayOpacity(), 0.3f);
         }},
        {"ChangeTextPropertyCommand",
         [] {
             ChangeTextPropertyCommand c;
             c.font = kSerif;
             // Deliberately not the 20 points set in SetUp(), so that a command that took over the
             // whole font would be caught.
             c.font.setPointSize(9);
             c.colour = QColor(200, 0, 100);
             c.execute();
         },
         {Kind::Text, Kind::Bubble},
         nullptr,
         [](ItemCommandsTest&, BlingItem* s, const Snapshot&, const Snapshot&) {
             auto* t = static_cast<TextFieldItem*>(s);
             EXPECT_EQ(t->document()->defaultFont().family(), kSerif.family());
             // The text keeps its own size: 20 points stay 20 points.
             EXPECT_DOUBLE_EQ(t->document()->defaultFont().pointSizeF(), 20.0);
             EXPECT_EQ(t->defaultTextColor(), QColor(200, 0, 100));
         }},
        {"ChangeSpeechBubblePropertyCommand",
         [] {
             ChangeSpeechBubblePropertyCommand c;
             // The alpha of 90 shows that the colour's transparency is carried over along with its
             // hue.
             c.colour = QColor(0, 128, 0, 90);
             c.execute();
         },
         {Kind::Bubble},
         nullptr,
         [](ItemCommandsTest&, BlingItem* s, const Snapshot&, const Snapshot&) {
             EXPECT_EQ(static_cast<SpeechBubbleItem*>(s)->bubbleColour(), QColor(0, 128, 0, 90));
         }},
        {"MoveItemForwardCommand", [] { MoveItemForwardCommand().execute(); }, kAllItems,
         [](ItemCommandsTest&, BlingItem* s) {
             // From the top, two steps reach the bottom among three items. The limit of 3 ends the
             // loop even if pushing back has no effect, and the assertion then reports it.
             for (int i = 0; i < 3 && ItemCommandsTest::rank(s) > 0; ++i) BlingItem::pushBackward(s);
             ASSERT_EQ(ItemCommandsTest::rank(s), 0);
         },
         [](ItemCommandsTest&, BlingItem* s, const Snapshot&, const Snapshot&) {
             // One place up from the bottom, not to the top, which would be rank 2.
             EXPECT_EQ(ItemCommandsTest::rank(s), 1);
         }},
        {"MoveItemBackwardCommand", [] { MoveItemBackwardCommand().execute(); }, kAllItems,
         [](ItemCommandsTest&, BlingItem* s) { BlingItem::bringToTop(s); },
         [](ItemCommandsTest&, BlingItem* s, const Snapshot&, const Snapshot&) {
             // The item was brought to the top, rank 2, beforehand, so a single step back must
             // give 1.
             EXPECT_EQ(ItemCommandsTest::rank(s), 1);
         }},
        {"DeleteItemCommand", [] { DeleteItemCommand().execute(); }, kAllItems, nullptr,
         [](ItemCommandsTest& t, BlingItem* s, const Snapshot& before, const Snapshot& after) {
             // The item is gone by now, so s serves only as an address to look for and must not be
             // followed.
             EXPECT_FALSE(after.items.contains(s));
             EXPECT_EQ(after.items.size(), before.items.size() - 1);
             EXPECT_TRUE(after.selected.isEmpty());
             // A cut-out takes its saved state with it.
             EXPECT_EQ(t.states.destroyed.size(), s == t.cutout ? 1 : 0);
         }},
        {"CopyItemCommand", [] { CopyItemCommand().execute(); }, kAllItems, nullptr,
         [](ItemCommandsTest&, BlingItem* s, const Snapshot& before, const Snapshot& after) {
             ASSERT_EQ(after.items.size(), before.items.size() + 1);
             ASSERT_EQ(after.selected.size(), 1);
             BlingItem* copy = after.selected.first();
             EXPECT_FALSE(before.items.contains(copy));
             // typeid compares the exact dynamic types. A cast to TextFieldItem would also accept
             // a plain text as the copy of a bubble.
             EXPECT_EQ(typeid(*copy), typeid(*s));
             if (auto* t = dynamic_cast<TextFieldItem*>(copy)) {
                 // Reached for bubbles as well, since they pass the cast. A copied cut-out skips
                 // it.
                 EXPECT_TRUE(t->isEditing());
             }
         }},
        {"EditCutoutCommand",
         [] { EditCutoutCommand().execute(); },
         {Kind::Cutout},
         nullptr,
         [](ItemCommandsTest& t, BlingItem* s, const Snapshot&, const Snapshot&) {
             // Comparing whole lists checks that there was exactly one request and that it carried
             // the selected cut-out's state.
             EXPECT_EQ(t.mainWindow.edited, QList<SavedCutoutState*>{static_cast<CutoutItem*>(s)->savedState()});
         }},
    };
}

TEST_F(ItemCommandsTest, EachCommandActsOnlyOnTheKindItNeeds)
{
    const QList<CommandCase> cases = commandCases();
    const QList<Kind> kinds = {Kind::Nothing, Kind::Cutout, Kind::Text, Kind::Bubble, Kind::Backdrop};
    for (const CommandCase& c : cases) {
        for (Kind kind : kinds) {
            SCOPED_TRACE(testing::Message() << c.name << " with " << kindName(kind) << " selected");
            // Every pairing of the 10 commands and 5 kinds starts from new items, because commands
            // move, change or delete them. The first round takes down what the test framework set
            // up, and the framework takes down the last.
            TearDown();
            SetUp();
            select(kind);
            BlingItem* selected = BlingItem::selectedItem();
            // Makes sure the selection is the intended one; otherwise a command without a target
            // would look like one that rightly did nothing.
            ASSERT_EQ(selected, itemOf(kind));
            // Done ahead of the first snapshot, so that the stacking changes made here are not put
            // down to the command.
            if (selected && c.prepare) c.prepare(*this, selected);
            const Snapshot before = snapshot();
            c.execute();
            const Snapshot after = snapshot();
            if (!c.appliesTo.contains(kind)) {
                // Equal lists mean that no item was added, removed or reordered, and the states
                // compared next include z.
                EXPECT_EQ(after.items, before.items);
                EXPECT_EQ(after.states, before.states);
                EXPECT_EQ(after.selected, before.selected);
                EXPECT_EQ(after.edits, 0);
                EXPECT_TRUE(states.destroyed.isEmpty());
                continue;
            }
            c.check(*this, selected, before, after);
            // The other items are left as they were, stacking aside.
            for (BlingItem* other : before.items) {
                if (other == selected || !after.items.contains(other)) continue;
                ItemState was = stateOf(before, other), is = stateOf(after, other);
                // A change of stacking may be made through a neighbour's z, so z is levelled on
                // both sides before the rest is compared.
                was.z = is.z = 0;
                EXPECT_EQ(is, was);
            }
        }
    }
}

TEST_F(ItemCommandsTest, ASecondDeleteDoesNothing)
{
    select(Kind::Text);
    DeleteItemCommand().execute();
    // Proves that the first delete worked, leaving two of three items and nothing selected for the
    // second.
    ASSERT_EQ(BlingItem::allItems().size(), 2);
    const Snapshot before = snapshot();
    DeleteItemCommand().execute();
    const Snapshot after = snapshot();
    EXPECT_EQ(after.items, before.items);
    EXPECT_EQ(after.states, before.states);
    EXPECT_TRUE(states.destroyed.isEmpty());
}

TEST_F(ItemCommandsTest, AClonedBubbleGetsAFreshTailAndEdits)
{
    select(Kind::Bubble);
    // An unusual place for the tip, so that a copy that inherited it would differ from the fresh
    // tail expected below.
    bubble->tipHandle()->setTip(bubble->mapToScene(QPointF(-150, -80)));
    bubble->setBubbleColour(QColor(255, 255, 0, 128));
    CopyItemCommand().execute();
    auto* copy = dynamic_cast<SpeechBubbleItem*>(BlingItem::selectedItem());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, bubble);
    EXPECT_EQ(BlingItem::selectedItems().size(), 1);
    EXPECT_TRUE(copy->isEditing());
    EXPECT_EQ(copy->bubbleColour(), QColor(255, 255, 0, 128));
    ASSERT_NE(copy->tipHandle(), bubble->tipHandle());
    const QRectF r = copy->itemRect();
    // The fresh tip lies at the right edge, one full height below the bottom. For a rectangle at
    // (0, 0) of 100 by 40 that is (100, 80).
    EXPECT_EQ(copy->tipHandle()->tip(), copy->mapToScene(QPointF(r.x() + r.width(), r.y() + 2 * r.height())));
}

TEST_F(ItemCommandsTest, AClonedCutoutHasItsOwnState)
{
    select(Kind::Cutout);
    CopyItemCommand().execute();
    auto* copy = dynamic_cast<CutoutItem*>(BlingItem::selectedItem());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, cutout);
    ASSERT_NE(copy->savedState(), nullptr);
    // The pointers must differ: with a shared state, deleting one cut-out would destroy the state
    // that the other still refers to.
    EXPECT_NE(copy->savedState(), cutout->savedState());
    // Editing the copy reopens the copy's own state.
    EditCutoutCommand().execute();
    EXPECT_EQ(mainWindow.edited, QList<SavedCutoutState*>{copy->savedState()});
}

TEST_F(ItemCommandsTest, ACutoutWithoutSavedStateIsNotHandedOverForEditing)
{
    controller->newCutoutItem(nullptr, filledPixmap(40, 40, Qt::blue));
    // Confirms that the new cut-out is the selected item, so the empty list below is due to its
    // missing state and not to an empty selection.
    ASSERT_NE(dynamic_cast<CutoutItem*>(BlingItem::selectedItem()), nullptr);
    EditCutoutCommand().execute();
    EXPECT_TRUE(mainWindow.edited.isEmpty());
}

TEST_F(ItemCommandsTest, CutoutInstancesStayWithTheirController)
{
    CutoutController* cutouts = CutoutController::instance();
    ASSERT_NE(cutouts, nullptr);
    cutouts->newCurrentCutout(filledPixmap(60, 60, Qt::green), QPoint(0, 0), QStringLiteral("one"));
    ASSERT_EQ(cutouts->instances().size(), 1);
    CutoutInstanceItem* instance = cutouts->instances().first();
    scene()->clearSelection();
    // Qt ignores setSelected() on an item without this flag, so it is set here to bring the
    // instance before the commands.
    instance->setFlag(QGraphicsItem::ItemIsSelectable);
    instance->setSelected(true);
    // The commands do see the instance as the selected item, so leaving it alone has to be their
    // own decision.
    ASSERT_EQ(BlingItem::selectedItem(), instance);
    DeleteItemCommand().execute();
    ASSERT_EQ(cutouts->instances().size(), 1);
    EXPECT_EQ(cutouts->instances().first(), instance);
    EXPECT_TRUE(BlingItem::allItems().contains(instance));
    CopyItemCommand().execute();
    // A copy that succeeds becomes the selected item, as the other tests show, so an unchanged
    // selection tells that none was made.
    EXPECT_EQ(BlingItem::selectedItem(), instance);
}

}  // namespace
