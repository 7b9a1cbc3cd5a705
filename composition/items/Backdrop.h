#pragma once
// What the composition shows behind all items: the canvas filled with the
// background colour and, optionally, a picture stretched over it; plus a thin
// black frame just outside the canvas, drawn above the items.

#include <QColor>
#include <QGraphicsPixmapItem>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>

class QGraphicsScene;

class BackdropItem : public QGraphicsPixmapItem {
public:
    enum { Type = UserType + 3 };
    BackdropItem();
    int type() const override { return Type; }
};

class BackdropController : public QObject {
    Q_OBJECT
public:
    explicit BackdropController(QGraphicsScene* scene, QObject* parent = nullptr);
    ~BackdropController() override;

    void setBackdropPixmap(const QPixmap& pixmap);
    QPixmap backdropPixmap() const { return m_backdropPixmap; }
    void clearPixmap();
    void updateBackdrop();
    QColor backgroundColour() const { return m_backgroundColour; }

    // While one lives, the backdrops are composed once, as the last one goes:
    // the canvas settings change colour, size and picture together, and each
    // composition of a large canvas takes a while.
    class Batch {
    public:
        Batch();
        ~Batch();
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    };

    BackdropItem* backdropItem() const { return m_backdropItem; }
    QGraphicsPixmapItem* frameItem() const { return m_frameItem; }

    // A black border f pixels wide just outside a canvas of the given size,
    // transparent inside.
    static QPixmap framePixmap(const QSize& size, int f);
    // The same picture, W x H with its border f pixels wide, drawn with a
    // painter on a full transparent pixmap.
    static QPixmap drawnFramePixmap(int W, int H, int f);

public slots:
    void canvasChanged(const QRect& canvas);
    void setBackgroundColor(const QColor& colour);

private:
    void compose();

    QPointer<QGraphicsScene> m_scene;
    BackdropItem* m_backdropItem;
    QPixmap m_backdropPixmap;
    QColor m_backgroundColour = QColor(255, 255, 255);
    QGraphicsPixmapItem* m_frameItem;
    bool m_ownsItems;
};
