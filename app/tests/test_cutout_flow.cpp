// The cut-out flow: finishing while the engine works, the saved masking
// state of a finished cut-out and its reuse when the cut-out is edited,
// cancelling, and records that their items took with them.

#include "MainWindowFixture.h"
#include "StateFileBytes.h"

#include "commands/ItemCommands.h"
#include "document/BlingObject.h"
#include "files/FileHandler.h"
#include "flow/SavedCutoutState.h"
#include "testing/FolderWatch.h"
#include "testing/FullDisk.h"
#include "testing/TestEnvironment.h"
#include "timing/PauseTimer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <cmath>
#include <unistd.h>

using namespace mwtest;

class CutoutFlowTest : public MainWindowTest {
protected:
    // A photograph with the ground above the block deleted, on the masking tab.
    bool markedPhoto()
    {
        if (!openPhoto()) return false;
        stroke(QRect(0, 0, 200, 30), 4);
        return waitIdle(thread());
    }

    // Finishes and waits until the cut-out is on the composition.
    bool finish()
    {
        window->createCutoutItemDone();
        return waitForWindow([this] { return !window->isFinishPending(); }) && waitIdle(thread());
    }

    // A photograph with marks, finished: its item on the composition, or null.
    CutoutItem* finishedCutout()
    {
        if (!markedPhoto() || !finish()) return nullptr;
        return dynamic_cast<CutoutItem*>(cutoutItems().value(0));
    }

    // The stream the file handler writes for the model as it stands.
    QByteArray currentStream()
    {
        QTemporaryFile file;
        if (!file.open() || !window->fileHandler()->saveProject(file)) return {};
        file.seek(0);
        return file.readAll();
    }
};

TEST_F(CutoutFlowTest, FinishDuringAGenerationCreatesTheItemAfterTheDrain)
{
    ASSERT_TRUE(openPhoto());
    stroke(QRect(0, 0, 200, 30), 4);
    // The stroke and the cut-out it starts are still on the engine.
    window->createCutoutItemDone();
    EXPECT_TRUE(window->isFinishPending());
    EXPECT_TRUE(cutoutItems().isEmpty());
    // Asked again while it waits: still one finish.
    window->createCutoutItemDone();

    ASSERT_TRUE(waitForWindow([this] { return !window->isFinishPending(); }));
    EXPECT_EQ(cutoutItems().size(), 1);
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(window->currentSavedState(), nullptr);
    EXPECT_EQ(model()->photo(), nullptr);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(CutoutFlowTest, EditingAndFinishingAgainRewritesTheSameRecordWithNoOldBytesLeft)
{
    ASSERT_TRUE(markedPhoto());
    ASSERT_TRUE(finish());
    ASSERT_EQ(cutoutItems().size(), 1);
    const int records = SavedCutoutState::liveCount();
    auto* item = dynamic_cast<CutoutItem*>(cutoutItems().first());
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->item(), item);
    const QByteArray first = fileBytes(record);
    ASSERT_FALSE(first.isEmpty());

    // A longer stream than the next one: bytes that must not survive.
    ASSERT_TRUE(record->open());
    record->seek(record->size());
    record->write(QByteArray(4096, 'x'));
    record->close();

    window->editCutoutItem(record);
    ASSERT_EQ(currentTab(), int(ImageView::CutOutTab));
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_EQ(window->currentSavedState(), record);
    stroke(QRect(0, 120, 200, 30), 4);
    ASSERT_TRUE(waitIdle(thread()));
    const QByteArray expected = currentStream();
    ASSERT_FALSE(expected.isEmpty());

    ASSERT_TRUE(finish());
    EXPECT_EQ(cutoutItems().size(), 1);
    EXPECT_EQ(SavedCutoutState::liveCount(), records);
    EXPECT_EQ(item->savedState(), record);
    EXPECT_EQ(fileBytes(record), expected);
    EXPECT_EQ(window->currentSavedState(), nullptr);
}

// Erasing at the cut-out's edge moves the trimmed box's corner in the
// photograph; the turned and enlarged item keeps every pixel the edit left
// alone where it was on the composition.
TEST_F(CutoutFlowTest, AnEditThatMovesTheTrimmedCornerLeavesTheObjectInPlace)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    const QPoint before = record->offset();
    ASSERT_EQ(item->offset(), before);
    const QRectF r = item->itemRect();
    item->dragScale(item->mapToScene(QPointF(r.right() * 1.5, r.bottom() * 1.5)), Qt::NoModifier);
    item->dragRotate(item->mapToScene(r.center()) + QPointF(-60, 100), Qt::ShiftModifier);
    ASSERT_GT(std::abs(item->transform().m12()), 0.1);

    // The middle of the block, in the photograph, and where it is on the canvas.
    const QPoint middle(100, 75);
    const QPointF local = QPointF(middle - before) + QPointF(0.5, 0.5);
    const QPointF onCanvas = item->mapToScene(local);
    const QRgb colour = item->pixmap().toImage().pixel((middle - before));

    window->editCutoutItem(record);
    ASSERT_EQ(currentTab(), int(ImageView::CutOutTab));
    ASSERT_TRUE(waitIdle(thread()));
    stroke(QRect(0, 0, 24, 150), 4);  // the ground along the left edge
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_TRUE(finish());
    ASSERT_EQ(cutoutItems().size(), 1);

    const QPoint after = record->offset();
    ASSERT_GT(after.x(), before.x()) << "the erased band did not move the trimmed corner";
    EXPECT_EQ(item->offset(), after);
    EXPECT_EQ(item->pixmap().toImage().pixel(middle - after), colour);
    const QPointF now = item->mapToScene(QPointF(middle - after) + QPointF(0.5, 0.5));
    EXPECT_NEAR(now.x(), onCanvas.x(), 1e-6);
    EXPECT_NEAR(now.y(), onCanvas.y(), 1e-6);
}

TEST_F(CutoutFlowTest, CancelOnABlankModelAsksNothing)
{
    ASSERT_TRUE(openPhoto());
    window->action(QStringLiteral("Cancel"))->trigger();
    EXPECT_TRUE(prompt.asked().isEmpty());
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_TRUE(cutoutItems().isEmpty());
}

TEST_F(CutoutFlowTest, CancelWithMarksAsksAndCancelKeepsTheCutout)
{
    ASSERT_TRUE(markedPhoto());
    prompt.answerButton(QMessageBox::Cancel);
    window->createCutoutItemCancelled();
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().at(0).title, QStringLiteral("Closing cut-out"));
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    EXPECT_NE(model()->photo(), nullptr);

    prompt.answerButton(QMessageBox::Discard);
    window->createCutoutItemCancelled();
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_TRUE(cutoutItems().isEmpty());
}

TEST_F(CutoutFlowTest, EditingThenCancellingLeavesTheItemAndItsRecordAsTheyWere)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    const QByteArray before = fileBytes(record);
    window->editCutoutItem(record);
    ASSERT_TRUE(waitIdle(thread()));
    stroke(QRect(0, 120, 200, 30), 4);
    ASSERT_TRUE(waitIdle(thread()));
    prompt.answerButton(QMessageBox::Discard);
    window->createCutoutItemCancelled();
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().first().title, QStringLiteral("Closing cut-out"));
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(item->savedState(), record);
    EXPECT_EQ(fileBytes(record), before);
    EXPECT_EQ(window->currentSavedState(), nullptr);
}

// Cancelling an edit asks only when the marks changed since the edit began.
TEST_F(CutoutFlowTest, CancellingAnEditAsksOnlyWhenItsMarksChanged)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    const QByteArray before = fileBytes(record);
    struct Case {
        const char* what;
        std::function<bool()> work;  // false when it could not be done
        bool asked;
    };
    const Case cases[] = {
        {"nothing, at once", [] { return true; }, false},
        {"nothing, once the engine is idle", [this] { return waitIdle(thread()); }, false},
        {"a stroke, still on its way to the engine",
         [this] {
             // The engine takes commands again once the restore's new session is open.
             if (!waitForWindow([this] { return thread()->open; })) return false;
             const int before = thread()->modificationCount();
             stroke(QRect(0, 120, 200, 30), 4);
             // Taken, and not yet applied.
             return thread()->modificationCount() == before + 1 && (thread()->isBusy() || thread()->queueLength() > 0);
         },
         true},
        {"a stroke the engine has applied",
         [this] {
             if (!waitIdle(thread())) return false;
             stroke(QRect(0, 120, 200, 30), 4);
             return waitIdle(thread());
         },
         true},
        {"a stroke undone",
         [this] {
             if (!waitIdle(thread())) return false;
             stroke(QRect(0, 120, 200, 30), 4);
             if (!waitIdle(thread())) return false;
             window->undoSlot();
             return waitIdle(thread());
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype askedBefore = prompt.asked().size();
        window->editCutoutItem(record);
        ASSERT_EQ(currentTab(), int(ImageView::CutOutTab));
        ASSERT_TRUE(c.work());
        if (c.asked) prompt.answerButton(QMessageBox::Discard);
        window->action(QStringLiteral("Cancel"))->trigger();
        EXPECT_EQ(prompt.asked().size() - askedBefore, c.asked ? 1 : 0);
        EXPECT_EQ(prompt.unexpected(), 0);
        EXPECT_EQ(prompt.pending(), 0);
        EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
        EXPECT_EQ(window->currentSavedState(), nullptr);
        ASSERT_TRUE(waitIdle(thread()));
    }
    EXPECT_EQ(item->savedState(), record);
    EXPECT_EQ(fileBytes(record), before);
}

TEST_F(CutoutFlowTest, ADeletedItemsRecordIsNeverWrittenAfterwards)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    window->editCutoutItem(item->savedState());
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_NE(window->currentSavedState(), nullptr);

    // The item goes while its cut-out is being edited: so does its record.
    const int records = SavedCutoutState::liveCount();
    delete item;
    EXPECT_EQ(SavedCutoutState::liveCount(), records - 1);
    EXPECT_EQ(window->currentSavedState(), nullptr);

    // Finishing makes a new record for a new item.
    ASSERT_TRUE(finish());
    EXPECT_EQ(cutoutItems().size(), 1);
    EXPECT_EQ(SavedCutoutState::liveCount(), records);
}

TEST_F(CutoutFlowTest, ANewCompositionGivesUpTheEditedCutoutBeforeItsItemGoes)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    window->editCutoutItem(item->savedState());
    ASSERT_TRUE(waitIdle(thread()));
    stroke(QRect(0, 120, 200, 30), 4);
    ASSERT_TRUE(waitIdle(thread()));

    prompt.answerButton(QMessageBox::Discard);
    BlingObject::instance()->newComposition();
    EXPECT_EQ(window->currentSavedState(), nullptr);
    EXPECT_TRUE(cutoutItems().isEmpty());
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(model()->photo(), nullptr);
}

TEST_F(CutoutFlowTest, ARecordThatCannotBeRestoredIsNotKeptCurrent)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    ASSERT_TRUE(record->open());
    record->resize(0);
    record->write("not a project stream");
    record->close();

    prompt.answerButton(QMessageBox::Ok);
    window->editCutoutItem(record);
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(window->currentSavedState(), nullptr);

    // A later cut-out makes its own item; the refused record is untouched.
    ASSERT_TRUE(markedPhoto());
    ASSERT_TRUE(finish());
    EXPECT_EQ(cutoutItems().size(), 2);
    EXPECT_EQ(fileBytes(record), QByteArray("not a project stream"));
}

// Finishing while the temporary folder is full: the cut-out still goes into
// the composition, the user is told at once that its masking state could not
// be kept, and a later Edit says that it cannot be edited (not that a file has
// the wrong format); so does a copy of the item.
TEST_F(CutoutFlowTest, AMaskingStateThatCannotBeKeptIsToldAtFinishAndAtEdit)
{
    const QString lost = QStringLiteral("The cut-out's masking state could not be kept (the temporary folder may be "
                                        "full).\nThe cut-out is in the composition, but it cannot be edited again.");
    const QString notEditable = QStringLiteral(
        "The masking state of this cut-out could not be kept when it was finished.\nThe cut-out cannot be edited again.");
    // Marks a photograph and finishes it, the temporary folder on the disk
    // given; the new item, or null.
    auto finishNew = [this](FullDisk* disk) -> CutoutItem* {
        const QList<QGraphicsItem*> before = cutoutItems();
        if (!markedPhoto()) return nullptr;
        const QByteArray savedTemp = qgetenv("TMPDIR");
        if (disk) qputenv("TMPDIR", QFile::encodeName(disk->filePath(".")));
        const bool finished = (!disk || disk->fill()) && finish();
        if (disk) disk->release();
        qputenv("TMPDIR", savedTemp);
        QList<QGraphicsItem*> added = cutoutItems();
        for (QGraphicsItem* old : before) added.removeOne(old);
        return finished && added.size() == 1 ? dynamic_cast<CutoutItem*>(added.first()) : nullptr;
    };

    forEachFullDisk([&](FullDisk& disk) {
        const qsizetype asked = prompt.asked().size();
        prompt.answerButton(QMessageBox::Ok);
        CutoutItem* item = finishNew(&disk);
        ASSERT_NE(item, nullptr);
        ASSERT_EQ(prompt.asked().size(), asked + 1);
        EXPECT_EQ(prompt.asked().at(asked).icon, QMessageBox::Warning);
        EXPECT_EQ(prompt.asked().at(asked).text, lost);
        SavedCutoutState* record = item->savedState();
        ASSERT_NE(record, nullptr);

        SavedCutoutState copy(*record);
        for (SavedCutoutState* edited : {record, &copy}) {
            prompt.answerButton(QMessageBox::Ok);
            window->editCutoutItem(edited);
            EXPECT_EQ(prompt.asked().constLast().text, notEditable);
            EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
            EXPECT_EQ(window->currentSavedState(), nullptr);
            EXPECT_EQ(model()->photo(), nullptr);
        }
        EXPECT_EQ(prompt.asked().size(), asked + 3);
        EXPECT_EQ(prompt.unexpected(), 0);
    });
    // With room, a finished cut-out is kept and opens again.
    CutoutItem* item = finishNew(nullptr);
    ASSERT_NE(item, nullptr);
    const qsizetype asked = prompt.asked().size();
    window->editCutoutItem(item->savedState());
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    EXPECT_EQ(prompt.asked().size(), asked);
}

TEST_F(CutoutFlowTest, ACopiedRecordHoldsTheSameBytesAtOffsetZero)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    // The deleted band above the block is trimmed away.
    EXPECT_EQ(record->offset().x(), 0);
    EXPECT_GE(record->offset().y(), 20);
    SavedCutoutState copy(*record);
    EXPECT_EQ(copy.offset(), QPoint(0, 0));
    EXPECT_EQ(copy.item(), nullptr);
    EXPECT_NE(copy.fileName(), record->fileName());
    EXPECT_EQ(fileBytes(&copy), fileBytes(record));
}

namespace {

int objectPixels(const QImage& picture)
{
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb c = picture.pixel(x, y);
            if (qRed(c) > 180 && qGreen(c) < 90 && qBlue(c) < 90) ++count;
        }
    return count;
}

}  // namespace

class SaveOnTheMaskingTabTest : public CutoutFlowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SaveOnTheMaskingTabTest, SaveFinishesTheCutoutFirstAndThePictureHoldsIt)
{
    const bool engineBusy = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("composition.png"));
    ASSERT_TRUE(openPhoto());
    stroke(QRect(0, 0, 200, 30), 4);
    if (!engineBusy) {
        ASSERT_TRUE(waitIdle(thread()));
    }

    prompt.answerFile(path);
    window->action(QStringLiteral("&Save"))->trigger();
    // While the engine works the save waits for the finish.
    EXPECT_EQ(window->isFinishPending(), engineBusy);
    EXPECT_EQ(QFile::exists(path), !engineBusy);
    // The save follows the finish at once: the picture is there or never comes.
    ASSERT_TRUE(waitForWindow([&] { return !window->isFinishPending(); }));
    ASSERT_TRUE(QFile::exists(path)) << "the picture was not written";
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));
    EXPECT_EQ(cutoutItems().size(), 1);
    const QImage saved(path);
    ASSERT_FALSE(saved.isNull());
    EXPECT_GT(objectPixels(saved), 100) << "the cut-out is not in the saved picture";
    // Asked once for the name, nothing else.
    EXPECT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.unexpected(), 0);
}
INSTANTIATE_TEST_SUITE_P(EngineBusyOrIdle, SaveOnTheMaskingTabTest, ::testing::Bool());

// A save from the masking tab finishes the cut-out, which closes the
// photograph, before it asks for a name or writes: the photograph's own file
// is refused all the same, by whatever path it is named, and so is a known
// picture name that is the photograph's (Save, and Save when closing).
TEST_F(CutoutFlowTest, SavingOverThePhotographBeingFinishedIsRefused)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto path = [&](const char* name) { return folder.filePath(QString::fromLatin1(name)); };
    auto bytesOf = [](const QString& name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    // Opens the file as the photograph on the masking tab, with marks (still
    // on the engine unless waited for).
    auto markFile = [&](const QString& name, bool wait = true) {
        if (!window->fileHandler()->loadImage(name)) return false;
        window->switchToMaskingTab();
        if (!waitIdle(thread())) return false;
        stroke(QRect(0, 0, 200, 30), 4);
        return !wait || waitIdle(thread());
    };
    const QString refused = QStringLiteral("You can not save the generated file over the original file");

    const QString photo = path("photo.png");
    ASSERT_TRUE(blockPhoto().save(photo));
    const QByteArray original = bytesOf(photo);
    ASSERT_TRUE(QDir().mkpath(path("sub")));
    ASSERT_TRUE(QFile::link(photo, path("link.png")));
    ASSERT_EQ(::link(QFile::encodeName(photo).constData(), QFile::encodeName(path("hard.png")).constData()), 0);

    // Save without a known name, while the engine still works (the save
    // waits for the finish): the dialog, until a name is not the photograph's.
    ASSERT_TRUE(markFile(photo, false));
    const QStringList sameFile{photo, path("link.png"), path("hard.png"), path("sub/../photo.png")};
    for (const QString& name : sameFile) {
        prompt.answerFile(name);
        prompt.answerButton(QMessageBox::Ok);
    }
    prompt.answerFile(path("other.png"));
    window->action(QStringLiteral("&Save"))->trigger();
    EXPECT_TRUE(window->isFinishPending());
    ASSERT_TRUE(waitForWindow([&] { return !window->isFinishPending(); }));
    EXPECT_EQ(cutoutItems().size(), 1);
    EXPECT_EQ(bytesOf(photo), original);
    ASSERT_EQ(prompt.asked().size(), 2 * sameFile.size() + 1);
    for (int i = 0; i < sameFile.size(); ++i) {
        EXPECT_EQ(prompt.asked().at(2 * i + 1).icon, QMessageBox::Warning);
        EXPECT_EQ(prompt.asked().at(2 * i + 1).text, refused);
    }
    EXPECT_EQ(window->fileHandler()->exportFileName(), path("other.png"));
    EXPECT_EQ(prompt.unexpected(), 0);

    // Save with a known name, the picture now opened as the photograph: refused,
    // and the dialog asks for another.
    const QByteArray picture = bytesOf(path("other.png"));
    ASSERT_TRUE(markFile(path("other.png")));
    const qsizetype asked = prompt.asked().size();
    prompt.answerButton(QMessageBox::Ok);
    prompt.answerFile(path("third.png"));
    window->action(QStringLiteral("&Save"))->trigger();
    ASSERT_TRUE(waitForWindow([&] { return !window->isFinishPending(); }));
    EXPECT_EQ(bytesOf(path("other.png")), picture);
    ASSERT_EQ(prompt.asked().size(), asked + 2);
    EXPECT_EQ(prompt.asked().at(asked).text, refused);
    EXPECT_TRUE(QFile::exists(path("third.png")));

    // Closing with the masking tab open: the save the close asks for is refused too.
    const QByteArray third = bytesOf(path("third.png"));
    ASSERT_TRUE(markFile(path("third.png")));
    prompt.answerButton(QMessageBox::Save);
    prompt.answerButton(QMessageBox::Ok);
    prompt.answerFile(path("fourth.png"));
    ASSERT_TRUE(closeWindow());
    EXPECT_EQ(prompt.asked().at(asked + 2).title, QStringLiteral("Unsaved changes"));
    EXPECT_EQ(prompt.asked().at(asked + 3).text, refused);
    EXPECT_TRUE(QFile::exists(path("fourth.png")));
    EXPECT_EQ(bytesOf(path("third.png")), third);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(CutoutFlowTest, ADroppedPictureAsksOnceAboutTheMarksAndNeverAboutTheComposition)
{
    ASSERT_TRUE(markedPhoto());
    // "Cancel" keeps the cut-out and ignores the drop.
    prompt.answerButton(QMessageBox::Cancel);
    window->receivedImageSlot(NamedImage(blockPhoto(120, 90)));
    EXPECT_EQ(model()->photo()->width(), 200);
    EXPECT_TRUE(cutoutItems().isEmpty());

    // "Save" finishes the cut-out into the composition and opens the
    // picture: one question, and the composition is neither exported nor
    // asked about, since the drop leaves it as it is.
    prompt.answerButton(QMessageBox::Save);
    window->receivedImageSlot(NamedImage(blockPhoto(120, 90)));
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_EQ(cutoutItems().size(), 1);
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->width(), 120);
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    ASSERT_EQ(prompt.asked().size(), 2);
    EXPECT_EQ(prompt.asked().at(1).title, QStringLiteral("Closing cut-out"));
    EXPECT_EQ(prompt.unexpected(), 0);

    // "Discard" drops the marks and opens the next picture, again with one
    // question; the composition keeps its cut-out.
    stroke(QRect(0, 0, 120, 20), 4);
    ASSERT_TRUE(waitIdle(thread()));
    prompt.answerButton(QMessageBox::Discard);
    window->receivedImageSlot(NamedImage(blockPhoto(150, 100)));
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->width(), 150);
    EXPECT_EQ(cutoutItems().size(), 1);
    ASSERT_EQ(prompt.asked().size(), 3);
    EXPECT_EQ(prompt.asked().at(2).title, QStringLiteral("Closing cut-out"));

    // Unmarked, the next picture opens without a question, though the
    // composition has changes that were never saved.
    ASSERT_TRUE(BlingObject::instance()->isModified());
    window->receivedImageSlot(NamedImage(blockPhoto(180, 120)));
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->width(), 180);
    EXPECT_EQ(prompt.asked().size(), 3);
    EXPECT_EQ(prompt.unexpected(), 0);
}

// A picture dropped over a marked photograph and "Save": the finish shows
// the composition tab and the picture the masking tab at once, or once the
// engine is done. The picture's strokes then undo and redo by their keys.
class DropAndSaveTest : public CutoutFlowTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DropAndSaveTest, ThePicturesStrokesUndoAndRedoByTheirKeys)
{
    const bool engineBusy = GetParam();
    // The tab changes' work runs once more when the test says the pause
    // has passed; as it would have by the time the user drops a picture.
    PauseTimer* repeat = window->tabRepeatTimer();
    repeat->hold();
    auto pausePasses = [repeat] {
        for (int pauses = 0; repeat->isActive() && pauses < 4; ++pauses) repeat->fire();
        return !repeat->isActive();
    };
    ASSERT_TRUE(markedPhoto());
    ASSERT_TRUE(pausePasses());
    if (engineBusy) stroke(QRect(0, 120, 200, 30), 4);

    prompt.answerButton(QMessageBox::Save);
    window->receivedImageSlot(NamedImage(blockPhoto(120, 90)));
    EXPECT_EQ(window->isFinishPending(), engineBusy);
    ASSERT_TRUE(waitForWindow([this] { return !window->isFinishPending(); }) && waitIdle(thread()));
    EXPECT_EQ(cutoutItems().size(), 1);
    ASSERT_NE(model()->photo(), nullptr);
    EXPECT_EQ(model()->photo()->width(), 120);
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    EXPECT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.unexpected(), 0);
    ASSERT_TRUE(pausePasses());

    stroke(QRect(0, 0, 120, 20), 4);
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_TRUE(model()->statusArray()->statusesPresent() & ZvStatusDelete);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(waitForActive(window));
    const struct {
        QKeySequence keys;
        bool marked;
    } steps[] = {{QKeySequence::Undo, false}, {QKeySequence(Qt::CTRL | Qt::Key_Y), true}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.keys.toString().toStdString());
        QTest::keySequence(window, step.keys);
        ASSERT_TRUE(waitIdle(thread()));
        EXPECT_EQ(bool(model()->statusArray()->statusesPresent() & ZvStatusDelete), step.marked);
    }
}
INSTANTIATE_TEST_SUITE_P(EngineBusyOrIdle, DropAndSaveTest, ::testing::Bool());

TEST_F(CutoutFlowTest, APictureDroppedWhileACutoutIsEditedMakesACutoutOfItsOwn)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    SavedCutoutState* record = item->savedState();
    const QByteArray before = fileBytes(record);
    const QImage pictureBefore = item->sourcePixmap().toImage();
    window->editCutoutItem(record);
    ASSERT_TRUE(waitIdle(thread()));
    stroke(QRect(0, 120, 200, 30), 4);
    ASSERT_TRUE(waitIdle(thread()));

    // The edit's marks are discarded for the dropped picture, whose finish
    // leaves the edited cut-out and its record as they were.
    prompt.answerButton(QMessageBox::Discard);
    window->receivedImageSlot(NamedImage(blockPhoto(120, 90)));
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_EQ(window->currentSavedState(), nullptr);
    stroke(QRect(0, 0, 120, 20), 4);
    ASSERT_TRUE(finish());
    EXPECT_EQ(cutoutItems().size(), 2);
    EXPECT_EQ(item->savedState(), record);
    EXPECT_EQ(fileBytes(record), before);
    EXPECT_EQ(item->sourcePixmap().toImage(), pictureBefore);
    EXPECT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(CutoutFlowTest, AfterASaveAndANewCompositionQuittingAsksNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("composition.png"));
    ASSERT_NE(finishedCutout(), nullptr);
    prompt.answerFile(path);
    window->action(QStringLiteral("&Save"))->trigger();
    ASSERT_TRUE(QFile::exists(path));

    // Saved: the new composition asks nothing, and nothing is left to ask
    // about at the quit.
    window->action(QStringLiteral("New Composition..."))->trigger();
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_TRUE(cutoutItems().isEmpty());
    EXPECT_FALSE(BlingObject::instance()->isModified());
    ASSERT_TRUE(closeWindow());
    ASSERT_EQ(prompt.asked().size(), 1);
    EXPECT_EQ(prompt.asked().first().kind, ScriptedPrompt::Asked::SaveFile);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(CutoutFlowTest, ALargePhotographsCutoutReopensForEditing)
{
    // Photographs this size are worked on at half resolution.
    ASSERT_TRUE(openPhoto(blockPhoto(1280, 960, QRect(300, 200, 600, 500))));
    stroke(QRect(0, 0, 600, 60), 4);
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_TRUE(finish());
    auto* item = dynamic_cast<CutoutItem*>(cutoutItems().value(0));
    ASSERT_NE(item, nullptr);
    window->editCutoutItem(item->savedState());
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    EXPECT_TRUE(prompt.asked().isEmpty()) << prompt.asked().value(0).text.toStdString();
    ASSERT_TRUE(waitIdle(thread()));
    EXPECT_NE(model()->photo(), nullptr);
}

TEST_F(CutoutFlowTest, TheEditCommandReopensTheSelectedCutoutAndAClonedItemKeepsItsOwnRecord)
{
    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    const int records = SavedCutoutState::liveCount();

    // A clone gets a record of its own, with the same stream.
    item->graphicsItem()->scene()->clearSelection();
    item->graphicsItem()->setSelected(true);
    CopyItemCommand copyCommand;
    executeItemCommand(copyCommand);
    ASSERT_EQ(cutoutItems().size(), 2);
    EXPECT_EQ(SavedCutoutState::liveCount(), records + 1);
    auto* copy = dynamic_cast<CutoutItem*>(BlingItem::selectedItem());
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy->savedState(), item->savedState());
    EXPECT_EQ(fileBytes(copy->savedState()), fileBytes(item->savedState()));

    // Editing the clone: it opens its own record and, finished as it was,
    // stays where it is although its record began at (0, 0).
    const QPointF copyPlace = copy->pos();
    EditCutoutCommand edit;
    executeItemCommand(edit);
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    EXPECT_EQ(window->currentSavedState(), copy->savedState());
    ASSERT_TRUE(waitIdle(thread()));
    ASSERT_TRUE(finish());
    EXPECT_EQ(cutoutItems().size(), 2);
    EXPECT_EQ(copy->savedState()->offset(), item->offset());
    EXPECT_EQ(copy->pos(), copyPlace);

    // Deleting the original takes only its own record.
    SavedCutoutState* copyRecord = copy->savedState();
    item->graphicsItem()->scene()->clearSelection();
    item->graphicsItem()->setSelected(true);
    DeleteItemCommand deleteCommand;
    executeItemCommand(deleteCommand);
    EXPECT_EQ(cutoutItems().size(), 1);
    EXPECT_EQ(SavedCutoutState::liveCount(), records);
    EXPECT_FALSE(fileBytes(copyRecord).isEmpty());
}

// With TMPDIR naming a folder that does not exist, Qt's temporary folder is
// "" and the names made from it began at the root: a finished cut-out's
// masking state and the PDF output's scratch file went into "/" (as root) or
// could not be made (the state was lost, the PDF not saved). The masking
// state now goes into a private folder of the user's, the PDF is written
// through a save file beside it, and nothing lands in "/" or in the working
// folder.
TEST_F(CutoutFlowTest, WithoutATemporaryFolderTheMaskingStateAndAPdfGoWhereTheyBelong)
{
    const QTemporaryDir place(TestEnvironment::root() + "/place-XXXXXX");
    const QString work = place.path() + "/work";
    const QString pictures = place.path() + "/pictures";
    ASSERT_TRUE(QDir().mkpath(work) && QDir().mkpath(pictures));
    struct Surroundings {
        QString folder = QDir::currentPath();
        QByteArray temp = qgetenv("TMPDIR");
        ~Surroundings()
        {
            QDir::setCurrent(folder);
            qputenv("TMPDIR", temp);
        }
    } restore;
    ASSERT_TRUE(QDir::setCurrent(work));
    qputenv("TMPDIR", QFile::encodeName(place.path() + "/no-such-folder"));
    FolderWatch watch({"/", work, pictures});
    ASSERT_TRUE(watch.isValid());

    CutoutItem* item = finishedCutout();
    ASSERT_NE(item, nullptr);
    for (const ScriptedPrompt::Asked& asked : prompt.asked())
        EXPECT_FALSE(asked.text.contains("could not be kept")) << asked.text.toStdString();
    SavedCutoutState* record = item->savedState();
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isKept());
    const QString privateFolder = TestEnvironment::root() + "/runtime/Tessaly";
    EXPECT_EQ(QFileInfo(record->fileName()).path(), privateFolder);
    SavedCutoutState copy(*record);
    EXPECT_TRUE(copy.isKept());
    EXPECT_EQ(QFileInfo(copy.fileName()).path(), privateFolder);
    EXPECT_EQ(fileBytes(&copy), fileBytes(record));
    // The kept state opens again.
    window->editCutoutItem(record);
    EXPECT_EQ(currentTab(), int(ImageView::CutOutTab));
    ASSERT_TRUE(waitIdle(thread()));
    window->createCutoutItemCancelled();
    EXPECT_EQ(currentTab(), int(ImageView::BlingTab));

    const QString pdf = pictures + "/picture.pdf";
    prompt.answerFile(pdf);
    EXPECT_TRUE(window->fileSaveAsSlot());
    QFile saved(pdf);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray bytes = saved.readAll();
    EXPECT_TRUE(bytes.startsWith("%PDF"));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    EXPECT_EQ(QDir(pictures).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"picture.pdf"});
    EXPECT_EQ(prompt.unexpected(), 0);

    // Nothing of the program's in "/" (other programs may write there),
    // nothing at all in the working folder.
    const QStringList created = watch.created();
    QStringList landed;
    for (const QString& name : created) {
        if (name.startsWith(work + "/") ||
            (!name.startsWith(place.path()) && name.contains("tessaly", Qt::CaseInsensitive)))
            landed << name;
    }
    EXPECT_TRUE(landed.isEmpty()) << landed.join(' ').toStdString();
}
