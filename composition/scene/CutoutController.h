#pragma once
// A list model of the cut-outs made while the program runs, each with its
// picture, its offset in the photograph, a name and the instance items that
// show it in the composition scene. It renders all instances together into
// one image, which becomes the document's cut-out layer.

#include "items/BlingImageItem.h"

#include <QAbstractListModel>
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QPoint>
#include <QString>

class QGraphicsScene;
class CutoutController;
class CutoutInstanceItem;

struct CutoutRecord {
    QPixmap pixmap;
    QPoint offset;
    QString name;
    QList<CutoutInstanceItem*> instances;
    // Gives the record and each of its instances the new picture.
    void setImage(const QPixmap& picture, const QPoint& newOffset);
};

class CutoutInstanceItem : public BlingImageItem {
public:
    CutoutInstanceItem(QGraphicsScene* scene, CutoutController* controller, CutoutRecord* record);
    CutoutRecord* record() const { return m_record; }
    void canvasChanged(const QRect& newCanvas, const QRect& oldCanvas) override;

protected:
    QVariant itemChange(GraphicsItemChange change, const QVariant& value) override;

private:
    CutoutRecord* m_record;
};

class CutoutController : public QAbstractListModel {
    Q_OBJECT
public:
    static CutoutController* createInstance(QGraphicsScene* scene);
    static CutoutController* instance();
    static void destroyInstance();

    explicit CutoutController(QGraphicsScene* scene, QObject* parent = nullptr);
    ~CutoutController() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    static QPixmap thumbnail(const QPixmap& picture);

    void storeCurrentCutout();
    void setInstancesVisible(bool on);
    // Starts a new current cut-out (storing the one before) with its first instance.
    void newCurrentCutout(const QPixmap& picture, const QPoint& offset, const QString& name);

    QGraphicsPixmapItem* pixmapItem() const { return m_pixmapItem; }
    CutoutRecord* currentCutout() const { return m_currentCutout; }
    const QList<CutoutRecord*>& cutouts() const { return m_cutouts; }
    const QList<CutoutInstanceItem*>& instances() const { return m_instances; }
    CutoutInstanceItem* selectedInstance() const { return m_selectedInstance; }

signals:
    void generatedImageChanged(const QImage& image, const QPoint& pos);
    void selectedCutoutInstanceItemChanged();

public slots:
    void currentCutoutChangedSlot();
    void canvasChangedSlot(const QRect& newRect, const QRect& oldRect);
    void cutoutInstanceItemManipulated();
    void imageProcessed(const QImage& image);
    void sceneSelectionChanged();
    void reset();

private:
    void selectionSync();

    QGraphicsPixmapItem* m_pixmapItem;
    QGraphicsScene* m_scene;
    CutoutInstanceItem* m_selectedInstance = nullptr;
    CutoutRecord* m_currentCutout = nullptr;
    QList<CutoutRecord*> m_cutouts;
    QList<CutoutInstanceItem*> m_instances;
    bool m_syncing = false;
    bool m_instancesSelectable = false;
};
