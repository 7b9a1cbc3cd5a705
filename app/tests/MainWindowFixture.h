#pragma once
// The real main window in the test process (offscreen), on the real engine,
// with the prompt answered by the test. Photographs are drawn by the tests
// and handed to the masking model as the file handler would.

#include "engine/ZorvecEngine.h"
#include "items/ImageItem.h"
#include "mainwindow/SnMainWindow.h"
#include "model/GmModel.h"
#include "model/GmStatusArray.h"
#include "model/SelectionCommands.h"
#include "model/SnSourceImage.h"
#include "model/ZorvecThread.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "testing/QtPrinting.h"
#include "testing/ScriptedPrompt.h"
#include "testing/WaitUntil.h"
#include "theme/Theme.h"

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGraphicsItem>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>

namespace mwtest {

// A menu's entries as their texts, a separator as "|".
inline QStringList menuTexts(const QMenu* menu)
{
    QStringList list;
    for (QAction* a : menu->actions()) list.append(a->isSeparator() ? QStringLiteral("|") : a->text());
    return list;
}

// Runs the event loop until the condition holds; false only when the run
// hung (the hang guard). Objects the window let go of with deleteLater are
// deleted on the way, as the window's own event loop would.
inline bool waitForWindow(const std::function<bool()>& condition, const Awaited& awaited = Awaited())
{
    return ::waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return condition();
        },
        awaited);
}

inline bool waitIdle(ZorvecThread* thread, const Awaited& awaited = Awaited())
{
    return waitForWindow([thread] { return !thread || (!thread->isBusy() && thread->queueLength() == 0); },
                         awaited.orSay("the engine thread to have nothing queued or running"));
}

// A red block on a textured blue ground.
inline QImage blockPhoto(int width = 200, int height = 150, QRect object = QRect(50, 40, 100, 70))
{
    QImage image(width, height, QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) image.setPixel(x, y, qRgb(40 + (x / 5 + y / 5) % 2 * 12, 70, 200));
    QPainter painter(&image);
    painter.fillRect(object, QColor(220, 40, 30));
    return image;
}

// The real engine; selections answer the library fault on demand.
class FaultingEngine : public ZorvecEngine {
public:
    FaultingEngine() { ZorvecEngine::install(this); }
    ~FaultingEngine() override { ZorvecEngine::install(nullptr); }
    std::atomic<bool> faultSelections{false};
    ZvResult select(ZvImage* status, int method, ZvSession* session, const ZvRegion* region, int mode,
                    unsigned char classMask, float level, ZvProgressCallback callback) override
    {
        if (faultSelections) return ZvLibraryFaulted;
        return ZorvecEngine::select(status, method, session, region, mode, classMask, level, callback);
    }
};

class MainWindowTest : public ::testing::Test {
protected:
    FaultingEngine engine;
    ScriptedPrompt prompt;
    QPointer<SnMainWindow> window;

    void SetUp() override
    {
        theme::initResources();
        window = new SnMainWindow;
    }

    void TearDown() override { endWindow(); }

    // Closes the window, discarding whatever the test left unsaved, and
    // deletes what it leaves behind: the model and the composition's items.
    void endWindow()
    {
        if (window) {
            prompt.answerButton(QMessageBox::Discard);
            prompt.answerButton(QMessageBox::Discard);
            closeWindow();
        }
        if (window) delete window.data();
        delete GmModel::current();
        ItemController::destroyInstance();
    }

    GmModel* model() const { return GmModel::instance(); }
    ZorvecThread* thread() const { return window ? window->engineThread() : nullptr; }
    int currentTab() const { return int(window->imageView()->currentViewTab()); }

    // Closes through the window's own protocol; true once it is gone.
    bool closeWindow()
    {
        if (!window) return true;
        window->close();
        return waitForWindow([this] { return !window; });
    }

    // Opens a photograph on the masking tab and waits for its analysis.
    bool openPhoto(const QImage& picture = blockPhoto())
    {
        if (!model()->setImage(new SnSourceImage(picture, QStringLiteral("photo.png")), nullptr, 1)) return false;
        window->switchToMaskingTab();
        return waitIdle(thread());
    }

    // A delete (4) or keep (2) stroke over a rectangle of working pixels.
    void stroke(const QRect& r, int mode)
    {
        QImage pixels(r.size(), QImage::Format_Indexed8);
        pixels.setColorCount(9);
        pixels.fill(1);
        pixels.setOffset(r.topLeft());
        thread()->submit(new ZvCmdSelect(model(), pixels, 15, mode, 0, true));
    }

    QList<QGraphicsItem*> cutoutItems() const
    {
        QList<QGraphicsItem*> found;
        for (QGraphicsItem* item : window->blingWidget()->itemScene()->items())
            if (dynamic_cast<CutoutItem*>(item)) found.append(item);
        return found;
    }
};

}  // namespace mwtest
