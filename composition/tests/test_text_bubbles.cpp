// Text fields and speech bubbles: scale, the click/drag/edit states, typing
// past the program's shortcuts, and the bubble's tail and fill.

#include "ItemsTestSupport.h"
#include "items/ItemHandle.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"

#include <QAction>
#include <QMainWindow>
#include <QTextDocument>

#include <cmath>

namespace {

class TextTest : public CompositionViewFixture {
protected:
    void click(const QPointF& scenePoint)
    {
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, toView(scenePoint));
    }
    // A point inside the text (not on the bubble's margin).
    static QPointF textPoint(QGraphicsTextItem* item) { return item->mapToScene(item->boundingRect().center()); }
};

TEST_F(TextTest, ScaleFollowsTheCanvasWidth)
{
    const struct {
        int width;
        double scale;
    } cases[] = {{400, 0.5}, {800, 1.0}, {1600, 2.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        BlingObject::instance()->setCanvasRect(QRect(0, 0, c.width, 300));
        auto* item = new TextFieldItem(scene());
        EXPECT_DOUBLE_EQ(item->transform().m11(), c.scale);
        EXPECT_EQ(item->toPlainText(), QStringLiteral("Write text here"));
        EXPECT_EQ(item->document()->defaultFont().pointSize(), 32);
        EXPECT_DOUBLE_EQ(item->textWidth(), 160.0);
        delete item;
    }
}

TEST_F(TextTest, FirstClickSelectsSecondEditsDragDoesNot)
{
    auto* item = new TextFieldItem(scene());
    scene()->clearSelection();
    view->show();
    click(textPoint(item));
    EXPECT_TRUE(item->isSelected());
    EXPECT_FALSE(item->isEditing());
    click(textPoint(item));
    EXPECT_TRUE(item->isEditing());
    // Deselecting ends editing; a drag of the selected field does not start it.
    scene()->clearSelection();
    EXPECT_FALSE(item->isEditing());
    click(textPoint(item));
    ASSERT_TRUE(item->isSelected());
    const QPoint a = toView(textPoint(item));
    const QPoint b = a + QPoint(40, 20);
    const QPointF before = item->pos();
    QTest::mousePress(view->viewport(), Qt::LeftButton, Qt::NoModifier, a);
    QMouseEvent move(QEvent::MouseMove, QPointF(b), view->viewport()->mapToGlobal(QPointF(b)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view->viewport(), &move);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, b);
    EXPECT_NE(item->pos(), before);
    EXPECT_FALSE(item->isEditing());
}

TEST_F(TextTest, WidthNeverGoesBelowZero)
{
    auto* item = new TextFieldItem(scene());
    item->dragWidth(item->mapToScene(QPointF(-100, 0)), Qt::NoModifier);
    EXPECT_EQ(item->textWidth(), 0.0);
    item->dragWidth(item->mapToScene(QPointF(90, 0)), Qt::NoModifier);
    EXPECT_NEAR(item->textWidth(), 90.0, 1e-9);
    EXPECT_TRUE(item->isSelected());
}

TEST_F(TextTest, TypingGoesToTheFieldNotToShortcuts)
{
    QMainWindow window;
    view->setParent(&window);
    window.setCentralWidget(view.get());
    int triggered = 0;
    QAction action(QStringLiteral("Save"), &window);
    action.setShortcut(QKeySequence(Qt::Key_S));
    window.addAction(&action);
    QObject::connect(&action, &QAction::triggered, [&] { ++triggered; });
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 60000));
    view->setFocus();
    auto* item = static_cast<TextFieldItem*>(controller->newTextField());
    ASSERT_TRUE(item->isEditing());
    QTest::keyClicks(view->viewport(), QStringLiteral("sun"));
    EXPECT_EQ(item->toPlainText(), QStringLiteral("sun"));
    EXPECT_EQ(triggered, 0);
    // Not editing: the shortcut works again.
    scene()->clearSelection();
    QTest::keyClick(view->viewport(), Qt::Key_S);
    EXPECT_EQ(triggered, 1);
    // The view stays the fixture's.
    window.takeCentralWidget();
    view->setParent(nullptr);
}

TEST_F(TextTest, CloneCopiesTextAndFormatAndIsNotEditing)
{
    auto* item = static_cast<TextFieldItem*>(controller->newTextField());
    item->setPlainText(QStringLiteral("copy me"));
    item->setDefaultTextColor(QColor(10, 20, 30));
    item->setTextWidth(120);
    item->dragRotate(item->mapToScene(QPointF(0, 400)), Qt::NoModifier);
    auto* copy = dynamic_cast<TextFieldItem*>(item->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->toPlainText(), QStringLiteral("copy me"));
    EXPECT_EQ(copy->defaultTextColor(), QColor(10, 20, 30));
    EXPECT_EQ(copy->textWidth(), 120.0);
    EXPECT_TRUE(qFuzzyCompare(copy->transform(), item->transform()));
    EXPECT_EQ(copy->pos(), item->pos() + BlingItem::cascadeOffset());
    EXPECT_FALSE(copy->isEditing());
    EXPECT_GT(copy->zValue(), item->zValue());
}

class BubbleTest : public TextTest {
protected:
    SpeechBubbleItem* bubble()
    {
        auto* b = new SpeechBubbleItem(scene());
        return b;
    }
};

TEST_F(BubbleTest, DefaultTipIsOneHeightBelowTheRightEdge)
{
    auto* b = bubble();
    const QRectF r = b->itemRect();
    EXPECT_EQ(b->tipHandle()->tip(), b->mapToScene(QPointF(r.x() + r.width(), r.y() + 2 * r.height())));
    EXPECT_DOUBLE_EQ(b->zValue(), 8.0);
    EXPECT_EQ(r, b->QGraphicsTextItem::boundingRect().adjusted(-7, -7, 7, 7));
}

TEST_F(BubbleTest, ClickOnTheTailSelects)
{
    auto* b = bubble();
    scene()->clearSelection();
    view->show();
    // Between the body's bottom edge and the tip, on the tail.
    const QRectF r = b->itemRect();
    const QPointF tip = b->mapFromScene(b->tipHandle()->tip());
    const QPointF onTail = r.center() + 0.8 * (tip - r.center());
    ASSERT_FALSE(r.contains(onTail));
    ASSERT_TRUE(b->shape().contains(onTail));
    click(b->mapToScene(onTail));
    EXPECT_TRUE(b->isSelected());
}

TEST_F(BubbleTest, TipStraightAboveGivesAHorizontalBase)
{
    auto* b = bubble();
    const QRectF r = b->itemRect();
    b->tipHandle()->setTip(b->mapToScene(QPointF(r.center().x(), r.top() - 100)));
    const QPainterPath path = b->bubblePath();
    // The base points sit on the centre's row, 0.25 of the shorter side either side.
    const double half = 0.25 * std::min(r.width(), r.height());
    EXPECT_TRUE(path.contains(r.center() + QPointF(half - 0.5, 0)));
    EXPECT_TRUE(path.contains(QPointF(r.center().x(), r.top() - 50)));
    EXPECT_FALSE(path.contains(QPointF(r.center().x() + half, r.top() - 50)));
}

TEST_F(BubbleTest, TipOnTheCentreDrawsNoTail)
{
    auto* b = bubble();
    const QRectF r = b->itemRect();
    b->tipHandle()->setTip(b->mapToScene(r.center()));
    const QPainterPath path = b->bubblePath();
    const QRectF bounds = path.boundingRect();
    EXPECT_FALSE(std::isnan(bounds.x()) || std::isnan(bounds.width()));
    EXPECT_EQ(bounds, r);
}

TEST_F(BubbleTest, TranslucentFillShowsTheBackdropWhileTheTextStaysOpaque)
{
    controller->backdropController()->setBackgroundColor(QColor(0, 0, 255));
    auto* b = bubble();
    b->setPlainText(QStringLiteral("MMMMMMMM"));
    b->setBubbleColour(QColor(255, 255, 255, 128));
    scene()->clearSelection();
    view->show();
    const QImage shot = view->grab().toImage();
    const QRectF r = b->itemRect();
    // Inside the margin: half white over blue.
    const QRgb fill = shot.pixel(toView(b->mapToScene(r.topLeft() + QPointF(3.5, r.height() / 2))));
    EXPECT_NEAR(qRed(fill), 128, 12);
    EXPECT_NEAR(qBlue(fill), 255, 12);
    // Somewhere in the text there is an opaque black pixel.
    const QRect textRect = view->mapFromScene(b->mapToScene(b->QGraphicsTextItem::boundingRect())).boundingRect();
    bool black = false;
    for (int y = textRect.top(); y <= textRect.bottom() && !black; ++y)
        for (int x = textRect.left(); x <= textRect.right() && !black; ++x)
            black = nearColour(shot.pixel(x, y), qRgb(0, 0, 0), 10);
    EXPECT_TRUE(black);
}

TEST_F(BubbleTest, CanvasDoublingMapsBubbleAndTip)
{
    auto* b = bubble();
    b->setPos(100, 50);
    b->tipHandle()->setTip(QPointF(150, 200));
    BlingObject::instance()->setCanvasRect(QRect(0, 0, 800, 600));
    EXPECT_EQ(b->pos(), QPointF(200, 100));
    EXPECT_EQ(b->tipHandle()->tip(), QPointF(300, 400));
    EXPECT_EQ(b->tipHandle()->pos(), QPointF(300, 400));
}

}  // namespace
