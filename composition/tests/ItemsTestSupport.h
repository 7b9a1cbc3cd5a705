#pragma once
// A composition view of a known size with the item controller, for the tests
// of the items, their handles and the view.

#include "CompositionTestSupport.h"
#include "document/BlingObject.h"
#include "items/Backdrop.h"
#include "items/BlingItem.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "theme/Theme.h"

#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

class CompositionViewFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        theme::initResources();
        BlingObject::instance()->setCanvasRect(QRect(0, 0, 400, 300));
        view = std::make_unique<BlingWidget>();
        view->setFrameShape(QFrame::NoFrame);
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        view->resize(800, 600);
        view->show();
        controller = ItemController::instance();
        BlingItem::setCascadeOffset(QPointF(10, 10));
        showAtZoomOne();
    }
    void TearDown() override
    {
        view.reset();
        ItemController::destroyInstance();
    }
    // Zoom 1 with the scene point (0, 0) at the viewport's top-left corner:
    // the visible scene area is (0, 0, 800, 600).
    void showAtZoomOne()
    {
        view->resetTransform();
        view->zoomToSlot(1.0, QPointF(0, 0));
        view->setSceneRect(QRectF(0, 0, 800, 600));
        view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->minimum());
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
    }
    ItemScene* scene() { return view->itemScene(); }
    QPoint toView(const QPointF& scenePoint) { return view->mapFromScene(scenePoint); }

    std::unique_ptr<BlingWidget> view;
    ItemController* controller = nullptr;
};

inline QPixmap filledPixmap(int w, int h, const QColor& colour)
{
    QPixmap p(w, h);
    p.fill(colour);
    return p;
}
