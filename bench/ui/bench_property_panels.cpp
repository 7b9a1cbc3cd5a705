// The property panels and the canvas settings dialog as the user meets them:
// one step of the canvas size slider (the size texts and the preview drawn
// again), and the panel shown for a newly selected item.

#include "items/ImageItem.h"
#include "items/SpeechBubbleItem.h"
#include "items/TextItems.h"
#include "panels/CanvasSettings.h"
#include "panels/ItemPanels.h"
#include "scene/BlingWidget.h"
#include "scene/ItemController.h"
#include "scene/PropertyPanelWindow.h"
#include "theme/Theme.h"

#include <QApplication>
#include <QPainter>
#include <QSlider>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// A photograph-sized backdrop: the preview scales it down on each change of shape.
QPixmap backdropPicture()
{
    QImage image(3000, 2000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, 3000, 2000);
    gradient.setColorAt(0, QColor(30, 90, 160));
    gradient.setColorAt(1, QColor(220, 180, 60));
    painter.fillRect(image.rect(), gradient);
    return QPixmap::fromImage(image);
}

// Arg 0: no backdrop; 1: with a 3000 x 2000 backdrop.
void BM_CanvasSliderStep(benchmark::State& state)
{
    theme::initResources();
    CanvasSettings dialog;
    if (state.range(0)) dialog.setBackdropPixmap(backdropPicture());
    dialog.show();
    QApplication::processEvents();
    QSlider* slider = dialog.form().megapixelsSlider;
    QWidget* preview = dialog.form().previewWidget;
    int value = 0;
    for (auto _ : state) {
        value = (value + 1) % 101;
        slider->setValue(value);
        preview->repaint();
    }
}
BENCHMARK(BM_CanvasSliderStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

struct Composition {
    std::unique_ptr<BlingWidget> view;
    std::unique_ptr<PropertyPanelWindow> panels;
    QList<BlingItem*> items;

    Composition()
    {
        theme::initResources();
        view = std::make_unique<BlingWidget>();
        view->resize(1200, 900);
        view->show();
        ItemController* controller = ItemController::instance();
        controller->setCanvasSize(QSize(1600, 1200));
        panels = std::make_unique<PropertyPanelWindow>(nullptr, createItemPanels());
        panels->show();
        QPixmap picture(600, 600);
        picture.fill(QColor(200, 120, 40));
        // Two of each kind, so every selection shows another item's values.
        for (int i = 0; i < 2; ++i) {
            items.append(controller->newCutoutItem(nullptr, picture));
            items.append(controller->newTextField());
            items.append(controller->newSpeechBubble());
        }
        QApplication::processEvents();
    }
    ~Composition()
    {
        panels.reset();
        view.reset();
        ItemController::destroyInstance();
    }
};

// Selecting the next item: the selection change, the panel's choosers filled
// with the item's values and the panel window drawn.
void BM_ShowPanelForNewSelection(benchmark::State& state)
{
    Composition composition;
    QGraphicsScene* scene = composition.view->itemScene();
    int next = 0;
    for (auto _ : state) {
        BlingItem* item = composition.items[next];
        next = (next + 1) % composition.items.size();
        scene->clearSelection();
        item->graphicsItem()->setSelected(true);
        composition.panels->repaint();
    }
}
BENCHMARK(BM_ShowPanelForNewSelection)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
