// Saves of a composition with a text being edited. The text's blinking
// cursor asked the scene to draw the text again at each blink, which counted
// as a change of the composition: every save rendered it anew, and a check
// for changes of a canvas of several bands, during which the cursor blinked,
// found the composition changed although nothing was.

#include "ItemsTestSupport.h"
#include "items/TextItems.h"

#include <QApplication>
#include <QPointer>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QTimer>

#include <string>

namespace {

// Counts the blinks of a text's cursor: the timer events of its editor.
class CursorBlinks : public QObject {
public:
    explicit CursorBlinks(QGraphicsTextItem* text)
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
        return waitUntil([&] { return m_count >= before + 2; }, awaited.orSay("the text's cursor to blink twice"));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer) ++m_count;
        return false;
    }

private:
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
// later one's picture (a save's progress that shows takes the keyboard from
// the text and gives it back, which the scene counts as a change: only then
// may the next save render again). The text is still being edited where it
// was.
TEST_P(EditedTextSaves, ATextBeingEditedNeverCountsAsAChange)
{
    CursorBlinks blinks(text);
    ASSERT_TRUE(blinks.found());
    int focusChanges = 0;
    QObject::connect(scene(), &QGraphicsScene::focusItemChanged, &counting, [&] { ++focusChanges; });
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("save " + std::to_string(i + 1));
        const int rendersBefore = renders;
        const int focusBefore = focusChanges;
        ASSERT_TRUE(blinks.waitForTwo());
        ASSERT_TRUE(save());
        if (i > 0 && focusChanges == focusBefore) {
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

// One band, and a canvas of several, rendered in the steps of a wait.
INSTANTIATE_TEST_SUITE_P(Canvases, EditedTextSaves, testing::Values(QSize(400, 300), QSize(1500, 3000)), canvasName);
