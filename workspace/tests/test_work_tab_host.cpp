// The work tab host: tab switching by masks, the masking page's zoom and
// scrolling with the real model and engine, and the cursor pictures.

#include "ModelFixture.h"
#include "canvas/GmZoomWidget.h"
#include "windows/CursorPixmap.h"
#include "windows/ImageView.h"
#include "windows/SnWorkspace.h"

#include <QPainter>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>

namespace {

class WorkTabHostTest : public MaskingModelTest {
protected:
    std::unique_ptr<ImageView> view;
    QWidget* compositionPage = nullptr;

    void SetUp() override
    {
        MaskingModelTest::SetUp();
        view = std::make_unique<ImageView>();
        compositionPage = new QWidget;
        view->addViewTab(compositionPage, QStringLiteral("2. &Compose Picture"), QString(), QString(),
                         ImageView::BlingTab);
    }

    void TearDown() override
    {
        view.reset();
        MaskingModelTest::TearDown();
    }

    SnWorkspace* workspace() const { return view->workspace(); }
    GmZoomWidget* canvas() const { return view->workspace()->canvas(); }

    // Shows the view at a size and opens a photograph in it.
    void showWith(const QSize& size, const QImage& photo)
    {
        view->resize(size);
        view->show();
        ASSERT_TRUE(open(photo));
        QCoreApplication::processEvents();
    }

    // The image point at the middle of the viewport.
    QPointF centreInImage() const
    {
        const QScrollBar* h = workspace()->horizontalScrollBar();
        const QScrollBar* v = workspace()->verticalScrollBar();
        const double zoom = canvas()->zoom();
        return QPointF((h->value() + 0.5 * h->pageStep() - canvas()->imageRect().left()) / zoom,
                       (v->value() + 0.5 * v->pageStep() - canvas()->imageRect().top()) / zoom);
    }
};

TEST_F(WorkTabHostTest, SwitchesTabsOnlyOutsideTheMask)
{
    EXPECT_EQ(view->currentViewTab(), ImageView::CutOutTab);
    EXPECT_EQ(view->tabBar()->tabText(1), QStringLiteral("2. Compose Picture"));
    EXPECT_EQ(canvas()->displayMode(), 1);  // told of the masking tab while the view was built
    QSignalSpy changes(view.get(), &ImageView::viewTabChanged);

    EXPECT_EQ(view->switchToViewTab(ImageView::CutOutTab | ImageView::BlingTab, ImageView::BlingTab),
              int(ImageView::CutOutTab));
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(view->tabWidget()->currentWidget(), workspace());

    EXPECT_EQ(view->switchToViewTab(ImageView::BlingTab, ImageView::BlingTab), 0);
    ASSERT_EQ(changes.count(), 1);
    EXPECT_EQ(changes.at(0).at(0).value<ImageView::ViewTab>(), ImageView::BlingTab);
    EXPECT_EQ(view->currentViewTab(), ImageView::BlingTab);
    EXPECT_EQ(view->tabWidget()->currentWidget(), compositionPage);
    EXPECT_EQ(canvas()->displayMode(), -1);

    // A tab without a record counts as the masking tab.
    view->tabBar()->addTab(QStringLiteral("stray"));
    view->tabBar()->setCurrentIndex(2);
    EXPECT_EQ(view->currentViewTab(), ImageView::CutOutTab);
}

TEST_F(WorkTabHostTest, TwoTabsMayShareOnePage)
{
    view->addViewTab(compositionPage, QStringLiteral("again"), QString(), QString(), ImageView::ViewTab(16));
    EXPECT_EQ(view->tabWidget()->count(), 2);
    EXPECT_EQ(view->tabBar()->count(), 3);
    view->switchToViewTab(0, 16);
    EXPECT_EQ(view->tabWidget()->currentWidget(), compositionPage);
    EXPECT_EQ(int(view->currentViewTab()), 16);
}

TEST_F(WorkTabHostTest, ZoomingInTwiceKeepsTheCentre)
{
    showWith(QSize(400, 300), twoColourPhoto(800, 600));
    view->zoomTo100PercentSlot();
    workspace()->horizontalScrollBar()->setValue(170);
    workspace()->verticalScrollBar()->setValue(95);
    const QPointF before = centreInImage();

    view->zoomInSlot();
    view->zoomInSlot();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 1.5625);
    const QPointF after = centreInImage();
    EXPECT_NEAR(after.x(), before.x(), 1.0);
    EXPECT_NEAR(after.y(), before.y(), 1.0);

    view->zoomOutSlot();
    EXPECT_DOUBLE_EQ(canvas()->zoom(), 1.25);
    EXPECT_NEAR(centreInImage().x(), before.x(), 1.0);
}

TEST_F(WorkTabHostTest, ReportsTheVisiblePartOfThePhotograph)
{
    showWith(QSize(400, 300), twoColourPhoto(300, 200));
    QSignalSpy reports(view.get(), &ImageView::sayViewportRectChanged);

    // The whole photograph is visible: scrolling says nothing, a resize says "all".
    workspace()->horizontalScrollBar()->setValue(3);
    EXPECT_EQ(reports.count(), 0);
    view->resize(420, 310);
    QCoreApplication::processEvents();
    ASSERT_GE(reports.count(), 1);
    EXPECT_EQ(reports.last().at(0).toRectF(), QRectF(0, 0, 0, 0));

    // At 400 % only a part shows; scrolling reports it in image pixels.
    view->zoomToSlot(4.0);
    reports.clear();
    workspace()->horizontalScrollBar()->setValue(400);
    ASSERT_EQ(reports.count(), 1);
    const QRectF shown = reports.last().at(0).toRectF();
    EXPECT_DOUBLE_EQ(shown.x(), 100.0);
    EXPECT_DOUBLE_EQ(shown.width(), workspace()->horizontalScrollBar()->pageStep() / 4.0);
    EXPECT_DOUBLE_EQ(reports.last().at(1).toDouble(), 4.0);
}

TEST_F(WorkTabHostTest, NavigatorRequestsMoveTheView)
{
    showWith(QSize(400, 300), twoColourPhoto(800, 600));
    view->zoomTo100PercentSlot();
    // A drag of the navigator's frame: that image point goes to the top-left.
    view->moveImageViewportToSlot(ImageRectF(120.4, 80.6, -1, -1));
    EXPECT_EQ(workspace()->horizontalScrollBar()->value(), 120);
    EXPECT_EQ(workspace()->verticalScrollBar()->value(), 81);
    // A click in the navigator: the view centres there.
    view->centreViewportOnSlot(QPoint(400, 300));
    EXPECT_EQ(workspace()->horizontalScrollBar()->value(), 400 - workspace()->horizontalScrollBar()->pageStep() / 2);
    // A rectangle fills the view with itself, its centre in the middle.
    view->moveImageViewportToSlot(ImageRectF(100, 100, 200, 150));
    EXPECT_NEAR(canvas()->zoom(),
                qMin(workspace()->viewport()->height() / 150.0, workspace()->viewport()->width() / 200.0), 1e-12);
    EXPECT_NEAR(centreInImage().x(), 200.0, 1.0);
    EXPECT_NEAR(centreInImage().y(), 175.0, 1.0);
    // A tiny rectangle counts as a click: zoom in by 1.25 about the centre.
    const double zoom = canvas()->zoom();
    view->minCheckedMoveImageViewportToSlot(ImageRectF(10, 10, 3 / zoom, 3 / zoom));
    EXPECT_DOUBLE_EQ(canvas()->zoom(), zoom * 1.25);
}

TEST(CursorPixmap, ReducesLargePicturesAndKeepsTheAspect)
{
    struct Case {
        QSize in;
        QSize out;
    } cases[] = {{QSize(16, 64), QSize(8, 32)}, {QSize(200, 100), QSize(32, 16)}, {QSize(10, 10), QSize(32, 32)}};
    for (const Case& c : cases) {
        QImage image(c.in, QImage::Format_RGB32);
        image.fill(Qt::darkGreen);
        const QPixmap pixmap = cursorPixmap(image);
        EXPECT_EQ(pixmap.size(), c.out) << c.in.width() << "x" << c.in.height();
    }
    EXPECT_TRUE(cursorPixmap(QImage()).isNull());
    EXPECT_TRUE(cursorPixmapFromFile(QStringLiteral("/nonexistent/picture.png")).isNull());
}

}  // namespace
