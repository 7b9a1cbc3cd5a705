// One-shot composition commands and their mapper, and the preview dialog.

#include "CompositionTestSupport.h"
#include "commands/CommandMapper.h"
#include "commands/CompositionCommands.h"
#include "document/BlingObject.h"
#include "document/CompositionHost.h"
#include "document/FinalImagePreviewDialog.h"
#include "testing/ScriptedPrompt.h"

#include <QAction>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsTextItem>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Creates plain scene items in place of the composition's own.
class SceneItems : public CompositionItemController {
public:
    QGraphicsScene scene;
    // Finds the item made for a saved state again, which lets a cut-out that was edited be
    // replaced. The scene owns the items.
    QMap<SavedCutoutState*, QGraphicsPixmapItem*> cutouts;
    int canvasSettingsShown = 0;

    void createTextField() override { select(scene.addText(QStringLiteral("Text"))); }
    void createSpeechBubble() override { select(scene.addEllipse(0, 0, 40, 20)); }
    void showCanvasSettings() override { ++canvasSettingsShown; }
    void removeAllItems() override { scene.clear(); }
    void createCutoutItem(SavedCutoutState* state, const QPixmap& pixmap) override
    {
        auto* item = scene.addPixmap(pixmap);
        // An item without a state is not recorded, so no later command can find it and replace its
        // picture.
        if (state) cutouts.insert(state, item);
        select(item);
    }
    bool hasCutoutItem(SavedCutoutState* state) override { return cutouts.contains(state); }
    void replaceCutoutPixmap(SavedCutoutState* state, const QPixmap& pixmap) override
    {
        // The state must be known, as hasCutoutItem tells: for an unknown one value() returns
        // null, which is used here unchecked.
        cutouts.value(state)->setPixmap(pixmap);
    }

private:
    // Makes the item the only selected one. The flag has to come first, because Qt ignores
    // setSelected on an item that is not selectable.
    void select(QGraphicsItem* item)
    {
        item->setFlag(QGraphicsItem::ItemIsSelectable);
        scene.clearSelection();
        item->setSelected(true);
    }
};

// Counts the cut-outs that were started. It offers no widget, so a dialog opened by a command has
// no parent, which the preview test checks.
class MainWindow : public CompositionMainWindow {
public:
    int cutoutsStarted = 0;
    QWidget* window() override { return nullptr; }
    void createCutoutItem() override { ++cutoutsStarted; }
    void updateActionEnablednessSlot() override {}
    void createCutoutItemCancelled() override {}
};

// Registers the two test doubles with the host, where the commands look for their targets. They
// are members of the fixture, so TearDown has to withdraw them before they are destroyed.
class Commands : public testing::Test {
protected:
    void SetUp() override
    {
        compositionHost::setItemController(&items);
        compositionHost::setMainWindow(&window);
    }
    void TearDown() override
    {
        compositionHost::setItemController(nullptr);
        compositionHost::setMainWindow(nullptr);
    }

    QPixmap picture(QColor colour, int size = 16)
    {
        QPixmap p(size, size);
        p.fill(colour);
        return p;
    }

    SceneItems items;
    MainWindow window;
    CommandMapper mapper;
};

// Counts runs and living instances in static members, because the mapper creates and deletes the
// commands itself and a test never holds one.
class CountingCommand : public Command {
public:
    static inline int executed = 0;
    static inline int alive = 0;
    CountingCommand() { ++alive; }
    ~CountingCommand() override { --alive; }
    void execute() override { ++executed; }
};

// Throws from execute() to show what the mapper does with a command that fails.
class ThrowingCommand : public Command {
public:
    void execute() override { throw std::runtime_error("broken"); }
};

}  // namespace

TEST_F(Commands, BoundSendersRunANewCommandEachTimeAndOthersAreIgnored)
{
    // Static, so it keeps its value from test to test and must be set back here.
    CountingCommand::executed = 0;
    QAction action;
    QPushButton button;
    QAction unbound;
    mapper.addMapping<CountingCommand>(&action);
    mapper.addMapping<CountingCommand>(&button);
    // A sender connected to the mapper but bound to nothing.
    QObject::connect(&unbound, SIGNAL(triggered()), &mapper, SLOT(map()));

    action.trigger();
    button.click();
    action.trigger();
    // Two triggers of the action and one click: different kinds of sender may share a command
    // class.
    EXPECT_EQ(CountingCommand::executed, 3);
    EXPECT_EQ(CountingCommand::alive, 0);  // each deleted after it ran

    unbound.trigger();
    // Called directly, the slot finds no sender, and it must return without creating a command.
    QMetaObject::invokeMethod(&mapper, "map");  // no sender at all
    EXPECT_EQ(CountingCommand::executed, 3);
    EXPECT_FALSE(mapper.isMapped(&unbound));

    // Bound again: one command per signal, of the new class.
    mapper.addMapping<CountingCommand>(&action);
    action.trigger();
    // One more than before. If the first binding were still connected, the trigger would run the
    // command twice and the count would be 5.
    EXPECT_EQ(CountingCommand::executed, 4);
}

TEST_F(Commands, FailingCommandDoesNotEscapeTheSlot)
{
    QAction action;
    mapper.addMapping<ThrowingCommand>(&action);
    // The trigger calls the slot directly, so an exception the mapper let through would come out
    // here. Qt does not support exceptions that pass through its signal delivery.
    EXPECT_NO_THROW(action.trigger());
}

TEST_F(Commands, AddTextTwiceMakesTwoItemsEachSelectedInTurn)
{
    QAction addText;
    mapper.addMapping<NewTextFieldCommand>(&addText);
    addText.trigger();
    ASSERT_EQ(items.scene.items().size(), 1);
    // value(0) gives null on an empty selection where first() would fail. The pointer is kept to
    // show that the second text, not this one, is selected afterwards.
    QGraphicsItem* first = items.scene.selectedItems().value(0);
    addText.trigger();
    ASSERT_EQ(items.scene.items().size(), 2);
    ASSERT_EQ(items.scene.selectedItems().size(), 1);
    EXPECT_NE(items.scene.selectedItems().first(), first);
}

TEST_F(Commands, ActionCommandsReachTheirTargets)
{
    QAction bubble, canvas, cutout;
    mapper.addMapping<NewSpeechBubbleCommand>(&bubble);
    mapper.addMapping<CanvasSettingsCommand>(&canvas);
    mapper.addMapping<NewCutoutCommand>(&cutout);
    // One bound action for each target: the controller's scene, its settings counter and the main
    // window.
    bubble.trigger();
    canvas.trigger();
    cutout.trigger();
    EXPECT_EQ(items.scene.items().size(), 1);
    EXPECT_EQ(items.canvasSettingsShown, 1);
    EXPECT_EQ(window.cutoutsStarted, 1);

    // Without a main window or controller registered, nothing happens.
    compositionHost::setItemController(nullptr);
    compositionHost::setMainWindow(nullptr);
    // Triggered again with the bindings intact; only the targets are gone. The counts below must
    // stay where they were.
    bubble.trigger();
    cutout.trigger();
    EXPECT_EQ(items.scene.items().size(), 1);
    EXPECT_EQ(window.cutoutsStarted, 1);
}

TEST_F(Commands, FinishedCutoutAddsAnItemOrReplacesThePictureOfItsOwn)
{
    // Only the address of the state matters: it is the key that ties an item to its cut-out.
    SavedCutoutState state;
    // An empty picture adds nothing.
    CreateCutoutItemCommand(QPixmap(), &state).execute();
    CreateCutoutItemCommand(QPixmap(), nullptr).execute();
    EXPECT_EQ(items.scene.items().size(), 0);

    CreateCutoutItemCommand(picture(Qt::red), &state).execute();
    ASSERT_EQ(items.scene.items().size(), 1);
    // Finished again after editing: the same item shows the new picture.
    CreateCutoutItemCommand(picture(Qt::blue, 24), &state).execute();
    ASSERT_EQ(items.scene.items().size(), 1);
    // The first picture was 16 x 16 and red. The new size and colour on an item count of still one
    // prove a replacement, not a second item.
    EXPECT_EQ(items.cutouts.value(&state)->pixmap().size(), QSize(24, 24));
    EXPECT_EQ(items.cutouts.value(&state)->pixmap().toImage().pixel(0, 0), QColor(Qt::blue).rgb());

    // Another cut-out, or one without a saved state, is a new item.
    SavedCutoutState other;
    CreateCutoutItemCommand(picture(Qt::green), &other).execute();
    CreateCutoutItemCommand(picture(Qt::green), nullptr).execute();
    // The replaced item, the one for the other state and the one without a state.
    EXPECT_EQ(items.scene.items().size(), 3);
}

TEST_F(Commands, PreviewShowsTheRenderedCompositionModally)
{
    BlingObject* document = BlingObject::instance();
    QGraphicsScene scene;
    // Drawn without a pen so that the red area is exactly the canvas, with no outline reaching
    // beyond it.
    scene.addRect(QRectF(0, 0, 90, 60), QPen(Qt::NoPen), QBrush(Qt::red));
    document->setScene(&scene);
    document->setCanvasRect(QRect(0, 0, 90, 60));

    ScriptedPrompt prompt;
    QSize shown;
    // The callback runs in place of the modal loop, while the dialog still exists; its label has
    // to be measured here. Without a label the size stays invalid and the comparison below fails.
    prompt.answerDialog([&](QDialog& dialog) {
        auto* label = dialog.findChild<QLabel*>();
        if (label) shown = label->pixmap().size();
        return int(QDialog::Accepted);
    });
    QAction preview;
    mapper.addMapping<PreviewFinalImageCommand>(&preview);
    preview.trigger();
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().first().title, "Preview");
    EXPECT_EQ(prompt.asked().first().parent, nullptr);
    EXPECT_EQ(shown, QSize(90, 60));
    EXPECT_EQ(prompt.unexpected(), 0);

    // The document is shared by all tests and outlives this scene, so the pointer is taken back
    // before the scene is destroyed.
    document->setScene(nullptr);
    document->reset();
}

TEST(PreviewDialog, ReappearsWhereItWasLastHidden)
{
    {
        FinalImagePreviewDialog first;
        EXPECT_GE(first.minimumWidth(), 200);
        first.show();
        // Wider than the minimum of 200 checked above, so the width is not raised and can be
        // compared exactly.
        first.setGeometry(QRect(123, 45, 321, 234));
        first.hide();
    }
    // The first dialog no longer exists at this point, so its geometry must have been kept outside
    // it.
    FinalImagePreviewDialog second;
    second.show();
    EXPECT_EQ(second.geometry(), QRect(123, 45, 321, 234));
    second.hide();
    BlingObject::instance()->reset();
}
