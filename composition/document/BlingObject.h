#pragma once
// The composition document: the canvas (in pixels, optionally from a physical
// paper size), the inputs of the final-image job that a background worker
// recomposes and encodes 500 ms after the first of a burst of changes, and the
// renders of the scene for saving, printing and PDF output.

#include "import/DecodingWork.h"
#include "jobs/WorkWithProgress.h"
#include "pipeline/FinalImageJob.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPageSize>
#include <QPixmap>
#include <QRect>
#include <QSizeF>

#include <functional>
#include <memory>

class QGraphicsScene;
class QPrinter;
class BlingObjectPrivate;
class PauseTimer;

class BlingObject : public QObject {
    Q_OBJECT
public:
    BlingObject();
    ~BlingObject() override;

    // The one document, made on first use.
    static BlingObject* instance();

    QGraphicsScene* scene() const;
    void setScene(QGraphicsScene* scene);

    const QRect& canvasRect() const;
    const FinalImageJob& pendingJob() const;
    int maxFileSizeKB() const;

    bool isNewComposition() const;
    void setNewComposition(bool isNew);

    bool usePaperSize() const;
    // Switches the canvas between pixels and a paper format; with paper the
    // canvas follows the physical size and resolution.
    void setUsePaperSize(bool use);
    QSizeF physicalCanvasSizeMM() const;
    QPageSize::PageSizeId printerPageSize() const;
    int paperResolution() const;
    double pixelsPerMM() const;
    QSize backgroundImageSize() const;

    // The last final picture from the worker and its encoded bytes. The
    // picture is made from the bytes on each call when it has bytes.
    QPixmap finalPixmap() const;
    QByteArray finalBytes() const;

    // Whether the current render differs from the one at the last save or
    // reset. A canvas of more than one band is rendered (when its digest is
    // not known) as a save renders it, in the steps of a wait that keeps the
    // window answering, with progress and Cancel; given up, the composition
    // counts as modified.
    bool isModified() const;
    // Whether the file is the one the last save wrote, as that save left it,
    // and that save's render is the composition as it stands: a save over it
    // would write what it holds.
    bool fileHoldsCompositionAsItStands(const QString& fileName) const;
    // Whether the render is still the one the last reset or new composition
    // gave: nothing placed, nothing changed (a save does not change this).
    bool isAsStarted() const;
    // The current render counts as unmodified, as after a save, for a change
    // that holds nothing of the user's.
    void markUnmodified();
    // Renders the composition and writes it whole under fileName, as a PDF
    // (pdf) or in the format its suffix names at quality 90, keeping the
    // window answering: the scene is rendered band by band on the GUI thread
    // while the event loop turns, then the picture is encoded and written on
    // a thread of its own; a progress dialog over parent showing label, with
    // Cancel, comes after a moment, and Cancel or a quit give the save up.
    // Given up, the old file stays as it was, byte for byte; written (past
    // its point of no return), the save is told as done, whenever it was
    // given up. Written, the render counts as saved. why says what went
    // wrong.
    workwithprogress::Outcome saveComposition(QWidget* parent, const QString& label, const QString& fileName, bool pdf,
                                              QString* why = nullptr);
    // The same, in the format its suffix names, without a dialog's parent:
    // whether it was written.
    bool saveFinalImage(const QString& fileName);
    // Encodes the render in the format fileName's suffix names and writes it
    // whole (any thread), unless given up (control) before the new file
    // takes the old one's place.
    static bool writeFinalImage(const QString& fileName, const QImage& render, QString* why,
                                const JobControl& control = {});
    // Where a save's work on its thread stands, for tests that hold it there:
    // the picture rendered, the new file written whole beside the old one,
    // and past the point after which it is no longer given up.
    enum class WriteStage { Rendered, Written, PastPointOfNoReturn };
    using WriteHold = std::function<void(WriteStage stage, const JobControl& control)>;
    static void setWriteHoldForTests(WriteHold hold);
    // Starts a new composition: clears the items and any cut-out in progress.
    void newComposition();
    // The scene's canvas rectangle rendered at canvas size.
    QPixmap renderComposition() const;
    // The same, band by band while the event loop turns (as a save renders
    // it), with a progress dialog over parent showing label and Cancel after
    // a moment: null when given up or failed (outcome says which). The
    // composition as it stood at the last render is not rendered again.
    QImage renderWithProgress(QWidget* parent, const QString& label, workwithprogress::Outcome* outcome = nullptr);
    // The MD5 digest of a picture's pixels, as stored (any thread).
    static QByteArray imageDigest(const QImage& image);
    // The view zoom that shows the canvas at its physical size on this screen.
    double actualSizeZoomFactor() const;
    static QByteArray pixmapDigest(const QPixmap& pixmap);
    // Letter in the United States, A4 elsewhere (the default locale's).
    static bool usesLetterPaper();

    // The printer kept for the run, so the user's choices persist between prints.
    QPrinter& printer();

    // Where the picture is drawn on a page: centred on the viewport's centre,
    // at its own size (shrunk to fit when larger), or with paper at its
    // physical size given the printer's pixels per millimetre.
    static QRect printTargetRect(const QSize& picture, const QRect& viewport, bool usePaperSize,
                                 const QSizeF& physicalSizeMM, double printerPixelsPerMMX, double printerPixelsPerMMY);
    static QRect pdfTargetRect(const QSize& picture, const QRect& viewport, bool usePaperSize);

    // Whether the final-image worker is running, and whether a restart waits
    // for its pause to pass.
    bool isProcessing() const;
    bool isRestartPending() const;
    // The pause before a restart (tests hold and fire it).
    PauseTimer* restartTimer() const;

    // Runs what changes only how the views show the scene, never the
    // composition (a text's keyboard focus, which no render shows): the
    // views show what it updates, yet the composition does not count as
    // changed. What the scene had yet to report before counts as ever.
    void showWithoutChange(QGraphicsScene* scene, const std::function<void()>& show);

signals:
    void canvasChanged(const QRect& newRect, const QRect& oldRect);
    void outputTypeChanged();
    void physicalCanvasSizeChanged(QSizeF newSize, QSizeF oldSize);
    void updateView(const QRect& newRect);
    void startedImageProcessing();
    void updateImage();
    void backgroundImageSizeChanged(QSize size);
    void blingReset();
    // A render of the scene is about to be made: what is still being made
    // for the scene elsewhere is to be finished first.
    void aboutToRender();
    // Asks whether something is still being made for the scene elsewhere (a
    // large backdrop composed on a thread of its own): a receiver that makes
    // such a thing sets *underWay. A render in steps waits for it, the event
    // loop turning, rather than have it finished at once.
    void workForTheSceneAsked(bool* underWay);

public slots:
    void backgroundChanged(const QPixmap& pixmap);
    void setCanvasRect(const QRect& rect);
    void setPhysicalCanvasSizeMM(QSizeF size);
    void setQPrinterPageSize(QPageSize::PageSizeId pageSize);
    void setPaperResolution(int resolution);
    void setMaxFileSize(int kilobytes);
    void setBackgroundImageSize(QSize size);
    void cutoutChangedSlot(const QImage& image, const QPoint& pos);
    void fullyHighlitImageChanged(const QImage& image);
    void shadowUpdated(const QPixmap& pixmap, const QPoint& pos);
    void logoUpdated(const QImage& image, const QPoint& pos);
    void speechBubblesUpdated(const QImage& image, const QPoint& pos);
    void textUpdated(const QImage& image, const QPoint& pos);
    void setSharpenValue(int value);
    void setCompressBackground(int value);
    void highlightPointsChanged(const QList<HighlightPoint>& points);
    // Writes the rendered composition into a PDF file; whether it was written.
    bool saveToPDF(const QString& filename);
    void printSlot();
    void reprocessFinalImage();
    void reset();

private slots:
    void finalImageDone(const QImage& image, const QByteArray& bytes);

private:
    void updateCanvasRect();
    // Counts the changes the scene has yet to report.
    void settleScene() const;
    // The size of a render of the canvas, and its digest (kept while nothing
    // in the scene or the canvas changes); an empty digest when its render
    // was given up.
    QSize renderSize() const;
    QByteArray renderDigest() const;
    void startPendingJob();
    // The render for a save or a print, band by band in the steps of the
    // wait, unless the composition as it stands was rendered already (that
    // picture is kept until the scene or the canvas changes); the picture
    // goes to output on the wait's thread.
    workwithprogress::Outcome renderAndOutput(
        QWidget* parent, const QString& label,
        std::function<bool(const QImage& picture, QByteArray& digest, const JobControl& control, QString& why)> output,
        bool waitForWorker, QString* why, QByteArray* digest, QSize* size, quint64* changesAtRender);
    // saveComposition without a dialog's parent, logging a failure: whether
    // the picture (or the PDF, pdf) was written.
    bool saveAndLog(const QString& fileName, bool pdf);
    // The render of that size and digest, made while the scene had reported
    // that many changes, counts as saved.
    void markSaved(const QByteArray& digest, const QSize& size, quint64 changesAtRender);
    // Drops a pending restart, aborts the worker and waits for it.
    void stopWorker();
    // Stops the one document's worker, if that document exists.
    static void stopInstanceWorker();

    BlingObjectPrivate* d;
};
