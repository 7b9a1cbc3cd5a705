#pragma once
// Renders the composition's scene, exactly as the user arranged it, into a
// picture of the canvas size, in the GUI thread. Selection outlines, handles
// and a text's cursor stay out of the picture; the selection and a text being
// typed are as they were once it is drawn. A free-standing assembler
// renders once as soon as the event loop runs; the document and the preview
// call calculateFinalImage() directly and read pixmap().
//
// The render goes band by band, so that a caller may turn the event loop
// between bands (a save of a large canvas: the scene's items live on the GUI
// thread, and the render of a canvas of tens of megapixels takes seconds).
// Every render is made of the same bands, whether at once or not, so that a
// picture does not depend on how it was made. While the bands are made, the
// items draw without their caches (which a render would fill again for every
// band) and the views of the scene do not repaint.

#include <QGraphicsItem>
#include <QGraphicsTextItem>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QTextCursor>

class BlingObject;
class QGraphicsScene;
class QWidget;

class FinalImageAssembler : public QObject {
    Q_OBJECT
public:
    // The document whose scene and canvas are rendered (null: the one document).
    explicit FinalImageAssembler(BlingObject* document = nullptr, QObject* parent = nullptr);
    // Gives the scene back as it was when a render in steps is left unfinished.
    ~FinalImageAssembler() override;

    QPixmap pixmap() const { return m_pixmap; }

    // The render in steps: begin, the bands one by one (each answers whether
    // more follow), then the picture, and the scene given back. The picture
    // is null for an empty canvas.
    void beginRender();
    bool renderBand();
    // How much of the render is done, 0 to 1000.
    int permille() const;
    QImage picture() const { return m_picture; }
    void endRender();

    // The rows of the bands of a canvas this wide.
    static int bandRows(int width);

signals:
    void done(const QPixmap& pixmap);

public slots:
    void calculateFinalImage();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    // A text being edited: what the render takes from it and gives back.
    struct TextEditing {
        QPointer<QGraphicsTextItem> item;
        Qt::TextInteractionFlags flags;
        QTextCursor cursor;
        bool focused = false;
    };
    // An item that draws through a cache, and its cache.
    struct CachedItem {
        QGraphicsItem* item;
        QGraphicsItem::CacheMode mode;
    };
    // Whether the item is still one of the scene's.
    bool isInScene(QGraphicsItem* item) const;

    BlingObject* m_document;
    int m_timerId = -1;
    QPixmap m_pixmap;

    // The render under way.
    bool m_rendering = false;
    QImage m_picture;
    int m_nextRow = 0;
    QPointer<QGraphicsScene> m_scene;
    bool m_sceneWasBlocked = false;
    QGraphicsItem* m_selected = nullptr;
    QList<TextEditing> m_editing;
    QList<CachedItem> m_cached;
    QList<QPointer<QWidget>> m_quietViews;
};
