// Saves, prints and the preview of the composition in the real main window
// (offscreen). From the first moment of one, before its progress shows,
// nothing the user does starts other work on the scene or changes it; and a
// save is named as stopped by the quit only when a quit stopped it.

#include "GiveUpInProgress.h"
#include "MainWindowFixture.h"
#include "document/BlingObject.h"
#include "files/FileHandler.h"
#include "items/BlingItem.h"
#include "jobs/BackgroundJob.h"
#include "jobs/WorkWithProgress.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>

using namespace mwtest;

namespace {

class CompositionOutputs : public MainWindowTest {
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(waitForActive(window));
        ASSERT_EQ(currentTab(), int(ImageView::BlingTab));
    }
    void TearDown() override
    {
        BlingObject::setWriteHoldForTests({});
        BackgroundJob::holdForTests(false);
        MainWindowTest::TearDown();
    }

    // Holds the work of each save once its picture is rendered, until it is
    // given up or the flag returned is set.
    static std::shared_ptr<std::atomic<bool>> holdSavesOnceRendered()
    {
        const auto letGo = std::make_shared<std::atomic<bool>>(false);
        BlingObject::setWriteHoldForTests([letGo](BlingObject::WriteStage stage, const JobControl& control) {
            if (stage != BlingObject::WriteStage::Rendered) return;
            while (!control.stopped() && !letGo->load()) QThread::msleep(2);
        });
        return letGo;
    }

    // A text, something to save.
    void addText()
    {
        QAction* add = window->action(QStringLiteral("Add Text"));
        ASSERT_NE(add, nullptr);
        add->trigger();
    }

    // What a user presses while an output begins: another save, a print, the
    // preview, a new text, each by its key, where the keyboard is (the main
    // window when nothing has it, a progress dialog that showed and went
    // leaving it nowhere).
    void pressKeys()
    {
        QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.data();
        QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(focus, Qt::Key_P, Qt::ControlModifier);
        QTest::keyClick(focus, Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTest::keyClick(focus, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    }

    QTemporaryDir folder;
};

}  // namespace

// Keys given while a save, a print or the preview begins, before its progress
// shows, reach nothing: no other output starts (nothing more is asked), no
// text is added. With nothing under way, the same keys do their work.
TEST_F(CompositionOutputs, FromTheFirstMomentOfAnOutputNothingTheUserDoesStartsOtherWork)
{
    addText();
    const qsizetype items = BlingItem::allItems().size();
    const QString saved = folder.filePath(QStringLiteral("picture.png"));
    QPrinter& printer = BlingObject::instance()->printer();
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(folder.filePath(QStringLiteral("printed.pdf")));
    const struct {
        const char* name;
        std::function<void()> start;  // as the user starts it, its own question answered
    } outputs[] = {
        {"a save",
         [&] {
             prompt.answerFile(saved);
             window->fileHandler()->fileSaveAsSlot();
         }},
        {"a print",
         [&] {
             prompt.answerPrint(true);
             BlingObject::instance()->printSlot();
         }},
        {"the preview",
         [&] {
             prompt.answerDialog([](QDialog&) { return int(QDialog::Accepted); });
             QAction* preview = window->action(QStringLiteral("Preview Result..."));
             ASSERT_NE(preview, nullptr);
             preview->trigger();
         }},
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output.name);
        // A change, so that the composition is rendered anew.
        BlingItem::allItems().constFirst()->graphicsItem()->moveBy(1, 0);
        const qsizetype asked = prompt.asked().size();
        bool pressed = false;
        bool pressedInTheWait = false;
        // The keyboard is the window's (a progress dialog that showed and
        // went may have left it nowhere: there is no window manager).
        window->activateWindow();
        ASSERT_TRUE(waitForActive(window));
        // The keys come in the first turn of an event loop; with this case
        // over, they come no more.
        QObject thisCase;
        QTimer::singleShot(0, &thisCase, [&] {
            pressed = true;
            pressedInTheWait = workwithprogress::isWaiting();
            pressKeys();
        });
        output.start();
        EXPECT_TRUE(pressedInTheWait) << (pressed ? "the keys came outside the output's wait"
                                                  : "the keys never came while the output ran: no event loop turned "
                                                    "in it (the window did not answer)");
        EXPECT_EQ(prompt.asked().size(), asked + 1) << "another output started during " << output.name;
        EXPECT_EQ(BlingItem::allItems().size(), items) << "a text was added during " << output.name;
        EXPECT_EQ(prompt.unexpected(), 0);
    }
    EXPECT_TRUE(QFile::exists(saved));
    // With nothing under way, the keys reach the window: a new text.
    window->activateWindow();
    ASSERT_TRUE(waitForActive(window));
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : window.data();
    QTest::keyClick(focus, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(BlingItem::allItems().size(), items + 1);
}

// The question of a quit names the save the quit stopped, and only that: a
// save the user cancelled, followed by a quit during other long work (the
// set-up of a dropped picture), is not said to have been stopped by the quit.
TEST_F(CompositionOutputs, OnlyASaveTheQuitStoppedIsNamedInItsQuestion)
{
    const QString stopped = QStringLiteral("Saving picture.png was stopped by the quit; the file was left as it was.");
    const struct {
        const char* name;
        bool quitDuringSave;
    } cases[] = {{"a quit during the save", true}, {"a save cancelled, then a quit during other work", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window) {
            window = new SnMainWindow;
            window->show();
            window->activateWindow();
            ASSERT_TRUE(waitForActive(window));
        }
        addText();
        {
            const auto letGo = holdSavesOnceRendered();
            HeldWork held([letGo] { letGo->store(true); }, "the save to be given up in its progress");
            bool givenUp = false;
            QObject theSave;
            QTimer::singleShot(0, &theSave, [&] {
                givenUp = giveUpInProgress(c.quitDuringSave ? InProgress::QuitKey : InProgress::Cancel, held,
                                           "the save's progress");
            });
            prompt.answerFile(folder.filePath(QStringLiteral("picture.png")));
            if (c.quitDuringSave) prompt.answerButton(QMessageBox::Discard);
            window->fileHandler()->fileSaveAsSlot();
            BlingObject::setWriteHoldForTests({});
            ASSERT_TRUE(givenUp) << "the save was not given up in its progress";
        }
        if (!c.quitDuringSave) {
            ASSERT_TRUE(window);
            ASSERT_FALSE(QFile::exists(folder.filePath(QStringLiteral("picture.png"))));
            // Work goes on; the quit comes during the set-up of a dropped picture.
            BackgroundJob::holdForTests(true);
            HeldWork held([] { BackgroundJob::holdForTests(false); },
                          "the set-up to be given up by the quit key in its progress");
            bool givenUp = false;
            QObject theSetUp;
            QTimer::singleShot(0, &theSetUp,
                               [&] { givenUp = giveUpInProgress(InProgress::QuitKey, held, "the set-up's progress"); });
            prompt.answerButton(QMessageBox::Discard);
            const NamedImage dropped(blockPhoto(900, 600), QUrl(QStringLiteral("http://example.org/photo.png")));
            EXPECT_FALSE(window->fileHandler()->loadImage(dropped, FileHandler::NoLostWorkCheck));
            ASSERT_TRUE(givenUp) << "the set-up was not given up by the quit key in its progress";
        }
        ASSERT_TRUE(waitForWindow([this] { return !window; }, "the window to close after the quit"));
        const ScriptedPrompt::Asked* question = nullptr;
        for (const ScriptedPrompt::Asked& asked : prompt.asked())
            if (asked.kind == ScriptedPrompt::Asked::Message && asked.title == QLatin1String("Unsaved changes"))
                question = &asked;
        ASSERT_NE(question, nullptr) << "no unsaved-changes question";
        if (c.quitDuringSave)
            EXPECT_EQ(question->informativeText, stopped);
        else
            EXPECT_FALSE(question->informativeText.contains(QStringLiteral("stopped by the quit")))
                << "the question names a save the user cancelled as stopped by the quit: "
                << question->informativeText.toStdString();
        EXPECT_EQ(prompt.unexpected(), 0);
        endWindow();
    }
}

// A save the quit stopped loses nothing when the file it was to replace
// already holds the composition as it stands: the quit asks nothing. A save
// to a new name that the quit stopped is asked about, as a picture not saved
// (nothing else was changed), naming the stopped save.
TEST_F(CompositionOutputs, ASaveTheQuitStoppedIsAskedAboutOnlyWhenSomethingWouldBeLost)
{
    const QString saved = folder.filePath(QStringLiteral("picture.png"));
    const struct {
        const char* name;
        QString target;  // empty: the file saved before, by Save
        bool asked;
    } cases[] = {{"a save over the file that holds the composition", QString(), false},
                 {"a save to a new name", folder.filePath(QStringLiteral("other.png")), true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!window) {
            window = new SnMainWindow;
            window->show();
            window->activateWindow();
            ASSERT_TRUE(waitForActive(window));
        }
        const qsizetype askedBefore = prompt.asked().size();
        const auto question = [&]() -> const ScriptedPrompt::Asked* {
            for (qsizetype i = askedBefore; i < prompt.asked().size(); ++i)
                if (prompt.asked().at(i).kind == ScriptedPrompt::Asked::Message &&
                    prompt.asked().at(i).title == QLatin1String("Unsaved changes"))
                    return &prompt.asked().at(i);
            return nullptr;
        };
        addText();
        prompt.answerFile(saved);
        ASSERT_TRUE(window->fileHandler()->fileSaveAsSlot());
        const QByteArray before = [&] {
            QFile file(saved);
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();
        {
            // Until the quit key gives it up.
            const auto letGo = holdSavesOnceRendered();
            HeldWork held([letGo] { letGo->store(true); }, "the save to be given up by the quit key");
            bool givenUp = false;
            QObject theSave;
            QTimer::singleShot(0, &theSave,
                               [&] { givenUp = giveUpInProgress(InProgress::QuitKey, held, "the save's progress"); });
            if (!c.target.isEmpty()) prompt.answerFile(c.target);
            if (c.asked) prompt.answerButton(QMessageBox::Discard);
            if (c.target.isEmpty())
                window->fileHandler()->fileSaveSlot();
            else
                window->fileHandler()->fileSaveAsSlot();
            BlingObject::setWriteHoldForTests({});
            ASSERT_TRUE(givenUp) << "the save was not given up by the quit key";
        }
        // Unasked, the window closes; asked without an answer, it stays.
        ASSERT_TRUE(waitForWindow([&] { return !window || (!c.asked && question()); },
                                  "the window to close after the quit, or its question"));
        QFile file(saved);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), before) << "the stopped save changed the file";
        if (!c.asked) {
            EXPECT_EQ(question(), nullptr) << "the quit asked about a save that would have written what the file "
                                              "holds: "
                                           << question()->text.toStdString();
        } else {
            ASSERT_NE(question(), nullptr) << "no question about the stopped save";
            EXPECT_EQ(question()->text, QStringLiteral("The picture has not been saved.\nDo you want to save it?"));
            EXPECT_EQ(question()->informativeText,
                      QStringLiteral("Saving other.png was stopped by the quit; the file was left as it was."));
        }
        EXPECT_EQ(prompt.unexpected(), 0);
        endWindow();
    }
}
