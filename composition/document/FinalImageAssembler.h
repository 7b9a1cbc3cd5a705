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
// picture does not depend on how it was made. While the bands are made, a
// picture item draws straight into each band (Qt scales only what a band
// shows), a shape or a text is drawn once, before the bands and a band's rows
// at a time, into a picture of its own that the bands copy (an antialiased
// shape costs its whole area each time it is drawn), each by a stand-in while
// the item itself stands aside (its caches, which the views use, kept; a
// change to it still counts as a change of the scene), and the views of the
// scene do not repaint.

#include <QGraphicsEffect>
#include <QGraphicsItem>
#include <QGraphicsObject>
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
    // An item drawn in the render by a stand-in (a shape or a text through
    // the picture it was drawn into once, a picture with a cache straight
    // into each band) while it stands aside; for a shape or a text, where its
    // picture lies in the render. An item deletes its effect as it goes, and
    // as another effect takes its place: the item is looked at only while the
    // effect that sets it aside lives.
    struct StoodIn {
        QGraphicsItem* item = nullptr;
        QPointer<QGraphicsEffect> aside;
        QPointer<QGraphicsObject> standIn;
        QRect lies;
    };
    // Whether the item is alive and still stands aside (an effect given to it
    // meanwhile is its own).
    static bool standsAside(const StoodIn& stood);
    // Draws the next rows of the shape or text whose picture is being drawn,
    // or begins the next one waiting for its picture; false when none waits.
    bool prepareNext();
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
    QList<StoodIn> m_stoodIn;
    // The shapes and texts still to be drawn into their pictures.
    QList<StoodIn> m_toPrepare;
    // The one being drawn, a band's rows at a time (a large text takes as
    // long as many bands): its picture (null when none is being drawn), and
    // the first of its rows not drawn yet.
    StoodIn m_prepared{};
    QImage m_preparedPicture;
    int m_preparedRow = 0;
    QList<QPointer<QWidget>> m_quietViews;
};
