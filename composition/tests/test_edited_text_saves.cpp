// Saves of a composition with a text being edited. The text's blinking
// cursor asked the scene to draw the text again at each blink, which counted
// as a change of the composition: every save rendered it anew, and a check
// for changes of a canvas of several bands, during which the cursor blinked,
// found the composition changed although nothing was. So did the text's
// keyboard focus, lost and gained again as a save's progress took the
// keyboard from the window and gave it back.

#include "ItemsTestSupport.h"
#include "items/ImageItem.h"
#include "items/TextItems.h"
#include "jobs/WorkWithProgress.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTimer>

#include <string>

namespace {

// Counts the blinks of a text's cursor: the timer events of its editor.
class CursorBlinks : public QObject {
public:
    explicit CursorBlinks(QGraphicsTextItem* text) : m_text(text)
    {
        for (QObject* child : text->children())
            if (child->inherits("QWidgetTextControl")) m_editor = child;
        if (m_editor) m_editor->installEventFilter(this);
    }
    ~CursorBlinks() override
    {
        if (m_editor) m_editor->removeEventFilter(this);
    }
    bool found() const { return m_editor != nullptr; }
    // Runs the event loop until the cursor has blinked off and on again.
    bool waitForTwo(const Awaited& awaited = Awaited())
    {
        const int before = m_count;
        if (waitUntil([&] { return m_count >= before + 2; }, awaited.orSay("the text's cursor to blink twice")))
            return true;
        // What stopped the blinking.
        QWidget* active = QApplication::activeWindow();
        QWidget* focus = QApplication::focusWidget();
        ADD_FAILURE() << "The text " << (m_text->hasFocus() ? "had" : "did not have") << " the keyboard, its scene "
                      << (m_text->scene() && m_text->scene()->isActive() ? "active" : "inactive")
                      << "; active window: " << (active ? active->metaObject()->className() : "none")
                      << ", the keyboard's widget: " << (focus ? focus->metaObject()->className() : "none") << ".";
        return false;
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) ++m_count;
        return false;
    }

private:
    QGraphicsTextItem* m_text;
    QPointer<QObject> m_editor;
    int m_count = 0;
};

// A canvas with a backdrop and a text being edited in a view that has the
// keyboard, its cursor blinking every 20 ms; the renders of the composition
// are counted.
class EditedTextSaves : public CompositionViewFixture, public testing::WithParamInterface<QSize> {
protected:
    void SetUp() override
    {
        CompositionViewFixture::SetUp();
        m_flashTime = QGuiApplication::styleHints()->cursorFlashTime();
        QGuiApplication::styleHints()->setCursorFlashTime(40);
        document = BlingObject::instance();
        const QSize canvas = GetParam();
        document->setCanvasRect(QRect(QPoint(0, 0), canvas));
        scene()
            ->addRect(QRectF(QPointF(0, 0), QSizeF(canvas)), QPen(Qt::NoPen), QBrush(QColor(200, 180, 150)))
            ->setZValue(-1000);
        view->activateWindow();
        ASSERT_TRUE(waitForActive(view.get()));
        text = dynamic_cast<TextFieldItem*>(controller->newTextField());
        ASSERT_NE(text, nullptr);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Hello"));
        ASSERT_EQ(text->toPlainText(), QStringLiteral("Hello"));
        QObject::connect(document, &BlingObject::aboutToRender, &counting, [this] { ++renders; });
    }
    void TearDown() override
    {
        QGuiApplication::styleHints()->setCursorFlashTime(m_flashTime);
        CompositionViewFixture::TearDown();
    }
    bool save()
    {
        return document->saveComposition(nullptr, QStringLiteral("Saving"), folder.filePath(QStringLiteral("x.jpg")),
                                         false) == workwithprogress::Outcome::Done;
    }
    // A modal dialog takes the keyboard from the view, as a save's progress
    // does when it shows, and gives it back as it goes: the text loses the
    // focus and gets it back.
    void takeKeyboard(QDialog& dialog)
    {
        if (!dialog.findChild<QPushButton*>()) {
            auto* button = new QPushButton(QStringLiteral("Cancel"), &dialog);
            button->setFocus();
            dialog.setWindowModality(Qt::ApplicationModal);
            dialog.resize(200, 100);
        }
        dialog.show();
        dialog.activateWindow();
        EXPECT_TRUE(waitForActive(&dialog));
        EXPECT_TRUE(waitUntil([this] { return !text->hasFocus(); }, "the text to lose the focus"));
    }
    void giveKeyboardBack(QDialog& dialog)
    {
        dialog.hide();
        view->activateWindow();
        EXPECT_TRUE(waitForActive(view.get()));
        EXPECT_TRUE(waitUntil([this] { return text->hasFocus(); }, "the text to get the focus back"));
    }
    // A new cut-out selected, and the text edited again: still the scene's
    // focus item, the cut-out still selected.
    void selectACutoutWhileTheTextIsEdited(CutoutItem*& cutout)
    {
        cutout = dynamic_cast<CutoutItem*>(controller->newCutoutItem(nullptr, filledPixmap(80, 60, Qt::red)));
        ASSERT_NE(cutout, nullptr);
        scene()->clearSelection();
        cutout->setSelected(true);
        text->startEditing();
        ASSERT_TRUE(cutout->isSelected());
        ASSERT_TRUE(text->hasFocus());
    }
    void expectStillEdited(const char* text_, int position)
    {
        EXPECT_TRUE(text->isEditing()) << text_;
        EXPECT_TRUE(text->hasFocus()) << text_;
        EXPECT_EQ(text->textCursor().position(), position) << text_;
    }

    BlingObject* document = nullptr;
    TextFieldItem* text = nullptr;
    QTemporaryDir folder;
    int renders = 0;
    QObject counting;

private:
    int m_flashTime = 1000;
};

std::string canvasName(const testing::TestParamInfo<QSize>& info)
{
    return std::to_string(info.param.width()) + "x" + std::to_string(info.param.height());
}

}  // namespace

// Twenty saves, the cursor blinking before and after each: the composition
// never counts as changed, and the render made for the first save is every
// later one's picture (a save's progress that shows and takes the keyboard
// from the text changes nothing either). The text is still being edited
// where it was.
TEST_P(EditedTextSaves, ATextBeingEditedNeverCountsAsAChange)
{
    CursorBlinks blinks(text);
    ASSERT_TRUE(blinks.found());
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("save " + std::to_string(i + 1));
        const int rendersBefore = renders;
        ASSERT_TRUE(blinks.waitForTwo());
        ASSERT_TRUE(save());
        if (i > 0) {
            EXPECT_EQ(renders, rendersBefore) << "the text's cursor made a save render the composition again";
        }
        ASSERT_TRUE(blinks.waitForTwo());
        EXPECT_FALSE(document->isModified()) << "the composition just saved counts as changed";
        expectStillEdited("after the save", 5);
    }
    EXPECT_GE(renders, 1);
}

// Words typed into the text while a save renders it are a change: the next
// save, the cursor blinking before and after it, leaves nothing unsaved.
TEST_P(EditedTextSaves, TextTypedWhileASaveRendersIsSavedByTheNextSave)
{
    CursorBlinks blinks(text);
    ASSERT_TRUE(blinks.found());
    bool typed = false;
    QObject typing;
    QObject::connect(document, &BlingObject::aboutToRender, &typing, [&] {
        if (typed) return;
        typed = true;
        QTimer::singleShot(0, &typing, [this] {
            QTextCursor cursor = text->textCursor();
            cursor.movePosition(QTextCursor::End);
            cursor.insertText(QStringLiteral(" world"));
        });
    });
    ASSERT_TRUE(save());
    ASSERT_TRUE(typed);
    ASSERT_EQ(text->toPlainText(), QStringLiteral("Hello world"));
    ASSERT_TRUE(blinks.waitForTwo());
    ASSERT_TRUE(save());
    ASSERT_TRUE(blinks.waitForTwo());
    EXPECT_FALSE(document->isModified()) << "the composition just saved counts as changed";
    expectStillEdited("after the saves", 11);
}

// The keyboard taken from the window and given back between two saves, as a
// save's progress takes it and gives it back, with the text being edited and
// with a cut-out selected instead (the text still the scene's focus item):
// the second save renders nothing, the composition just saved does not count
// as changed, and the text is still edited where it was.
TEST_P(EditedTextSaves, TheKeyboardTakenAndGivenBackIsNoChange)
{
    for (const bool cutoutSelected : {false, true}) {
        SCOPED_TRACE(cutoutSelected ? "a cut-out selected" : "the text being edited");
        CutoutItem* cutout = nullptr;
        if (cutoutSelected) {
            ASSERT_NO_FATAL_FAILURE(selectACutoutWhileTheTextIsEdited(cutout));
        }
        ASSERT_TRUE(save());
        const int rendersBefore = renders;
        QDialog dialog;
        takeKeyboard(dialog);
        giveKeyboardBack(dialog);
        ASSERT_TRUE(save());
        EXPECT_EQ(renders, rendersBefore) << "the text's focus, lost and gained, made a save render again";
        EXPECT_FALSE(document->isModified()) << "the composition just saved counts as changed";
        if (!cutoutSelected) expectStillEdited("after the saves", 5);
    }
}

// One band, and a canvas of several, rendered in the steps of a wait.
INSTANTIATE_TEST_SUITE_P(Canvases, EditedTextSaves, testing::Values(QSize(400, 300), QSize(1500, 3000)), canvasName);

namespace {
// A canvas of several bands, its check for changes made in the steps of a wait.
class EditedTextChecks : public EditedTextSaves {};
}  // namespace

// Twenty checks for changes, a cut-out selected and the text being edited,
// each check after the cut-out moved and moved back (so that it renders),
// the window losing the keyboard to another one as each check's wait ends
// (as the progress of a check that takes long goes, the keyboard given back
// a moment later) and getting it back as the next one's ends: the
// composition just saved never counts as changed.
TEST_P(EditedTextChecks, TheKeyboardTakenDuringACheckIsNoChange)
{
    CutoutItem* cutout = nullptr;
    ASSERT_NO_FATAL_FAILURE(selectACutoutWhileTheTextIsEdited(cutout));
    ASSERT_TRUE(save());
    QDialog dialog;
    int waitsEnded = 0;
    workwithprogress::setWaitEndedForTests([&] {
        if (++waitsEnded % 2)
            takeKeyboard(dialog);
        else
            giveKeyboardBack(dialog);
    });
    const auto forget = qScopeGuard([] { workwithprogress::setWaitEndedForTests({}); });
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("check " + std::to_string(i + 1));
        const int rendersBefore = renders;
        cutout->moveBy(1, 0);
        cutout->moveBy(-1, 0);
        EXPECT_FALSE(document->isModified()) << "the composition just saved counts as changed";
        ASSERT_GT(renders, rendersBefore);
    }
    EXPECT_GE(waitsEnded, 20);
    workwithprogress::setWaitEndedForTests({});
    giveKeyboardBack(dialog);
    expectStillEdited("after the checks", 5);
}

INSTANTIATE_TEST_SUITE_P(SeveralBands, EditedTextChecks, testing::Values(QSize(1500, 3000)), canvasName);
