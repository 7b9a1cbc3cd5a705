// The long work on a photograph that runs on a thread of its own while the
// real main window waits (offscreen): the set-up of a picture that keeps its
// size, a cut-out's finish and the read-back of its masking state. Each shows
// its progress; Cancel gives it up and leaves everything as it was; the quit
// key gives it up and quits without starting long work of its own. A close
// on the masking tab keeps the finished cut-out's state in memory, and writes
// it when the close does not go on. The work is held where a large
// photograph's would run long. A quit gives the composition of a large
// canvas's backdrop up the same way.

#include "GiveUpInProgress.h"
#include "MainWindowFixture.h"
#include "StateFileBytes.h"
#include "files/FileHandler.h"
#include "flow/SavedCutoutState.h"
#include "items/Backdrop.h"
#include "jobs/BackgroundJob.h"
#include "model/SegmentationStuff.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

using namespace mwtest;

namespace {

// The label of a progress dialog.
QString labelOf(const QProgressDialog* progress)
{
    const QLabel* label = progress ? progress->findChild<QLabel*>() : nullptr;
    return label ? label->text() : QString();
}

// While it lives, the next work is held, and once its progress shows, the
// user cancels it with the dialog's button; the label it showed goes to
// label. A Cancel that cannot be made lets the work go (HeldWork).
class CancelWhenShown {
public:
    explicit CancelWhenShown(const Awaited& awaited = Awaited())
        : m_held([] { BackgroundJob::holdForTests(false); },
                 awaited.orSay("the work to be given up by Cancel in its progress"))
    {
        BackgroundJob::holdForTests(true);
        QTimer::singleShot(0, &m_context, [this] {
            cancelled = giveUpInProgress(InProgress::Cancel, m_held, "the work's progress", &label);
        });
    }
    // The work is through with: no longer held.
    void letGo() { m_held.letGo(); }

    QString label;
    bool cancelled = false;

private:
    HeldWork m_held;
    // The user's act comes no more once this is gone.
    QObject m_context;
};

class LongWorkGivenUp : public MainWindowTest {
protected:
    void TearDown() override
    {
        BackgroundJob::holdForTests(false);
        MainWindowTest::TearDown();
    }

    bool markedPhoto(const QImage& picture = blockPhoto())
    {
        if (!openPhoto(picture)) return false;
        stroke(QRect(0, 0, 200, 30), 4);
        return waitIdle(thread());
    }

    bool finish()
    {
        window->createCutoutItemDone();
        return waitForWindow([this] { return !window->isFinishPending(); }) && waitIdle(thread());
    }
};

}  // namespace

TEST_F(LongWorkGivenUp, ADroppedPicturesSetUpShowsProgressAndCancelKeepsWhatWasOpen)
{
    ASSERT_TRUE(openPhoto());
    const SnSourceImage* before = model()->photo();
    const NamedImage dropped(blockPhoto(900, 600), QUrl(QStringLiteral("http://example.org/photo.png")));

    CancelWhenShown user;
    EXPECT_FALSE(window->fileHandler()->loadImage(dropped, FileHandler::NoLostWorkCheck));
    user.letGo();
    EXPECT_TRUE(user.cancelled);
    EXPECT_EQ(user.label, QStringLiteral("Preparing photo.png"));
    EXPECT_EQ(model()->photo(), before);
    EXPECT_EQ(prompt.unexpected(), 0);

    // Not held, it opens, its working copy made for the model's divisor.
    ASSERT_TRUE(window->fileHandler()->loadImage(dropped, FileHandler::NoLostWorkCheck));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->fullImage().size(), QSize(900, 600));
    EXPECT_EQ(model()->photo()->workingDivisor(), model()->resolution());
    EXPECT_EQ(model()->photo()->working().size(), model()->workingSize());
    ASSERT_NE(model()->cutoutImage(), nullptr);
    EXPECT_EQ(model()->cutoutImage()->fullImage(), model()->photo()->fullImage());
    EXPECT_NE(model()->cutoutImage()->fullImage().constBits(), model()->photo()->fullImage().constBits());
    EXPECT_TRUE(waitIdle(thread()));
}

TEST_F(LongWorkGivenUp, AFinishGivenUpLeavesTheEditedCutoutAndItsRecordAsTheyWere)
{
    ASSERT_TRUE(markedPhoto());
    ASSERT_TRUE(finish());
    ASSERT_EQ(cutoutItems().size(), 1);
    auto* item = dynamic_cast<CutoutItem*>(cutoutItems().first());
    SavedCutoutState* record = item->savedState();
    const QByteArray saved = fileBytes(record);
    ASSERT_FALSE(saved.isEmpty());
    const qint64 picture = item->graphicsItem()->boundingRect().width();

    window->editCutoutItem(record);
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_EQ(currentTab(), int(ImageView::CutOutTab));
    stroke(QRect(0, 120, 200, 30), 4);
    ASSERT_TRUE(waitIdle(thread()));

    CancelWhenShown user;
    window->createCutoutItemDone();
    user.letGo();
    EXPECT_TRUE(user.cancelled);
    EXPECT_EQ(user.label, QStringLiteral("Finishing the cut-out"));
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    EXPECT_NE(model()->photo(), nullptr);
    EXPECT_EQ(window->currentSavedState(), record);
    EXPECT_EQ(fileBytes(record), saved);
    EXPECT_EQ(item->graphicsItem()->boundingRect().width(), picture);

    // Not held, the same finish rewrites the record whole.
    ASSERT_TRUE(finish());
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(cutoutItems().size(), 1);
    const QByteArray rewritten = fileBytes(record);
    EXPECT_FALSE(rewritten.isEmpty());
    EXPECT_NE(rewritten, saved);
    EXPECT_TRUE(record->isKept());
}

TEST_F(LongWorkGivenUp, AReadBackGivenUpLeavesTheCompositionAsItWas)
{
    ASSERT_TRUE(markedPhoto());
    ASSERT_TRUE(finish());
    auto* item = dynamic_cast<CutoutItem*>(cutoutItems().value(0));
    ASSERT_NE(item, nullptr);

    CancelWhenShown user;
    window->editCutoutItem(item->savedState());
    user.letGo();
    EXPECT_TRUE(user.cancelled);
    EXPECT_EQ(user.label, QStringLiteral("Opening the cut-out"));
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(model()->photo(), nullptr);
    EXPECT_EQ(window->currentSavedState(), nullptr);
    EXPECT_EQ(prompt.unexpected(), 0);

    // Not held, it is read back onto the masking tab.
    window->editCutoutItem(item->savedState());
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->fullImage().size(), blockPhoto().size());
}

// Every progress dialog shown, by its label; from the second one on, each is
// cancelled as it shows (it would be held for ever).
class ProgressWatch : public QObject {
public:
    ProgressWatch() { qApp->installEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* progress = qobject_cast<QProgressDialog*>(watched);
        if (progress && event->type() == QEvent::Show) {
            shown << labelOf(progress);
            if (shown.size() > 1)
                QTimer::singleShot(0, progress, [progress] {
                    if (QPushButton* cancel = progress->findChild<QPushButton*>()) cancel->click();
                });
        }
        return false;
    }
    QStringList shown;
};

// The quit key during the user's finish gives it up and quits: the close that
// follows asks its question but does not start a finish of its own.
TEST_F(LongWorkGivenUp, TheQuitKeyDuringAFinishQuitsWithoutAnotherFinish)
{
    ASSERT_TRUE(markedPhoto());
    ProgressWatch watch;
    BackgroundJob::holdForTests(true);
    HeldWork held([] { BackgroundJob::holdForTests(false); },
                  "the finish to be given up by the quit key in its progress");
    bool givenUp = false;
    QObject theFinish;
    QTimer::singleShot(0, &theFinish, [&] {
        // The dialog has the keyboard: the user's Ctrl+Q lands there.
        givenUp = giveUpInProgress(InProgress::QuitKey, held, "the finish's progress");
    });
    prompt.answerButton(QMessageBox::Discard);
    window->createCutoutItemDone();
    ASSERT_TRUE(givenUp) << "the finish was not given up by the quit key in its progress";
    EXPECT_TRUE(waitForWindow([&] { return !window || watch.shown.size() > 1; }, "the window to close"));
    EXPECT_EQ(watch.shown, QStringList{QStringLiteral("Finishing the cut-out")});
    EXPECT_FALSE(window);
}

// Closed on the masking tab, the program finishes the cut-out first; its
// masking state waits in memory, and is written once the close does not go
// on, so that the cut-out can be edited again.
TEST_F(LongWorkGivenUp, ACloseThatDoesNotGoOnWritesTheStateItsFinishKept)
{
    ASSERT_TRUE(markedPhoto());
    window->switchToMaskingTab();
    prompt.answerButton(QMessageBox::Cancel);
    window->close();
    ASSERT_TRUE(window);
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    auto* item = dynamic_cast<CutoutItem*>(cutoutItems().value(0));
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    EXPECT_FALSE(record->hasPendingState());
    EXPECT_TRUE(record->isKept());
    EXPECT_FALSE(fileBytes(record).isEmpty());

    window->editCutoutItem(record);
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->fullImage().size(), blockPhoto().size());
}

// A quit while a large canvas's backdrop is composed on its thread gives that
// work up rather than waiting for it: the unsaved-changes test composes the
// backdrop itself, and the application's end lets the backdrop and its frame
// go while their work is still held. The work ends later on its own.
TEST_F(LongWorkGivenUp, AQuitWhileTheBackdropIsComposedGivesItUp)
{
    const qint64 usual = BackdropController::composedOnAThreadFrom();
    BackdropController::setComposedOnAThreadFrom(1);
    struct Restore {
        qint64 pixels;
        ~Restore()
        {
            BackdropController::holdForTests(false);
            BackdropController::setComposedOnAThreadFrom(pixels);
        }
    } restore{usual};
    QImage picture(64, 48, QImage::Format_ARGB32);
    picture.fill(qRgba(40, 160, 90, 160));
    BackdropController::holdForTests(true);
    HeldWork held([] { BackdropController::holdForTests(false); },
                  "the backdrop and its frame to be let go once the quit is through");
    ItemController* items = ItemController::instance();
    items->setBackdropPixmapSlot(QPixmap::fromImage(picture), QSize(640, 480));
    ASSERT_TRUE(items->backdropController()->isComposing());
    ASSERT_TRUE(waitForWindow([] { return BackdropController::heldForTests() == 2; },
                              "the backdrop and its frame to be held on their threads"));
    prompt.answerButton(QMessageBox::Discard);
    EXPECT_TRUE(returnsWhileHeld(
        [&] {
            window->quitAction()->trigger();
            waitForWindow([&] { return !window; }, "the window to close");
            // As the application's end does.
            ItemController::destroyInstance();
        },
        [] { BackdropController::holdForTests(false); }, "the quit while the backdrop and its frame are held"));
    EXPECT_FALSE(window);
    EXPECT_EQ(BackdropController::heldForTests(), 2) << "the work was let go before the quit was through";
    held.letGo();
    EXPECT_TRUE(waitForWindow([] { return BackdropController::heldForTests() == 0 && BackgroundJob::running() == 0; },
                              "the work given up to end on its threads"));
}
