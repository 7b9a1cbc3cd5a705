#pragma once
// Renders the composition's scene, exactly as the user arranged it, into a
// pixmap of the canvas size, in the GUI thread. Selection outlines, handles
// and a text's cursor stay out of the picture; the selection and a text being
// typed are as they were once it is drawn. A free-standing assembler
// renders once as soon as the event loop runs; the document and the preview
// call calculateFinalImage() directly and read pixmap().

#include <QObject>
#include <QPixmap>

class BlingObject;

class FinalImageAssembler : public QObject {
    Q_OBJECT
public:
    // The document whose scene and canvas are rendered (null: the one document).
    explicit FinalImageAssembler(BlingObject* document = nullptr, QObject* parent = nullptr);

    QPixmap pixmap() const { return m_pixmap; }

signals:
    void done(const QPixmap& pixmap);

public slots:
    void calculateFinalImage();

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    BlingObject* m_document;
    int m_timerId = -1;
    QPixmap m_pixmap;
};
