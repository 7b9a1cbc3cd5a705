#pragma once
// The composition's scene: the backdrop, the items and their handles. It
// hands every selection change to the item controller, which shows the
// property panel of the selected item.

#include <QGraphicsScene>
#include <QRectF>

class BlingWidget;

class ItemScene : public QGraphicsScene {
    Q_OBJECT
public:
    explicit ItemScene(QObject* parent = nullptr);
    ~ItemScene() override;

    // The scene's first view when it is the composition view, else null.
    BlingWidget* blingWidget() const;
    // The part of the scene that the first view shows; empty without a view.
    QRectF visibleSceneRect() const;

public slots:
    void selectionChangedSlot();
};

namespace composition {
// The composition's one scene, published by the composition view (or a test).
ItemScene* scene();
void setScene(ItemScene* scene);
}  // namespace composition
