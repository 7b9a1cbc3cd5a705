// The file handler's photographs: the recent files and last folder, opening
// a photograph from a file, a received picture or the command line, closing
// it, new and discarded cut-outs, and a new composition.

#include "FileHandlerTestSupport.h"

#include "document/BlingObject.h"
#include "files/PhotographPrefetch.h"
#include "import/NamedImage.h"
#include "model/SnSourceImage.h"
#include "scene/CutoutController.h"

#include "testing/FifoFeeder.h"

#include <QGraphicsScene>
#include <QSignalSpy>
#include <QUrl>

namespace {

// Drives a FileHandler against a model, a host that records its calls and a prompt that plays
// scripted answers. A test queues its answers before it calls the handler, because a question is
// answered while the call runs, then waits for the worker thread to be idle before it looks at the
// model's photograph. Results are read from three sides: the photograph, the recorded host calls
// and the questions asked. Settings carry the recent files from one handler to the next. The
// cut-out and composition fixtures attach a shared object to their own scene and let go of it
// again before the base fixture is torn down.
QStringList storedRecentFiles()
{
    // Reads the settings afresh, so a test compares what was stored and not what a handler holds
    // in memory. A key never written gives an empty list.
    return QSettings().value(QStringLiteral("FileHandling/RecentFiles")).toStringList();
}

}  // namespace

// --- recent files and the last folder -------------------------------------------

TEST_F(FileHandlerTest, RecentFilesAreDeduplicatedCappedAndSilentWhenUnchanged)
{
    QStringList files;
    for (int i = 0; i < 7; ++i) files << photoFile(QStringLiteral("p%1.png").arg(i));
    const QString missing = folder.filePath(QStringLiteral("missing.png"));

    struct Case {
        const char* name;
        QList<int> added;     // indexes into files; -1 the missing file, -2 an empty name
        QList<int> expected;  // the list afterwards, newest first
        int announcements;
    };
    // The cap is five. Adding 0 to 5 pushes 0 off the end and leaves 5, 4, 3, 2, 1 after six
    // announcements; adding 5 again finds it in front already, so the count stays at six. Adding
    // 0, 1, 2, 0 gives 2, 1, 0 first and then 0, 2, 1: a move to the front is a change and is
    // announced, the fourth.
    const Case cases[] = {
        {"one file", {0}, {0}, 1},
        {"the same file twice keeps one entry", {0, 0}, {0}, 1},
        {"a sixth distinct file drops the oldest", {0, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, 6},
        {"an older entry moves to the front", {0, 1, 2, 0}, {0, 2, 1}, 4},
        {"the first entry again changes nothing", {0, 1, 2, 3, 4, 5, 5}, {5, 4, 3, 2, 1}, 6},
        {"a missing or empty name changes nothing", {0, -1, -2}, {0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the handler is made, which starts from the stored list; otherwise the
        // entries of the previous case would be in it.
        QSettings().remove(QStringLiteral("FileHandling"));
        FileHandler fresh(host, *model);
        QSignalSpy changed(&fresh, &FileHandler::recentFilesChanged);
        for (int i : c.added) fresh.addRecentFile(i == -1 ? missing : i == -2 ? QString() : files[i]);
        QStringList expected;
        // Entries are kept in canonical form, so the expected names are resolved the same way; a
        // temporary folder reached through a link would otherwise not match.
        for (int i : c.expected) expected << QFileInfo(files[i]).canonicalFilePath();
        EXPECT_EQ(fresh.recentFiles(), expected);
        EXPECT_EQ(storedRecentFiles(), c.announcements ? expected : QStringList());
        // Stops the test on a wrong count, since last() on an empty spy is not valid.
        ASSERT_EQ(changed.count(), c.announcements);
        // The signal carries the whole list after the change, not just the entry that was added.
        EXPECT_EQ(changed.last().at(0).toStringList(), expected);
        // The next handler starts from the stored list.
        EXPECT_EQ(FileHandler(host, *model).recentFiles(), expected);
    }
}

// Two spellings of one file, a path with dots and a symbolic link, resolve to the same canonical
// name. The second addition therefore finds its entry present, and one entry is left.
TEST_F(FileHandlerTest, RecentFilesNameTheFileItselfThroughLinksAndDots)
{
    const QString file = photoFile(QStringLiteral("sub/photo.png"));
    ASSERT_TRUE(QFile::link(file, folder.filePath(QStringLiteral("link.png"))));
    handler->addRecentFile(folder.filePath(QStringLiteral("sub/../sub/photo.png")));
    handler->addRecentFile(folder.filePath(QStringLiteral("link.png")));
    EXPECT_EQ(handler->recentFiles(), QStringList{QFileInfo(file).canonicalFilePath()});
}

TEST_F(FileHandlerTest, LastImageDirHoldsTheFolderOfWhatWasOpenedOrChosen)
{
    // With nothing opened or chosen yet, the home folder stands in. The call is static, so the
    // folder does not belong to one handler.
    EXPECT_EQ(FileHandler::lastImageDir(), QDir::homePath());

    const QString opened = photoFile(QStringLiteral("opened/photo.png"));
    ASSERT_TRUE(openFile(opened));
    EXPECT_EQ(FileHandler::lastImageDir(), QFileInfo(opened).path());

    // This file is never created: choosing a name in the dialog is enough to move the folder,
    // whether or not anything is loaded from it.
    const QString chosen = folder.filePath(QStringLiteral("chosen/other.jpg"));
    prompt->answerFile(chosen);
    EXPECT_EQ(handler->askImageFilename(&host.window), chosen);
    EXPECT_EQ(FileHandler::lastImageDir(), QFileInfo(chosen).path());

    // A cancelled dialog keeps the folder.
    prompt->answerFile(QString());
    // An empty file name is how the dialog reports Cancel, and it is handed on to the caller as it
    // is.
    EXPECT_EQ(handler->askImageFilename(), QString());
    EXPECT_EQ(FileHandler::lastImageDir(), QFileInfo(chosen).path());
    EXPECT_EQ(prompt->unexpected(), 0);
}

// --- opening a photograph ---------------------------------------------------------

TEST_F(FileHandlerTest, OpeningAFileMakesItCurrentAndRemembersIt)
{
    const QString path = photoFile(QStringLiteral("photo.png"));
    ASSERT_TRUE(openFile(path));
    ASSERT_NE(model->photo(), nullptr);
    // The photograph keeps the path as it was given, while the recent list below holds the
    // canonical form; the two can differ for the same file.
    EXPECT_EQ(model->photo()->fileName(), path);
    EXPECT_EQ(model->photo()->width(), 160);
    // The whole list is compared, so this also shows that opening by this route put no question
    // about unsaved changes to the host.
    EXPECT_EQ(host.calls, QStringList{QStringLiteral("status %1 2000").arg(path)});
    EXPECT_EQ(handler->recentFiles(), QStringList{QFileInfo(path).canonicalFilePath()});
    EXPECT_TRUE(prompt->asked().isEmpty());
    EXPECT_TRUE(handler->projectFileName().isEmpty());
}

// Project files are not offered: their entry points exist and leave
// everything as it was, even with a sound stream of another photograph at
// hand. The handler hears of every photograph the model takes.
TEST_F(FileHandlerTest, TheProjectEntryPointsDoNothingAndTheHandlerHearsThePhotographChange)
{
    ASSERT_TRUE(openFile(photoFile(QStringLiteral("first.png"))));
    const QString project = folder.filePath(QStringLiteral("first.state"));
    // Writes a real project of the first photograph. With the second one open afterwards, a load
    // that did take place would show as a changed photograph.
    ASSERT_TRUE(handler->saveProject(project));
    ASSERT_TRUE(openFile(photoFile(QStringLiteral("second.png"), twoColourPhoto(120, 90, QRect(10, 10, 40, 40)))));
    const SnSourceImage* shown = model->photo();
    // Taken after the project was saved, so its file is in the list and a further file written by
    // one of the save slots would stand out.
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    const QStringList recent = handler->recentFiles();
    // The openings above left calls on the host and the engine; cleared here, whatever is recorded
    // later comes from the project slots.
    host.calls.clear();
    engine.clearCalls();

    struct Call {
        const char* slot;
        QGenericArgument argument;
    };
    // An empty QGenericArgument ends the argument list, so the last entry asks for loadProject
    // without an argument, which must be callable as well as the form with a name.
    const Call calls[] = {
        {"projectSaveSlot", QGenericArgument()}, {"projectSaveAsSlot", QGenericArgument()},
        {"projectLoadSlot", QGenericArgument()}, {"loadProject", Q_ARG(QString, project)},
        {"loadProject", QGenericArgument()},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.slot);
        // invokeMethod returns false when no slot of that name and signature exists, so this
        // checks the entry point itself. The direct connection runs the slot before the call
        // returns, and the wait after the loop then covers whatever it might have started.
        EXPECT_TRUE(QMetaObject::invokeMethod(handler.get(), c.slot, Qt::DirectConnection, c.argument));
    }
    ASSERT_TRUE(waitIdle(*thread));
    // Compares the object and not its content: loading an equal photograph again would count as a
    // change.
    EXPECT_EQ(model->photo(), shown);
    EXPECT_TRUE(engine.calls().isEmpty());
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(prompt->asked().isEmpty());
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), files);
    EXPECT_EQ(handler->recentFiles(), recent);
    EXPECT_TRUE(handler->projectFileName().isEmpty());

    // disconnect returns true only if there was such a connection, which proves that the handler
    // listens to the model. It also breaks the connection, so it has to stay the last step.
    EXPECT_TRUE(
        QObject::disconnect(model.get(), &GmModel::tellImageChanged, handler.get(), &FileHandler::imageChangedSlot));
}

TEST_F(FileHandlerTest, AnUnreadableFileChangesNothingButItsOwnWarning)
{
    const QString good = photoFile(QStringLiteral("photo.png"));
    ASSERT_TRUE(openFile(good));
    QFile bad(folder.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    // Closed before the load, so that the bytes are in the file when the handler reads it.
    bad.close();

    prompt->answerButton(QMessageBox::Ok);
    EXPECT_FALSE(handler->loadImage(bad.fileName()));
    // One question, the warning, and the test stops otherwise because first() needs an entry.
    ASSERT_EQ(prompt->asked().size(), 1);
    EXPECT_TRUE(prompt->asked().first().text.contains(bad.fileName()));
    ASSERT_NE(model->photo(), nullptr);
    EXPECT_EQ(model->photo()->fileName(), good);
    // A file that failed to open does not enter the recent list; the good one opened before it is
    // still there alone.
    EXPECT_EQ(handler->recentFiles(), QStringList{QFileInfo(good).canonicalFilePath()});
}

TEST_F(FileHandlerTest, ThePhotographReadAtStartOpensAsTheFileWouldOnceAndForItsNameOnly)
{
    // A picture with an alpha channel and a side over the cap: what loading
    // does to a file (32-bit pixels, the size cap) is done to the read one too.
    QImage picture(1500, 900, QImage::Format_ARGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgba(x % 251, y % 241, (x ^ y) % 256, 128 + y % 128));
    const QString path = photoFile(QStringLiteral("start.png"), picture);
    const QString other = photoFile(QStringLiteral("other.png"));
    ASSERT_TRUE(openFile(path));
    // Taken by the ordinary way, before a prefetch exists, as the measure for the prefetched
    // opening below.
    const QImage plain = model->photo()->fullImage();
    // The longer side is capped at 1280 and the shape is kept: 1500 becomes 1280, and 900 * 1280 /
    // 1500 gives 768.
    ASSERT_EQ(plain.size(), QSize(1280, 768));

    PhotographPrefetch prefetch(path);
    EXPECT_FALSE(PhotographPrefetch::take(other).has_value());  // another name: not taken
    // Asking for the other name must not have used up the picture that was read: this opening
    // still finds it, as the empty take() afterwards shows.
    ASSERT_TRUE(openFile(path));
    EXPECT_EQ(model->photo()->fullImage(), plain);
    EXPECT_EQ(model->photo()->fileName(), path);
    EXPECT_FALSE(PhotographPrefetch::take(path).has_value());  // the handler took it, once
    EXPECT_TRUE(prompt->asked().isEmpty());

    // A file that cannot be read warns as it would have.
    QFile bad(folder.filePath(QStringLiteral("broken.png")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not a picture");
    bad.close();
    PhotographPrefetch broken(bad.fileName());
    prompt->answerButton(QMessageBox::Ok);
    EXPECT_FALSE(handler->loadImage(bad.fileName()));
    // A single message, from the load: the failed read ahead raised none of its own, which would
    // have made two.
    ASSERT_EQ(prompt->asked().size(), 1);
    EXPECT_TRUE(prompt->asked().first().text.contains(bad.fileName()));
    EXPECT_EQ(model->photo()->fileName(), path);
}

TEST_F(FileHandlerTest, ReceivedPicturesAskTheUnsavedChangesQuestionUnlessToldNot)
{
    const QString local = photoFile(QStringLiteral("dropped.png"));
    struct Case {
        const char* name;
        FileHandler::LoseWorkCheck check;
        bool allow;
        QStringList questions;
        bool opened;
    };
    const Case cases[] = {
        {"checked and allowed", FileHandler::CheckForLostWork, true, {"discard Unsaved changes"}, true},
        {"checked and refused", FileHandler::CheckForLostWork, false, {"discard Unsaved changes"}, false},
        {"not checked", FileHandler::NoLostWorkCheck, false, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a photograph, so one found afterwards can only be the picture
        // handed over in that case.
        model->closeImage();
        ASSERT_TRUE(waitIdle(*thread));
        host.calls.clear();
        host.allowDiscard = c.allow;
        // The pixels are 200 wide while the file on disk is 160. The width checked below therefore
        // tells that the received picture was used and the file was not read again.
        const NamedImage picture(twoColourPhoto(200, 150), QUrl::fromLocalFile(local));
        EXPECT_EQ(handler->loadImage(picture, c.check), c.opened);
        ASSERT_TRUE(waitIdle(*thread));
        // Filtered, because an opening leaves other calls on the host as well.
        QStringList questions = host.calls.filter(QStringLiteral("discard"));
        EXPECT_EQ(questions, c.questions);
        EXPECT_EQ(model->photo() != nullptr, c.opened);
        // A received picture keeps its size and names the file it came from.
        if (c.opened) {
            EXPECT_EQ(model->photo()->width(), 200);
            EXPECT_EQ(model->photo()->fileName(), local);
        }
    }
    // The shorthand asks.
    host.calls.clear();
    host.allowDiscard = false;
    // Called without a check argument, it puts the question first; refused, it returns false and
    // makes no further call on the host.
    EXPECT_FALSE(handler->loadImage(NamedImage(twoColourPhoto())));
    EXPECT_EQ(host.calls, QStringList{"discard Unsaved changes"});
}

// A picture without an address has no folder to remember and no name to list, so the last folder
// still falls back to home and the recent list stays empty, although the photograph did open.
TEST_F(FileHandlerTest, APictureWithoutAFileLeavesTheFolderAndRecentFilesAlone)
{
    ASSERT_TRUE(handler->loadImage(NamedImage(twoColourPhoto()), FileHandler::NoLostWorkCheck));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_NE(model->photo(), nullptr);
    EXPECT_EQ(FileHandler::lastImageDir(), QDir::homePath());
    EXPECT_TRUE(handler->recentFiles().isEmpty());
}

TEST_F(FileHandlerTest, LoadFileAsksTheCutOutQuestionAndOpensOnlyInTheStandAloneRun)
{
    const QString path = photoFile(QStringLiteral("photo.png"));
    struct Case {
        const char* name;
        bool allow;
        int mode;
        bool opened;
    };
    // The question is put in all three cases, the hosted run included. Mode 0 with consent is the
    // one combination that opens the file; consent in mode 2 still leaves the model without a
    // photograph.
    const Case cases[] = {
        {"allowed, stand-alone", true, 0, true},
        {"refused", false, 0, false},
        {"allowed, hosted", true, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model->closeImage();
        ASSERT_TRUE(waitIdle(*thread));
        host.calls.clear();
        host.allowCutoutDiscard = c.allow;
        host.mode = c.mode;
        handler->loadFile(path);
        ASSERT_TRUE(waitIdle(*thread));
        ASSERT_FALSE(host.calls.isEmpty());
        // Only the first call is compared, since an opening adds others; being first shows that
        // the question comes before the loading.
        EXPECT_EQ(host.calls.first(), "cutout Closing cut-out");
        EXPECT_EQ(model->photo() != nullptr, c.opened);
    }
}

TEST_F(FileHandlerTest, FileOpenAsksFirstThenShowsTheOpenDialog)
{
    const QString path = photoFile(QStringLiteral("photo.png"));
    host.allowDiscard = false;
    handler->fileOpenSlot();
    // A refusal ends the command before the dialog: no file is asked for, and no answer had been
    // queued for one.
    EXPECT_TRUE(prompt->asked().isEmpty());
    EXPECT_EQ(model->photo(), nullptr);

    host.allowDiscard = true;
    prompt->answerFile(path);
    handler->fileOpenSlot();
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_EQ(prompt->asked().size(), 1);
    const ScriptedPrompt::Asked& asked = prompt->asked().first();
    EXPECT_EQ(asked.title, "Open");
    EXPECT_EQ(asked.parent, &host.window);
    EXPECT_EQ(asked.directory, QDir::homePath());
    // Qt separates the filters of a dialog by two semicolons. The image formats are not spelled
    // out here, only that png is among them, after at least one other, and that a filter for all
    // files closes the list.
    EXPECT_TRUE(asked.filter.startsWith("Images (*."));
    EXPECT_TRUE(asked.filter.contains(" *.png"));
    EXPECT_TRUE(asked.filter.endsWith(");;All files (*)"));
    ASSERT_NE(model->photo(), nullptr);
    EXPECT_EQ(model->photo()->fileName(), path);
    EXPECT_EQ(prompt->unexpected(), 0);
}

TEST_F(FileHandlerTest, FileCloseClosesThePhotographOnlyWhenAllowed)
{
    ASSERT_TRUE(openFile(photoFile(QStringLiteral("photo.png"))));
    host.allowDiscard = false;
    handler->fileCloseSlot();
    EXPECT_NE(model->photo(), nullptr);
    host.allowDiscard = true;
    handler->fileCloseSlot();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->photo(), nullptr);
    // Both attempts ask, the refused one and the allowed one; the answer decides whether the
    // photograph is closed.
    EXPECT_EQ(host.calls.filter("discard"), QStringList({"discard Unsaved changes", "discard Unsaved changes"}));
}

// --- cut-outs ---------------------------------------------------------------------

class FileHandlerCutoutTest : public FileHandlerTest {
protected:
    QGraphicsScene scene;

    void SetUp() override
    {
        FileHandlerTest::SetUp();
        CutoutController::createInstance(&scene);
    }
    // The reverse order of SetUp: the controller goes before the handler's own surroundings are
    // taken down.
    void TearDown() override
    {
        CutoutController::destroyInstance();
        FileHandlerTest::TearDown();
    }

    // Makes the given number of cut-outs, each the current one in turn. One store at the end is
    // enough for the full number to be listed, as the test of the taken slots asserts before it
    // goes on.
    void storeCutouts(int count)
    {
        QPixmap picture(10, 10);
        picture.fill(Qt::red);
        for (int i = 0; i < count; ++i)
            CutoutController::instance()->newCurrentCutout(picture, QPoint(), QStringLiteral("c%1").arg(i));
        CutoutController::instance()->storeCurrentCutout();
    }
};

TEST_F(FileHandlerCutoutTest, NewCutoutRefusesWhenEverySlotIsTaken)
{
    storeCutouts(FileHandler::kCutoutSlots);
    ASSERT_EQ(CutoutController::instance()->cutouts().size(), FileHandler::kCutoutSlots);
    prompt->answerButton(QMessageBox::Ok);
    handler->cutoutNewSlot();
    // The refusal is the only thing shown: with no slot left, the user gets no file dialog to
    // choose from in vain.
    ASSERT_EQ(prompt->asked().size(), 1);
    EXPECT_EQ(prompt->asked().first().title, "New Cutout");
    EXPECT_EQ(prompt->asked().first().text,
              "No more cutout slots available.\nYou can discard cutouts from the Cutout Palette to make slots "
              "available");
    EXPECT_EQ(prompt->unexpected(), 0);
}

TEST_F(FileHandlerCutoutTest, NewCutoutAsksWhileAPhotographIsOpenThenOpensTheChosenFile)
{
    // One slot short of full, so the limit does not get in the way. Opening a photograph does not
    // take the last slot: the later calls get past the limit too.
    storeCutouts(FileHandler::kCutoutSlots - 1);
    const QString first = photoFile(QStringLiteral("first.png"));
    const QString second = photoFile(QStringLiteral("second.png"), twoColourPhoto(120, 90));

    // Without a photograph: straight to the dialog.
    prompt->answerFile(first);
    handler->cutoutNewSlot();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(askedTitles(), QStringList{"Open"});
    ASSERT_NE(model->photo(), nullptr);

    struct Case {
        const char* name;
        QMessageBox::StandardButton answer;
        QString opened;
    };
    // The order matters: the cancelled case expects the first photograph still open, and the
    // second case replaces it.
    const Case cases[] = {
        {"cancelled", QMessageBox::Cancel, first},
        {"new cutout", QMessageBox::Ok, second},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new prompt for each case, so its list of questions starts empty and first() is the
        // question of this case.
        ScriptedPrompt& local = freshPrompt();
        local.answerButton(c.answer);
        // A file is queued only for the answer that leads on to the dialog; after Cancel no file
        // is asked for.
        if (c.answer == QMessageBox::Ok) local.answerFile(second);
        handler->cutoutNewSlot();
        ASSERT_TRUE(waitIdle(*thread));
        ASSERT_GE(local.asked().size(), 1);
        EXPECT_EQ(local.asked().first().title, "New cutout");
        EXPECT_EQ(local.asked().first().icon, QMessageBox::Warning);
        EXPECT_EQ(local.unexpected(), 0);
        ASSERT_NE(model->photo(), nullptr);
        EXPECT_EQ(model->photo()->fileName(), c.opened);
    }
}

TEST_F(FileHandlerCutoutTest, DiscardingACutoutAsksOnlyWhileAPhotographIsOpen)
{
    // Without a photograph there is nothing to lose, so the command returns without a question.
    handler->cutoutDiscardSlot();
    EXPECT_TRUE(prompt->asked().isEmpty());

    ASSERT_TRUE(openFile(photoFile(QStringLiteral("photo.png"))));
    prompt->answerButton(QMessageBox::Cancel);
    handler->cutoutDiscardSlot();
    EXPECT_NE(model->photo(), nullptr);

    // The confirming button is one of the dialog's own and not a standard one, so it is answered
    // by its index.
    prompt->answerCustomButton(0);
    handler->cutoutDiscardSlot();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->photo(), nullptr);
    // Two questions from three calls: the first call, with no photograph open, asked nothing.
    EXPECT_EQ(askedTitles(), QStringList({"Discard cutout", "Discard cutout"}));
    EXPECT_EQ(prompt->asked().first().icon, QMessageBox::Critical);
    EXPECT_EQ(prompt->unexpected(), 0);
}

// --- a new composition ------------------------------------------------------------

class FileHandlerCompositionTest : public FileHandlerTest {
protected:
    QGraphicsScene scene;
    BlingObject* document = BlingObject::instance();

    void SetUp() override
    {
        FileHandlerTest::SetUp();
        document->setScene(&scene);
        // Large enough for the rectangles the tests draw: the one furthest right runs from 30 to
        // 50 across and from 5 to 15 down.
        document->setCanvasRect(QRect(0, 0, 60, 40));
        document->reset();
    }
    void TearDown() override
    {
        // Done while the scene still exists; it is destroyed with the fixture right after, and the
        // document would be left with a pointer to it.
        document->setScene(nullptr);
        FileHandlerTest::TearDown();
    }
};

TEST_F(FileHandlerCompositionTest, AnUnchangedCompositionStartsAgainWithoutAQuestion)
{
    ASSERT_TRUE(openFile(photoFile(QStringLiteral("photo.png"))));
    scene.addRect(QRectF(5, 5, 20, 10), QPen(Qt::NoPen), QBrush(Qt::blue));
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    prompt->answerFile(picture);
    // Saving is what makes the composition count as unchanged again: the rectangle added above had
    // modified it.
    ASSERT_TRUE(handler->fileSaveAsSlot());
    ASSERT_FALSE(document->isModified());
    // Set to false so that the true found later can only come from the command under test.
    document->setNewComposition(false);
    host.calls.clear();
    handler->compositionNewSlot();
    EXPECT_EQ(prompt->asked().size(), 1) << "only the name of the saved picture was asked";
    EXPECT_TRUE(document->isNewComposition());
    EXPECT_FALSE(document->isModified());
    // Nothing of the reset: the photograph stays. The saved picture's name
    // goes with its composition: the next Save asks for a name.
    EXPECT_NE(model->photo(), nullptr);
    // The confirmed reset in the next test calls the host for its actions and the masking tab;
    // here neither call is made.
    EXPECT_TRUE(host.calls.isEmpty());
    EXPECT_TRUE(handler->exportFileName().isEmpty());
}

TEST_F(FileHandlerCompositionTest, AChangedCompositionAsksAndResetsOnlyWhenConfirmed)
{
    ASSERT_TRUE(openFile(photoFile(QStringLiteral("photo.png"))));
    scene.addRect(QRectF(5, 5, 20, 10), QPen(Qt::NoPen), QBrush(Qt::blue));
    ASSERT_TRUE(document->isModified());

    prompt->answerButton(QMessageBox::Cancel);
    handler->compositionNewSlot();
    EXPECT_NE(model->photo(), nullptr);
    ASSERT_EQ(prompt->asked().size(), 1);
    EXPECT_EQ(prompt->asked().first().title, "New composition");
    EXPECT_EQ(prompt->asked().first().icon, QMessageBox::Critical);

    // A saved picture's name is forgotten by the reset.
    const QString picture = folder.filePath(QStringLiteral("picture.png"));
    prompt->answerFile(picture);
    ASSERT_TRUE(handler->fileSaveAsSlot());
    ASSERT_EQ(handler->exportFileName(), picture);
    // The save just above cleared the modified state. Without a new change the command would start
    // again silently and never reach the question.
    scene.addRect(QRectF(30, 5, 20, 10), QPen(Qt::NoPen), QBrush(Qt::red));
    ASSERT_TRUE(document->isModified());

    host.calls.clear();
    document->setNewComposition(false);
    prompt->answerButton(QMessageBox::Ok);
    handler->compositionNewSlot();
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->photo(), nullptr);
    EXPECT_TRUE(handler->exportFileName().isEmpty());
    EXPECT_TRUE(document->isNewComposition());
    // The exact calls of the reset, in order, and no question about unsaved changes to the host:
    // the confirmation already given covers it.
    EXPECT_EQ(host.calls, QStringList({"actions", "masking tab"}));
    EXPECT_EQ(prompt->unexpected(), 0);
}

TEST_F(FileHandlerTest, AHostedRunKeepsTheHostsPhotographWhenAnotherIsHandedOver)
{
    // In this mode the model holds on to its photograph when it is closed, which is what the
    // second hand-over below runs into.
    model->setStartMode(2);
    auto* hosted = new SnSourceImage(twoColourPhoto(), QString());
    ASSERT_TRUE(handler->setSourceImage(hosted));
    ASSERT_TRUE(waitIdle(*thread));
    ASSERT_EQ(model->photo(), hosted);

    // The model keeps its photograph across the close; the picture handed
    // over is let go of (the sanitizer build finds it if it is not).
    EXPECT_TRUE(handler->setSourceImage(new SnSourceImage(twoColourPhoto(90, 60), QString()),
                                        new SnSourceImage(twoColourPhoto(90, 60), QString())));
    ASSERT_TRUE(waitIdle(*thread));
    EXPECT_EQ(model->photo(), hosted);
    EXPECT_TRUE(handler->recentFiles().isEmpty());
    // Back to the stand-alone mode before the fixture is torn down, so that the model no longer
    // keeps its photograph on closing.
    model->setStartMode(0);
}

// A pipe named as the photograph, by Open or by Add Cut-out, is never opened
// (its open would wait for a writer forever): the user is told the file
// cannot be opened, and the photograph open before stays.
TEST_F(FileHandlerCutoutTest, APipeNamedAsThePhotographIsRefusedWithoutOpeningIt)
{
    const QString good = photoFile(QStringLiteral("photo.png"));
    ASSERT_TRUE(openFile(good));
    const QString pipe = folder.filePath(QStringLiteral("some.png"));
    const struct {
        const char* name;
        // Each way in queues its answers on the prompt of its own case, which exists only once the
        // loop has made it; hence a function and not a finished list of answers.
        std::function<void(ScriptedPrompt&)> open;
    } cases[] = {
        {"open",
         [&](ScriptedPrompt& local) {
             local.answerButton(QMessageBox::Ok);  // the warning
             EXPECT_FALSE(handler->loadImage(pipe));
         }},
        {"add cut-out",
         [&](ScriptedPrompt& local) {
             // Answers are played in the order of the questions: leave the open photograph, choose
             // the file, confirm the warning.
             local.answerButton(QMessageBox::Ok);  // a new cut-out, leaving the one open
             local.answerFile(pipe);
             local.answerButton(QMessageBox::Ok);  // the warning
             handler->cutoutNewSlot();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Whoever opens the pipe gets a picture: a read of it would succeed.
        FifoFeeder feeder(pipe, pngBytes(twoColourPhoto(90, 70)));
        ASSERT_TRUE(feeder.made());
        ScriptedPrompt& local = freshPrompt();
        c.open(local);
        ASSERT_TRUE(waitIdle(*thread));
        // Asked after the worker thread is idle, so an opening of the pipe from that thread would
        // be noticed too.
        EXPECT_FALSE(feeder.opened());
        bool told = false;
        // The whole list is searched because the warning's place differs: it is the first question
        // when opening, but comes after the cut-out question and the file dialog when adding a
        // cut-out.
        for (const ScriptedPrompt::Asked& a : local.asked())
            told = told || a.text == QStringLiteral("Sorry - could not open file %1").arg(pipe);
        EXPECT_TRUE(told);
        EXPECT_EQ(local.unexpected(), 0);
        ASSERT_NE(model->photo(), nullptr);
        EXPECT_EQ(model->photo()->fileName(), good);
        // The pipe would have delivered a picture 90 wide, so 160 shows that the pixels are still
        // those of the earlier file and not only its name.
        EXPECT_EQ(model->photo()->width(), 160);
    }
}
