#pragma once
// What the composition shows behind all items: the canvas filled with the
// background colour and, optionally, a picture stretched over it; plus a thin
// black frame just outside the canvas, drawn above the items.

#include "import/DecodingWork.h"

#include <QColor>
#include <QGraphicsPixmapItem>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <functional>
#include <memory>

class QGraphicsScene;

class BackdropItem : public QGraphicsPixmapItem {
public:
    enum { Type = UserType + 3 };
    BackdropItem();
    int type() const override { return Type; }
};

// The canvas frame: a picture item holding framePixmap, whose inside is all
// transparent. Only its border is ever read, the inside of a large canvas's
// frame never being in memory: it is drawn through a clip around the border
// (the pixels drawn are those of the whole picture), and, as the transparent
// inside of a picture item lets the pointer through, its shape is the border.
class CanvasFrameItem : public QGraphicsPixmapItem {
public:
    // The picture of a border f pixels wide.
    void setFrame(const QPixmap& pixmap, int f);
    QPainterPath shape() const override;
    bool contains(const QPointF& point) const override;
    void paint(QPainter* painter, const QStyleOptionGraphicsItem* option, QWidget* widget) override;

private:
    int m_border = 0;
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

    // A large canvas's backdrop is composed on a thread of its own; meanwhile
    // the item shows a coarse copy stretched over the canvas. The thread's
    // work shares what it reads and owns what it makes: the controller never
    // waits for it, and one that goes gives it up (it hears the stop between
    // bands of rows and ends on its own). Whether one is being composed now.
    bool isComposing() const { return m_composingFor != 0; }
    // The backdrop being composed is shown as it will be: a render of the
    // scene (a save, a print, the unsaved-changes test) needs the backdrop as
    // it stands. The thread's picture when it is through, otherwise it is
    // given up and the backdrop composed here. Done before each render of the
    // document.
    void finishComposing();
    // The canvas size, in pixels, from which a backdrop is composed on its own thread.
    static qint64 composedOnAThreadFrom();
    static void setComposedOnAThreadFrom(qint64 pixels);
    // The canvas-sized backdrop: the colour, the picture stretched over it.
    // The same pixels on any thread. Made in bands of rows, with a look at
    // the stop between them (Qt's scaling of the picture, one call, hears
    // none); a null picture once stopped.
    static QImage composedPicture(const QImage& picture, const QColor& colour, int w, int h,
                                  const JobControl& control = {});

    BackdropItem* backdropItem() const { return m_backdropItem; }
    CanvasFrameItem* frameItem() const { return m_frameItem; }

    // While held, a backdrop or frame made on a thread waits, once begun,
    // until the hold is let go, whatever its stop says: tests see such work
    // run long without a large canvas. How many wait at the hold now.
    static void holdForTests(bool hold);
    static int heldForTests();
    // For tests: while set, called on the working thread as each band of a
    // backdrop's composition or of a frame begins, after its look at the stop.
    enum class BandOf { Backdrop, Frame };
    static void setBandHookForTests(std::function<void(BandOf work)> hook);

    // A black border f pixels wide just outside a canvas of the given size,
    // transparent inside.
    static QPixmap framePixmap(const QSize& size, int f);
    // Whether the frame of a large canvas is being made (on a thread of its
    // own, as its border touches fresh memory in every row); the frame item
    // shows none meanwhile.
    bool isMakingFrame() const { return m_frameWorker != nullptr; }
    // The same picture as an image, made on any thread; a null one once
    // stopped (the rows are made with a look at the stop between them).
    static QImage frameImage(const QSize& size, int f, const JobControl& control = {});
    // The same picture, W x H with its border f pixels wide, drawn with a
    // painter on a full transparent pixmap.
    static QPixmap drawnFramePixmap(int W, int H, int f);

public slots:
    void canvasChanged(const QRect& canvas);
    void setBackgroundColor(const QColor& colour);

private:
    struct Worker;
    struct FrameWorker;
    void compose();
    void updateFrame();
    // Shows a frame picture made for the canvas, around it.
    void showFrame(const QRect& canvas, const QPixmap& picture);
    void startFrameWorker(const QRect& canvas);
    void frameWorkerDone();
    void show(const QPixmap& pixmap, const QSize& canvas);
    void startWorker(int w, int h);
    // The worker with the given number ended: its picture is shown if it is
    // still the one wanted, otherwise the one wanted now is started.
    void workerDone(quint64 number);

    QPointer<QGraphicsScene> m_scene;
    BackdropItem* m_backdropItem;
    QPixmap m_backdropPixmap;
    QColor m_backgroundColour = QColor(255, 255, 255);
    CanvasFrameItem* m_frameItem;
    bool m_ownsItems;
    // Each composition asked for has a number; the one on a thread is shown
    // only while it is still the last asked for.
    quint64 m_asked = 0;
    quint64 m_composingFor = 0;  // the number of the last asked for, on a thread; 0 when none
    std::unique_ptr<Worker> m_worker;
    // The canvas whose frame is wanted, and the worker making a frame.
    QRect m_frameCanvas;
    std::unique_ptr<FrameWorker> m_frameWorker;
};
