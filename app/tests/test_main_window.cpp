// The main window: its menus and shortcuts, the layout keys it writes at
// close, tool bars without a context menu, a close right after start, the
// action states that follow the statuses present, undo while commands are
// queued, the progress bar after each command and the engine fault box.

#include "MainWindowFixture.h"
#include "actions/GmAction.h"

#include "model/SegmentationStuff.h"
#include "timing/PauseTimer.h"
#include "tools/GmTool.h"
#include "tools/SelectTools.h"
#include "tools/ToolBarPalette.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

using namespace mwtest;

namespace {

// Sends a right click to the window at a point of one of its widgets.
bool contextMenuShownOver(QMainWindow* window, QWidget* target)
{
    const QPoint local = target->rect().center();
    const QPoint inWindow = target->mapTo(window, local);
    QContextMenuEvent event(QContextMenuEvent::Mouse, inWindow, target->mapToGlobal(local));
    QApplication::sendEvent(window, &event);
    QWidget* popup = QApplication::activePopupWidget();
    const bool shown = popup != nullptr;
    if (popup) popup->close();
    return shown;
}

}  // namespace

TEST_F(MainWindowTest, MenusListTheirEntriesInOrderWithoutNewsOrHostedEntries)
{
    QStringList titles;
    for (QMenu* menu : window->menus()) titles.append(menu->title());
    EXPECT_EQ(titles, QStringList({"&File", "&View", "&Community", "&Help"}));
    const QString product = QString::fromUtf8("Tessaly\u2122");
    EXPECT_EQ(menuTexts(window->menus().at(0)),
              QStringList({"New Composition...", "Add &Cut-out...", "&Save", "Save &As...", "Preview Result...", "|",
                           "Start A&gain", "|", "|", "&Print...", "E&xit " + product}));
    EXPECT_EQ(menuTexts(window->menus().at(1)),
              QStringList({"Zoom &In", "Zoom &Out", "Actual Pixels (1:1)", "&Fit on Screen"}));
    EXPECT_TRUE(window->menus().at(2)->actions().isEmpty());
    // No news address: no news entry.
    EXPECT_EQ(menuTexts(window->menus().at(3)), QStringList({"&Tutorials", product + " Home Page", "|",
                                                             "&Check for Updates", "|", "&About " + product + "..."}));
}

TEST_F(MainWindowTest, CtrlSMeansSaveAloneAndSaveAndApplyDoesNothingStandAlone)
{
    QStringList withCtrlS;
    for (QAction* a : window->actions())
        if (a->shortcuts().contains(QKeySequence(QStringLiteral("Ctrl+S")))) withCtrlS.append(a->text());
    EXPECT_EQ(withCtrlS, QStringList({"&Save"}));

    // Even when triggered, a stand-alone run neither closes nor stops asking.
    QAction* saveAndApply = window->action(QStringLiteral("&Save and Apply"));
    ASSERT_NE(saveAndApply, nullptr);
    saveAndApply->setEnabled(true);
    saveAndApply->trigger();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->askOnClose());
}

TEST_F(MainWindowTest, CloseRightAfterStartAsksNothingAndWritesTheLayoutKeys)
{
    QSettings settings;
    settings.clear();
    ASSERT_TRUE(closeWindow());
    EXPECT_TRUE(prompt.asked().isEmpty());
    settings.sync();
    for (const char* key : {"PersistVersion", "UI/Geometry", "UI/ScreenMode", "UI/Maximized", "UI/NormalGeometry",
                            "UI/ChildState", "UI/SubWindows/propertyPanelWindow_", "UI/BlingBling/"})
        EXPECT_TRUE(settings.contains(QString::fromLatin1(key))) << key;
    EXPECT_EQ(settings.value("PersistVersion").toInt(), 0);
    EXPECT_EQ(settings.value("UI/ScreenMode").toInt(), 0);
    EXPECT_TRUE(settings.value("UI/Maximized").toBool());
    EXPECT_FALSE(settings.value("UI/Geometry").toByteArray().isEmpty());
}

TEST_F(MainWindowTest, ToolBarsAndTheMenuBarShowNoContextMenu)
{
    // A plain main window shows its tool-bar menu over a tool bar.
    QMainWindow plain;
    auto* bar = new QToolBar(QStringLiteral("Bar"));
    bar->addAction(QStringLiteral("Entry"));
    plain.addToolBar(bar);
    plain.show();
    QCoreApplication::processEvents();
    ASSERT_TRUE(contextMenuShownOver(&plain, bar));

    QCoreApplication::processEvents();
    EXPECT_FALSE(contextMenuShownOver(window, window->toolPalette()));
    EXPECT_FALSE(contextMenuShownOver(window, window->findChild<QToolBar*>(QStringLiteral("ToolBar-Options"))));
    EXPECT_FALSE(contextMenuShownOver(window, window->menuBar()));
}

TEST_F(MainWindowTest, StatusesPresentSetStartAgainSaveAndApplyAndTheToolsAvailability)
{
    ASSERT_TRUE(openPhoto());
    ASSERT_EQ(currentTab(), int(ImageView::CutOutTab));
    struct Case {
        unsigned char present;
        bool startAgain, saveAndApply, floodErase, erase, blend, restore;
    };
    const Case cases[] = {
        {0, false, false, false, false, false, false},   {2, false, true, true, true, false, false},
        {2 | 4, true, true, true, true, true, true},     {4, true, true, false, false, false, true},
        {8, true, false, true, true, false, true},       {2 | 8, true, true, true, true, false, true},
        {2 | 4 | 8, true, true, true, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.present));
        window->statusesPresentChangedSlot(c.present);
        EXPECT_EQ(window->action(QStringLiteral("Start A&gain"))->isEnabled(), c.startAgain);
        EXPECT_EQ(window->action(QStringLiteral("&Save and Apply"))->isEnabled(), c.saveAndApply);
        EXPECT_EQ(window->floodEraseTool()->isAvailable(), c.floodErase);
        EXPECT_EQ(window->eraseTool()->isAvailable(), c.erase);
        EXPECT_EQ(window->blendTool()->isAvailable(), c.blend);
        EXPECT_EQ(window->restoreTool()->isAvailable(), c.restore);
        // A usable tool is current whenever one exists.
        const bool anyUsable = c.floodErase || c.erase || c.blend || c.restore;
        EXPECT_EQ(GmTool::currentTool() != window->noTool(), anyUsable);
    }
}

TEST_F(MainWindowTest, AStatusesReportOnTheMaskingTabInstallsFloodEraseOverTheNoTool)
{
    ASSERT_TRUE(openPhoto());
    window->noTool()->installSlot();
    ASSERT_EQ(GmTool::currentTool(), window->noTool());
    window->statusesPresentChangedSlot(2);
    EXPECT_EQ(GmTool::currentTool(), window->floodEraseTool());
}

TEST_F(MainWindowTest, StartAgainFollowsTheTabAndTheMarks)
{
    ASSERT_TRUE(openPhoto());
    QAction* startAgain = window->action(QStringLiteral("Start A&gain"));
    window->statusesPresentChangedSlot(2);
    EXPECT_FALSE(startAgain->isEnabled());
    stroke(QRect(0, 0, 30, 20), 4);
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_TRUE(model()->statusArray()->statusesPresent() & 4);
    EXPECT_TRUE(startAgain->isEnabled());

    // Every mark becomes keep again.
    startAgain->trigger();
    EXPECT_FALSE(startAgain->isEnabled());
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_FALSE(model()->statusArray()->statusesPresent() & (4 | 8));
}

TEST_F(MainWindowTest, UndoIsDisabledWhileCommandsAreQueuedAndTheProgressBarReturnsToZero)
{
    ASSERT_TRUE(openPhoto());
    QAction* undo = window->action(QStringLiteral("Undo Action"));
    ASSERT_NE(undo, nullptr);
    EXPECT_FALSE(undo->isEnabled());

    stroke(QRect(0, 0, 30, 20), 4);
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_TRUE(undo->isEnabled());

    window->progressBar()->setValue(100);
    stroke(QRect(0, 30, 30, 20), 4);
    stroke(QRect(0, 60, 30, 20), 4);
    EXPECT_FALSE(undo->isEnabled()) << "commands are queued or running";
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_TRUE(undo->isEnabled());
    EXPECT_EQ(window->progressBar()->value(), 0);

    // Undo goes back to the masking tab and takes the last stroke away.
    const int before = model()->statusArray()->statusesPresent();
    undo->trigger();
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_EQ(window->progressBar()->value(), 0);
    EXPECT_EQ(model()->statusArray()->statusesPresent(), before);
    EXPECT_TRUE(window->action(QStringLiteral("Redo Action"))->isEnabled());
}

TEST_F(MainWindowTest, AnEngineFaultShowsTheInternalErrorBoxOnce)
{
    ASSERT_TRUE(openPhoto());
    engine.faultSelections = true;
    prompt.answerButton(QMessageBox::Ok);
    stroke(QRect(0, 0, 30, 20), 4);
    ASSERT_TRUE(waitIdle(thread()));
    stroke(QRect(0, 30, 30, 20), 4);
    QCoreApplication::processEvents();
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().at(0).title, QStringLiteral("Internal Error"));
    EXPECT_TRUE(prompt.asked().at(0).text.contains(QStringLiteral("Library Fault")));
    EXPECT_EQ(prompt.unexpected(), 0);
    EXPECT_EQ(window->statusBar()->currentMessage(), QStringLiteral("Please save project and exit"));

    // The thread will not run the session's end any more; the real engine
    // behind the fault is sound, so the test gives its objects back itself.
    engine.faultSelections = false;
    SegmentationStuff* segmentation = model()->segmentationStuff();
    if (segmentation->segmentationSession && segmentation->segmentationSession != segmentation->session)
        engine.endSession(segmentation->segmentationSession);
    if (segmentation->session) engine.endSession(segmentation->session);
    segmentation->session = segmentation->segmentationSession = nullptr;
    if (ZvImage* status = model()->statusArray()->statusImage()) engine.deleteStatusImage(status);
    model()->setStatusImage(nullptr);
    if (ZvLibrary* library = model()->library()) engine.finish(library);
    model()->setLibrary(nullptr);
}

TEST_F(MainWindowTest, BothTabsExplainThemselvesInWhatsThisAndShowNoToolTip)
{
    const QTabBar* tabs = window->imageView()->tabBar();
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("1. Delete Background"));
    EXPECT_TRUE(tabs->tabWhatsThis(0).startsWith(QStringLiteral("<p><b>Delete Background</b> (1)</p>")));
    EXPECT_EQ(tabs->tabText(1), QStringLiteral("2. Compose Picture"));
    EXPECT_EQ(tabs->tabWhatsThis(1),
              QStringLiteral("<p><b>Compose Picture</b> (2)</p><p>Set the canvas size the eventual size of the "
                             "picture; resize and rotate your object; and add a new background.</p>"));
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(tabs->tabToolTip(i).isEmpty()) << i;
}

TEST_F(MainWindowTest, ThePaletteShowsEachTabsEntries)
{
    auto shown = [this] {
        QStringList list;
        for (QAction* a : window->toolPalette()->actions())
            if (!a->isSeparator() && !a->text().isEmpty()) list.append(a->text());
        return list;
    };
    ASSERT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(shown(), QStringList({"Canvas Settings", "Add &Cut-out...", "Add Text", "Add Speech Bubble",
                                    "Preview Result...", "&Save", "&Print..."}));
    ASSERT_TRUE(openPhoto());
    EXPECT_EQ(shown(), QStringList({"Flood Erase", "Erase", "Restore", "Blend", "Edge Smoothing", "Translucency",
                                    "Color", "Finish", "Cancel"}));

    // "Show Original" is a button of its own, held down while its key is.
    auto* original = window->toolPalette()->findChild<ShowOriginalToolButton*>();
    ASSERT_NE(original, nullptr);
    EXPECT_TRUE(original->isVisible());
    EXPECT_EQ(original->shortcut(), QKeySequence(Qt::Key_O));
    EXPECT_EQ(original->toolTip(), QStringLiteral("Show the original image (O)."));
    EXPECT_FALSE(original->icon().isNull());
}

// Every tip and what's-this text a user can see, with the shortcut or name
// each placeholder stands for filled in.
TEST_F(MainWindowTest, NoTipOrWhatsThisHoldsAnUnfilledPlaceholder)
{
    const QRegularExpression placeholder(QStringLiteral("%L?[0-9]"));
    QStringList unfilled;
    QSet<QString> seen;
    auto check = [&](const QString& where, const QString& text) {
        if (text.isEmpty()) return;
        seen.insert(text);
        if (text.contains(placeholder)) unfilled.append(where + QStringLiteral(": ") + text);
    };
    auto checkObject = [&](QObject* object) {
        const QString name = QString::fromLatin1(object->metaObject()->className()) + QLatin1Char(' ') +
                             object->objectName();
        if (auto* widget = qobject_cast<QWidget*>(object)) {
            check(name, widget->toolTip());
            check(name, widget->whatsThis());
        } else if (auto* action = qobject_cast<QAction*>(object)) {
            check(name + QLatin1Char(' ') + action->text(), action->toolTip());
            check(name + QLatin1Char(' ') + action->text(), action->whatsThis());
        }
    };
    auto checkAll = [&] {
        for (QWidget* widget : QApplication::allWidgets()) {
            checkObject(widget);
            for (QAction* action : widget->actions()) checkObject(action);
        }
        for (QAction* action : window->findChildren<QAction*>()) checkObject(action);
    };

    // Both tabs' palettes and tools, every item panel, the canvas settings,
    // and both looks of the toggling "Edge Smoothing".
    ASSERT_TRUE(openPhoto());
    checkAll();
    QAction* smoothing = window->action(QStringLiteral("Edge Smoothing"));
    ASSERT_NE(smoothing, nullptr);
    EXPECT_EQ(smoothing->toolTip(),
              QStringLiteral("<b>Edge Smoothing</b>&mdash;Toggles between smoother and sharper edges (S)"));
    smoothing->toggle();
    checkAll();
    smoothing->toggle();
    window->createCutoutItemDone();
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_EQ(currentTab(), int(ImageView::BlingTab));
    checkAll();

    // The walk reached the tips of both tabs and of the canvas settings.
    for (const char* tip : {"<b>Erase</b>&mdash;Manually brush away unwanted areas of the image (E)",
                            "Show the original image (O).", "Add Text (Ctrl+Shift+T)", "Set Background Colour"})
        EXPECT_TRUE(seen.contains(QString::fromUtf8(tip))) << tip;
    EXPECT_TRUE(unfilled.isEmpty()) << unfilled.join(QLatin1Char('\n')).toStdString();
}

TEST_F(MainWindowTest, ClosingOnTheMaskingTabWhileTheEngineWorksFinishesTheCutoutFirst)
{
    ASSERT_TRUE(openPhoto());
    stroke(QRect(0, 0, 200, 30), 4);
    ZorvecThread* engineThread = thread();
    ASSERT_TRUE(engineThread->isBusy() || engineThread->queueLength() > 0);
    prompt.answerButton(QMessageBox::Discard);
    window->close();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isFinishPending());

    ASSERT_TRUE(waitForWindow([this] { return !window; }));
    // The cut-out reached the composition before the question about it.
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().at(0).title, QStringLiteral("Unsaved changes"));
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(MainWindowTest, CancellingTheCloseQuestionLeavesTheWindowOpenAndTheEngineOpen)
{
    ASSERT_TRUE(openPhoto());
    stroke(QRect(0, 0, 200, 30), 4);
    ASSERT_TRUE(waitIdle(thread()));
    window->createCutoutItemDone();
    ASSERT_TRUE(waitIdle(thread()));
    prompt.answerButton(QMessageBox::Cancel);
    window->close();
    QCoreApplication::processEvents();
    ASSERT_TRUE(window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_TRUE(thread()->open);
    EXPECT_FALSE(SnMainWindow::isClosing());
    EXPECT_EQ(prompt.asked().size(), 1);
}

TEST_F(MainWindowTest, ClosingWithCommandsQueuedKeepsTheWindowDisabledUntilTheDrain)
{
    ASSERT_TRUE(openPhoto());
    window->imageView()->switchToViewTab(ImageView::BlingTab, ImageView::BlingTab);
    stroke(QRect(0, 0, 200, 30), 4);
    stroke(QRect(0, 40, 200, 30), 4);
    // The strokes have not reached the status yet: nothing to ask about.
    window->close();
    ASSERT_TRUE(window) << "the close waits for the engine";
    EXPECT_FALSE(window->isEnabled());
    EXPECT_TRUE(SnMainWindow::isClosing());
    EXPECT_FALSE(thread()->open);
    ASSERT_TRUE(waitForWindow([this] { return !window; }));
    EXPECT_TRUE(prompt.asked().isEmpty());
}

// A tab change's work runs once more after a pause of 333 ms, and only once
// more. The test holds the pause and says when it has passed. The pending
// repeat is the window's own: the next window, after one that went with its
// repeat pending, repeats its work just the same.
TEST_F(MainWindowTest, TabChangeWorkRunsOnceMoreAfterItsPause)
{
    for (const bool afterAWindowWentWithItsRepeatPending : {false, true}) {
        SCOPED_TRACE(afterAWindowWentWithItsRepeatPending ? "second window" : "first window");
        if (afterAWindowWentWithItsRepeatPending) {
            window->tabRepeatTimer()->hold();
            window->viewTabChangedSlot(ImageView::BlingTab);
            ASSERT_TRUE(window->tabRepeatTimer()->isActive());
            endWindow();
            window = new SnMainWindow;
        }
        PauseTimer* repeat = window->tabRepeatTimer();
        EXPECT_EQ(repeat->interval(), 333);
        repeat->hold();
        repeat->fire();  // a repeat from the start-up is done with
        QAction* preview = window->action(QStringLiteral("Preview Result..."));
        ASSERT_NE(preview, nullptr);

        window->viewTabChangedSlot(ImageView::BlingTab);
        EXPECT_TRUE(preview->isEnabled());
        ASSERT_TRUE(repeat->isActive());
        preview->setEnabled(false);  // undone by the repeated work alone
        ASSERT_TRUE(repeat->fire());
        EXPECT_TRUE(preview->isEnabled());
        EXPECT_FALSE(repeat->isActive()) << "the repeat repeated itself";

        window->viewTabChangedSlot(ImageView::CutOutTab);
        EXPECT_FALSE(preview->isEnabled());
        ASSERT_TRUE(repeat->isActive());
        preview->setEnabled(true);
        ASSERT_TRUE(repeat->fire());
        EXPECT_FALSE(preview->isEnabled());
        EXPECT_FALSE(repeat->isActive());
    }
}

// On an early way out the application object deletes the window without a
// close; an active window then reports its focus leaving while it goes.
TEST_F(MainWindowTest, AnActiveWindowDeletedWithoutAClose)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(waitForActive(window));
    QWidget* focus = window->findChild<QWidget*>(QStringLiteral("ToolBar-Options"));
    if (!QApplication::focusWidget() && focus) focus->setFocus();
    delete window.data();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(QApplication::activeWindow(), nullptr);
}
