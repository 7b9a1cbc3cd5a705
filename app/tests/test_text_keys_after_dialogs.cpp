// A text being edited keeps the keyboard across the program's dialogs: its
// colour chosen from the property panel, and "Save" by its key. After each
// dialog the keys typed go to whatever has the keyboard, as a user's would,
// and must land in the text.

#include "MainWindowFixture.h"

#include "items/TextItems.h"
#include "panels/ColourButton.h"
#include "panels/ItemPanels.h"

#include <QApplication>
#include <QDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>

using namespace mwtest;

namespace {

// Answers like the scripted prompt, but first shows a real modal dialog, as
// the program's dialogs do: the keyboard leaves the main window while it is
// open and comes back when it closes.
class ModalPrompt : public ScriptedPrompt {
public:
    QColor colour(const QColor& initial, QWidget* parent, const QString& title,
                  QColorDialog::ColorDialogOptions options) override
    {
        showModal(parent);
        return ScriptedPrompt::colour(initial, parent, title, options);
    }
    QString saveFileName(PromptFileRequest& request) override
    {
        showModal(request.parent);
        return ScriptedPrompt::saveFileName(request);
    }
    int shown = 0;
    bool hadKeyboard = false;  // the last dialog had the keyboard while it was open
    bool ownerActive = true;   // and its window has it again
    // The window system gives the keyboard back only once the program has
    // gone on with the answer.
    bool giveBackLater = false;

private:
    void showModal(QWidget* parent)
    {
        QDialog dialog(parent);
        dialog.setModal(true);
        hadKeyboard = false;
        ownerActive = true;
        // Closed from its own event loop once it is the active window.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
            if (QApplication::activeWindow() != &dialog) return;
            hadKeyboard = true;
            dialog.accept();
        });
        poll.start(1);
        dialog.exec();
        ++shown;
        // A desktop hands the keyboard back to the window the dialog
        // belonged to; the offscreen platform leaves that to its user.
        QWidget* owner = parent ? parent->window() : nullptr;
        if (owner && !QApplication::activeWindow()) {
            if (giveBackLater) {
                // Some time after the program went on with the answer.
                QTimer::singleShot(0, owner, [owner] { owner->activateWindow(); });
                return;
            }
            owner->activateWindow();
            ownerActive = waitForActive(owner);
        }
    }
};

QString focusName()
{
    QWidget* w = QApplication::focusWidget();
    return w ? QString::fromLatin1(w->metaObject()->className()) : QStringLiteral("nothing");
}

}  // namespace

class TextKeysTest : public MainWindowTest {
protected:
    void TearDown() override
    {
        // The fixture's own prompt answers the questions of the close.
        Prompt::install(&prompt);
        MainWindowTest::TearDown();
    }
    // Takes the fixture's place as the program's prompt until the close.
    ModalPrompt modal;
};

TEST_F(TextKeysTest, TheEditedTextTakesTheKeysAgainAfterEachDialog)
{
    window->show();
    window->activateWindow();
    ASSERT_TRUE(waitForActive(window));
    ASSERT_EQ(currentTab(), int(ImageView::BlingTab));
    QAction* addText = window->action(QStringLiteral("Add Text"));
    ASSERT_NE(addText, nullptr);
    QTemporaryDir folder;
    const QString saved = folder.filePath(QStringLiteral("picture.png"));

    // The text colour's button on the panel of the text.
    auto colourButton = [this]() -> ColourButton* {
        for (ColourButton* b : window->findChildren<ColourButton*>())
            if (b->isVisible()) return b;
        return nullptr;
    };
    const struct {
        const char* name;
        std::function<void()> raise;  // raises the dialog as a user does
        int dialogs;                  // how many dialogs that shows
        std::function<void(TextFieldItem*)> check;
    } cases[] = {
        {"a text colour chosen",
         [&] {
             modal.answerColour(QColor(200, 20, 20));
             QTest::mouseClick(colourButton(), Qt::LeftButton);
         },
         1, [](TextFieldItem* text) { EXPECT_EQ(text->defaultTextColor(), QColor(200, 20, 20)); }},
        {"the colour dialog cancelled",
         [&] {
             modal.answerColour(QColor());
             QTest::mouseClick(colourButton(), Qt::LeftButton);
         },
         1, [](TextFieldItem* text) { EXPECT_EQ(text->defaultTextColor(), QColor(0, 0, 0)); }},
        {"Save by its key, the keyboard back once the program went on with the answer",
         [&] {
             modal.answerFile(saved);
             modal.giveBackLater = true;
             // The save turns the event loop while it writes: the keyboard
             // may come back meanwhile.
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
             modal.giveBackLater = false;
             EXPECT_TRUE(QFile::exists(saved));
             EXPECT_TRUE(waitForActive(window));
         },
         1, [&](TextFieldItem*) { EXPECT_TRUE(QFile::exists(saved)); }},
        {"Save by its key again: the same name, no dialog",
         [&] {
             ASSERT_TRUE(QFile::remove(saved));
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::ControlModifier);
         },
         0, [&](TextFieldItem*) { EXPECT_TRUE(QFile::exists(saved)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new text, typed over its words.
        addText->trigger();
        auto* text = dynamic_cast<TextFieldItem*>(BlingItem::selectedItem());
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(text->isEditing());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Ab"));
        ASSERT_EQ(text->toPlainText(), QStringLiteral("Ab"));
        ASSERT_NE(colourButton(), nullptr) << "no colour button on the text's panel";

        const int shown = modal.shown;
        c.raise();
        ASSERT_EQ(modal.shown, shown + c.dialogs);
        if (c.dialogs > 0) {
            EXPECT_TRUE(modal.hadKeyboard);
        }
        ASSERT_TRUE(modal.ownerActive);
        // A save's progress that showed (on a busy machine) and went gives
        // the keyboard back too, through the window system.
        ASSERT_TRUE(waitForActive(window, "the keyboard back in the main window"));
        c.check(text);

        // The typing goes on where it was.
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("cd"));
        EXPECT_EQ(text->toPlainText(), QStringLiteral("Abcd")) << "the keys went to " << focusName().toStdString();
        EXPECT_TRUE(text->isEditing());
        EXPECT_TRUE(text->isSelected());
    }
    EXPECT_EQ(modal.unexpected(), 0);
    EXPECT_EQ(modal.pending(), 0);
}
