#pragma once
// The composition's view and item controller on a large square canvas, for
// the benchmarks of large compositions (offscreen): what the window shows
// them in, fitted to a window of the usual size.

#include "items/Backdrop.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "theme/Theme.h"

#include <QApplication>

#include <memory>

struct LargeCanvasView {
    std::unique_ptr<BlingWidget> view;
    ItemController* controller = nullptr;

    explicit LargeCanvasView(int side)
    {
        theme::initResources();
        view = std::make_unique<BlingWidget>();
        view->resize(1200, 900);
        view->show();
        controller = ItemController::instance();
        controller->setCanvasSize(QSize(side, side));
        QApplication::processEvents();
    }
    ~LargeCanvasView()
    {
        view.reset();
        ItemController::destroyInstance();
    }
    LargeCanvasView(const LargeCanvasView&) = delete;
    LargeCanvasView& operator=(const LargeCanvasView&) = delete;

    // Until the backdrop and the frame made on their threads are shown.
    void settle()
    {
        while (controller->backdropController()->isComposing() || controller->backdropController()->isMakingFrame())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
    }
};
