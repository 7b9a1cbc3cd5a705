#include "document/BlingObject.h"

#include "document/CompositionHost.h"
#include "document/FinalImageAssembler.h"
#include "fileio/WholeFile.h"
#include "log/Log.h"
#include "pipeline/ProcessorFinalImage.h"
#include "prompt/Prompt.h"
#include "timing/PauseTimer.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPrinter>
#include <QSaveFile>
#include <QScreen>
#include <QTemporaryFile>

#include <cmath>
#include <memory>

class BlingObjectPrivate {
public:
    QPointer<QGraphicsScene> scene;
    QSize backgroundImageSize{-1, -1};
    int usePaperSize = 0;
    QSizeF physicalSizeMM{-1.0, -1.0};
    QPageSize::PageSizeId printerPageSize = QPageSize::A4;
    int paperResolution = 0;
    double pixelsPerMM = 96.0 / 25.4;  // a pixel of a 96 dpi screen until a paper size is set
    PauseTimer* restart = nullptr;     // the pause before the worker starts
    ProcessorFinalImage worker;
    FinalImageJob pendingJob;
    QPixmap finalPixmap;
    QByteArray savedDigest;
    QByteArray startDigest;  // the render of the last reset or new composition
    // The sizes of those renders: a render of another size differs from them.
    QSize savedSize;
    QSize startSize;
    // The scene's changes so far, counted as it reports them.
    quint64 sceneChanges = 0;
    QMetaObject::Connection sceneWatch;
    // The digest of the render as the scene and canvas stand, kept while
    // neither changes: a render of a large canvas and its digest take seconds.
    bool digestKnown = false;
    QByteArray digest;
    QRect digestCanvas;
    quint64 digestChanges = 0;
    // The last render made, and the scene and canvas it was made of.
    qint64 lastRenderKey = 0;
    QRect lastRenderCanvas;
    quint64 lastRenderChanges = 0;
    QByteArray finalBytes;
    bool newComposition = true;
    std::unique_ptr<QPrinter> printer;
};

BlingObject::BlingObject() : d(new BlingObjectPrivate)
{
    d->restart = new PauseTimer(500, this);
    connect(d->restart, &PauseTimer::timeout, this, &BlingObject::startPendingJob);
    qRegisterMetaType<HighlightPoint>("HighlightPoint");
    qRegisterMetaType<QList<HighlightPoint>>("QList<HighlightPoint>");
    connect(&d->worker, &ProcessorFinalImage::started, this, &BlingObject::startedImageProcessing);
    connect(&d->worker, &ProcessorFinalImage::finalImageDone, this, &BlingObject::finalImageDone);
    // A document that lives past the event loop has its worker stopped while
    // the application still runs (the one document also on every other way
    // out, see instance()).
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &BlingObject::stopWorker);
}

namespace {
BlingObject* theDocument = nullptr;
}  // namespace

BlingObject::~BlingObject()
{
    if (theDocument == this) theDocument = nullptr;
    stopWorker();
    delete d;
}

void BlingObject::stopWorker()
{
    // Timers are stopped only while the application's event dispatcher exists.
    if (QCoreApplication::instance()) d->restart->stop();
    // No worker thread outlives the document.
    tamrel::abortAndWait(&d->worker);
}

void BlingObject::stopInstanceWorker()
{
    if (theDocument) theDocument->stopWorker();
}

BlingObject* BlingObject::instance()
{
    static BlingObject document;
    // The one document lives until process exit, after the application. Its
    // worker (with the encoder nested in it, which needs the application's
    // image plug-ins) is stopped and joined as the application object goes,
    // however the run ends: through the event loop, an early return, or a
    // test program's main that never runs the loop.
    static const bool stopsWithTheApplication = [] {
        theDocument = &document;
        qAddPostRoutine(&BlingObject::stopInstanceWorker);
        return true;
    }();
    Q_UNUSED(stopsWithTheApplication);
    return &document;
}

QGraphicsScene* BlingObject::scene() const
{
    return d->scene;
}
void BlingObject::setScene(QGraphicsScene* scene)
{
    disconnect(d->sceneWatch);
    d->scene = scene;
    ++d->sceneChanges;
    if (scene) d->sceneWatch = connect(scene, &QGraphicsScene::changed, this, [this] { ++d->sceneChanges; });
}

void BlingObject::settleScene() const
{
    // The scene reports its changes from the event loop, in two steps (its
    // items' changes, then its own): a change made just now is counted now.
    if (!d->scene) return;
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(d->scene, QEvent::MetaCall);
}

QSize BlingObject::renderSize() const
{
    const QRect& canvas = canvasRect();
    const int width = canvas.right() - canvas.left() + 1;
    const int height = canvas.bottom() - canvas.top() + 1;
    return width > 0 && height > 0 ? QSize(width, height) : QSize(0, 0);
}

QByteArray BlingObject::renderDigest() const
{
    settleScene();
    if (d->digestKnown && d->digestChanges == d->sceneChanges && d->digestCanvas == canvasRect()) return d->digest;
    const QByteArray digest = pixmapDigest(renderComposition());
    d->digest = digest;
    d->digestCanvas = canvasRect();
    d->digestChanges = d->sceneChanges;
    d->digestKnown = true;
    return digest;
}
const QRect& BlingObject::canvasRect() const
{
    return d->pendingJob.canvas;
}
const FinalImageJob& BlingObject::pendingJob() const
{
    return d->pendingJob;
}
int BlingObject::maxFileSizeKB() const
{
    return d->pendingJob.maxFileSizeKB;
}
bool BlingObject::isNewComposition() const
{
    return d->newComposition;
}
void BlingObject::setNewComposition(bool isNew)
{
    d->newComposition = isNew;
}
bool BlingObject::usePaperSize() const
{
    return d->usePaperSize != 0;
}
QSizeF BlingObject::physicalCanvasSizeMM() const
{
    return d->physicalSizeMM;
}
QPageSize::PageSizeId BlingObject::printerPageSize() const
{
    return d->printerPageSize;
}
int BlingObject::paperResolution() const
{
    return d->paperResolution;
}
double BlingObject::pixelsPerMM() const
{
    return d->pixelsPerMM;
}
QSize BlingObject::backgroundImageSize() const
{
    return d->backgroundImageSize;
}
QPixmap BlingObject::finalPixmap() const
{
    // Decoded as the worker decoded it: the same bytes give the same pixels.
    if (d->finalPixmap.isNull() && !d->finalBytes.isEmpty())
        return QPixmap::fromImage(QImage::fromData(d->finalBytes, "JPEG"));
    return d->finalPixmap;
}
QByteArray BlingObject::finalBytes() const
{
    return d->finalBytes;
}
bool BlingObject::isProcessing() const
{
    return d->worker.isRunning();
}
bool BlingObject::isRestartPending() const
{
    return d->restart->isActive();
}
PauseTimer* BlingObject::restartTimer() const
{
    return d->restart;
}

void BlingObject::setUsePaperSize(bool use)
{
    const int value = use ? 1 : 0;
    if (value == d->usePaperSize) return;
    d->usePaperSize = value;
    emit outputTypeChanged();
    updateCanvasRect();
}

// --- job inputs -------------------------------------------------------------

void BlingObject::backgroundChanged(const QPixmap& pixmap)
{
    d->pendingJob.backdrop = pixmap.toImage();
    reprocessFinalImage();
}

void BlingObject::setCanvasRect(const QRect& rect)
{
    if (rect == d->pendingJob.canvas) return;
    const QRect old = d->pendingJob.canvas;
    d->pendingJob.canvas = rect;
    emit canvasChanged(rect, old);
    emit updateView(rect);
    reprocessFinalImage();
}

void BlingObject::setPhysicalCanvasSizeMM(QSizeF size)
{
    if (qFuzzyCompare(size.width(), d->physicalSizeMM.width()) &&
        qFuzzyCompare(size.height(), d->physicalSizeMM.height()))
        return;
    const QSizeF old = d->physicalSizeMM;
    d->physicalSizeMM = size;
    emit physicalCanvasSizeChanged(size, old);
    updateCanvasRect();
}

void BlingObject::setQPrinterPageSize(QPageSize::PageSizeId pageSize)
{
    d->printerPageSize = pageSize;
}

void BlingObject::setPaperResolution(int resolution)
{
    d->paperResolution = resolution;
    updateCanvasRect();
}

void BlingObject::setMaxFileSize(int kilobytes)
{
    if (kilobytes == d->pendingJob.maxFileSizeKB) return;
    d->pendingJob.maxFileSizeKB = kilobytes;
    reprocessFinalImage();
}

void BlingObject::setBackgroundImageSize(QSize size)
{
    if (size == d->backgroundImageSize) return;
    d->backgroundImageSize = size;
    emit backgroundImageSizeChanged(size);
}

void BlingObject::cutoutChangedSlot(const QImage& image, const QPoint& pos)
{
    d->pendingJob.cutout = image;
    d->pendingJob.cutoutPos = pos;
    reprocessFinalImage();
}

void BlingObject::fullyHighlitImageChanged(const QImage& image)
{
    d->pendingJob.fullyHighlit = image;
    reprocessFinalImage();
}

void BlingObject::shadowUpdated(const QPixmap& pixmap, const QPoint& pos)
{
    d->pendingJob.shadow = pixmap.toImage();
    d->pendingJob.shadowPos = pos;
    reprocessFinalImage();
}

void BlingObject::logoUpdated(const QImage& image, const QPoint& pos)
{
    d->pendingJob.logo = image;
    d->pendingJob.logoPos = pos;
    if (!image.isNull()) reprocessFinalImage();
}

void BlingObject::speechBubblesUpdated(const QImage& image, const QPoint& pos)
{
    d->pendingJob.speechBubbles = image;
    d->pendingJob.speechBubblesPos = pos;
    if (!image.isNull()) reprocessFinalImage();
}

void BlingObject::textUpdated(const QImage& image, const QPoint& pos)
{
    d->pendingJob.text = image;
    d->pendingJob.textPos = pos;
    if (!image.isNull()) reprocessFinalImage();
}

void BlingObject::setSharpenValue(int value)
{
    if (value == d->pendingJob.sharpen) return;
    d->pendingJob.sharpen = value;
    reprocessFinalImage();
}

void BlingObject::setCompressBackground(int value)
{
    if (value == d->pendingJob.compressBackground) return;
    d->pendingJob.compressBackground = value;
    reprocessFinalImage();
}

void BlingObject::highlightPointsChanged(const QList<HighlightPoint>& points)
{
    d->pendingJob.highlightPoints = points;
    reprocessFinalImage();
}

// --- the worker -----------------------------------------------------------

void BlingObject::reprocessFinalImage()
{
    tamrel::abortAndWait(&d->worker);
    // Further changes within the pause do not extend it: the worker starts
    // 500 ms after the first of a burst of changes.
    if (!d->restart->isActive()) d->restart->start();
}

void BlingObject::startPendingJob()
{
    d->restart->stop();
    d->worker.wait();
    d->worker.setJob(d->pendingJob);
    d->worker.start(QThread::InheritPriority);
}

void BlingObject::finalImageDone(const QImage& image, const QByteArray& bytes)
{
    // A picture decoded from its encoding (a JPEG has no alpha: it never
    // decodes to the composed canvas's ARGB32) is kept as those bytes, a few
    // hundred kilobytes instead of the canvas-sized pixels, and decoded again
    // when asked for. The composed canvas itself, when nothing was encoded or
    // its encoding did not decode, is kept as pixels.
    const bool decodedFromBytes = !bytes.isEmpty() && image.format() != QImage::Format_ARGB32;
    d->finalPixmap = decodedFromBytes ? QPixmap() : QPixmap::fromImage(image);
    d->finalBytes = bytes;
    emit updateImage();
}

void BlingObject::reset()
{
    stopWorker();
    if (d->pendingJob.maxFileSizeKB != 80) {
        d->pendingJob.maxFileSizeKB = 80;
        reprocessFinalImage();
    }
    finalImageDone(QImage(), QByteArray());
    emit blingReset();
    d->savedDigest = d->startDigest = renderDigest();
    d->savedSize = d->startSize = renderSize();
}

void BlingObject::newComposition()
{
    d->newComposition = true;
    // A cut-out being edited is given up before the items (and the saved
    // state it would be written back to) go.
    if (CompositionMainWindow* window = compositionHost::mainWindow()) window->createCutoutItemCancelled();
    if (CompositionItemController* items = compositionHost::itemController()) items->removeAllItems();
    if (CompositionMainWindow* window = compositionHost::mainWindow()) window->updateActionEnablednessSlot();
    reprocessFinalImage();
    // The fresh composition has nothing to lose yet.
    d->savedDigest = d->startDigest = renderDigest();
    d->savedSize = d->startSize = renderSize();
}

// --- canvas from paper ------------------------------------------------------

void BlingObject::updateCanvasRect()
{
    const QSizeF mm = d->physicalSizeMM;
    // Nothing to derive a canvas from until a physical size is set.
    if (!(mm.width() > 0.0 && mm.height() > 0.0)) return;
    const int step = d->paperResolution;
    const double power = std::ldexp(1.0, step);  // 2^step, 1 / 2^|step| for a negative step
    d->pixelsPerMM = 1200.0 / std::min(mm.width(), mm.height()) / power;
    const double ppm = d->pixelsPerMM;
    setCanvasRect(QRect(0, 0, qRound(mm.width() * ppm), qRound(mm.height() * ppm)));
}

double BlingObject::actualSizeZoomFactor() const
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? (screen->physicalDotsPerInchX() + screen->physicalDotsPerInchY()) / 2.0 : 96.0;
    return dpi / (d->pixelsPerMM * 25.4);
}

// --- renders ----------------------------------------------------------------

QPixmap BlingObject::renderComposition() const
{
    settleScene();
    const quint64 changes = d->sceneChanges;
    FinalImageAssembler assembler(const_cast<BlingObject*>(this));
    assembler.calculateFinalImage();
    // The render takes the selection and a text's cursor away and gives them
    // back: the scene is as it was, whatever it reports of that.
    settleScene();
    d->sceneChanges = changes;
    const QPixmap render = assembler.pixmap();
    d->lastRenderKey = render.cacheKey();
    d->lastRenderCanvas = canvasRect();
    d->lastRenderChanges = changes;
    return render;
}

QByteArray BlingObject::pixmapDigest(const QPixmap& pixmap)
{
    const QImage image = pixmap.toImage();
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!image.isNull())
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    return hash.result();
}

bool BlingObject::isModified() const
{
    return renderSize() != d->savedSize || renderDigest() != d->savedDigest;
}

bool BlingObject::isAsStarted() const
{
    return renderSize() == d->startSize && renderDigest() == d->startDigest;
}

void BlingObject::markUnmodified()
{
    d->savedDigest = renderDigest();
    d->savedSize = renderSize();
}

bool BlingObject::saveFinalImage(const QString& fileName)
{
    const QPixmap picture = renderComposition();
    QString why;
    if (!writeFinalImage(fileName, picture.toImage(), &why)) {
        logStream() << "Saving the final picture to " << fileName << " failed: " << why;
        logEndLine();
        return false;
    }
    markSaved(picture);
    return true;
}

namespace {
// Where an encoder writes, failing every write once control says stop, so
// that the encoding of a large picture ends soon after it is given up.
class StoppableBuffer : public QBuffer {
public:
    StoppableBuffer(QByteArray* bytes, const DecodeControl& control) : QBuffer(bytes), m_control(control) {}

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (m_control.stopped()) return -1;
        return QBuffer::writeData(data, length);
    }

private:
    DecodeControl m_control;
};
}  // namespace

bool BlingObject::writeFinalImage(const QString& fileName, const QImage& render, QString* why,
                                  const DecodeControl& control)
{
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (render.isNull() || format.isEmpty()) {
        if (why) *why = QStringLiteral("nothing to write");
        return false;
    }
    // Quality 90 is the JPEG setting. For a PNG Qt would read it as "hardly
    // compress"; it keeps its own compression instead (the pixels are the
    // same either way).
    const int quality = format == "jpg" || format == "jpeg" ? 90 : -1;
    QByteArray bytes;
    StoppableBuffer buffer(&bytes, control);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(render) || control.stopped()) {
        if (why) *why = control.stopped() ? QStringLiteral("given up") : writer.errorString();
        return false;
    }
    buffer.close();
    // Written whole or not at all: the old file stays as it was unless every
    // byte of the new one reached the disk.
    return wholefile::write(fileName, bytes, why);
}

void BlingObject::markSaved(const QPixmap& render)
{
    d->savedDigest = pixmapDigest(render);
    d->savedSize = render.size();
    // The render saved is the composition as it stands when nothing changed
    // since it was made.
    settleScene();
    if (!render.isNull() && render.cacheKey() == d->lastRenderKey && d->lastRenderChanges == d->sceneChanges &&
        d->lastRenderCanvas == canvasRect()) {
        d->digest = d->savedDigest;
        d->digestCanvas = canvasRect();
        d->digestChanges = d->sceneChanges;
        d->digestKnown = true;
    }
}

bool BlingObject::usesLetterPaper()
{
    return QLocale().territory() == QLocale::UnitedStates;
}

QRect BlingObject::pdfTargetRect(const QSize& picture, const QRect& viewport, bool usePaperSize)
{
    if (usePaperSize) return viewport;
    QSizeF size(picture);
    size.scale(QSizeF(viewport.size()), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size.toSize());
    target.moveCenter(viewport.center());
    return target;
}

QRect BlingObject::printTargetRect(const QSize& picture, const QRect& viewport, bool usePaperSize,
                                   const QSizeF& physicalSizeMM, double printerPixelsPerMMX, double printerPixelsPerMMY)
{
    QSize size = picture;
    if (usePaperSize) {
        size = QSize(qRound(physicalSizeMM.width() * printerPixelsPerMMX),
                     qRound(physicalSizeMM.height() * printerPixelsPerMMY));
    } else if (size.width() > viewport.width() || size.height() > viewport.height()) {
        size.scale(viewport.size(), Qt::KeepAspectRatio);
    }
    QRect target(QPoint(0, 0), size);
    target.moveCenter(viewport.center());
    return target;
}

bool BlingObject::saveToPDF(const QString& filename)
{
    // The final image of the pending changes first.
    if (d->restart->isActive()) startPendingJob();
    d->worker.wait();

    // Opened first, so that a place that cannot be written is found before
    // anything is rendered; written whole or not at all.
    QSaveFile file(filename);
    if (!file.open(QIODevice::WriteOnly)) {
        logStream() << "Cannot write the PDF " << filename << ": " << file.errorString();
        logEndLine();
        return false;
    }
    // The printer writes to a file name of its own: a scratch file beside
    // the target (where the save file writes too), whose bytes then go into
    // the target. Beside the link's target when the name is a link.
    QFileInfo target(filename);
    if (target.isSymLink() && !target.canonicalFilePath().isEmpty()) target.setFile(target.canonicalFilePath());
    QTemporaryFile pdf(target.absolutePath() + QStringLiteral("/.tessaly-XXXXXX.pdf"));
    if (!pdf.open()) {
        logStream() << "Cannot write the PDF " << filename << ": " << pdf.errorString();
        logEndLine();
        file.cancelWriting();
        return false;
    }
    pdf.close();

    bool drawn = false;
    {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf.fileName());
        if (d->usePaperSize == 0) {
            printer.setPageSize(QPageSize(usesLetterPaper() ? QPageSize::Letter : QPageSize::A4));
        } else {
            printer.setPageSize(QPageSize(d->printerPageSize));
            printer.setFullPage(true);
        }
        const QRect canvas = d->pendingJob.canvas;
        printer.setPageOrientation(canvas.height() < canvas.width() ? QPageLayout::Landscape : QPageLayout::Portrait);
        const QPixmap picture = renderComposition();
        QPainter painter;
        if (!picture.isNull() && painter.begin(&printer)) {
            const QRect target = pdfTargetRect(picture.size(), painter.viewport(), d->usePaperSize != 0);
            painter.drawPixmap(target, picture, picture.rect());
            drawn = painter.end();
        }
    }
    QString why;
    if (drawn && pdf.open()) {
        // A PDF cut short (its own temporary folder full) lacks its end mark.
        const QByteArray bytes = pdf.readAll();
        drawn = bytes.trimmed().endsWith("%%EOF") && file.write(bytes) == bytes.size();
    } else {
        drawn = false;
    }
    if (!drawn) {
        why = file.errorString();
        file.cancelWriting();
    }
    if (!drawn || !wholefile::commit(file, &why)) {
        logStream() << "Writing the PDF " << filename << " failed: " << why;
        logEndLine();
        return false;
    }
    // A PDF is a save of the picture like any other: nothing is left unsaved.
    d->savedDigest = renderDigest();
    d->savedSize = renderSize();
    return true;
}

QPrinter& BlingObject::printer()
{
    if (!d->printer) d->printer = std::make_unique<QPrinter>(QPrinter::ScreenResolution);
    return *d->printer;
}

void BlingObject::printSlot()
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    QPrinter& out = printer();
    PromptPrintRequest request;
    request.title = tr("Print Image");
    request.options = QAbstractPrintDialog::PrintShowPageSize;
    CompositionMainWindow* window = compositionHost::mainWindow();
    QWidget* parent = window ? window->window() : nullptr;
    if (Prompt::instance().print(out, parent, request)) {
        const QPixmap picture = renderComposition();
        QPainter painter;
        bool printed = false;
        if (!picture.isNull() && painter.begin(&out)) {
            const QRect viewport = painter.viewport();
            const QRectF pagePx = out.pageRect(QPrinter::DevicePixel);
            const QRectF pageMM = out.pageRect(QPrinter::Millimeter);
            const double ppmX = pageMM.width() > 0 ? pagePx.width() / pageMM.width() : 0.0;
            const double ppmY = pageMM.height() > 0 ? pagePx.height() / pageMM.height() : 0.0;
            const QRect target = printTargetRect(picture.size(), viewport, d->usePaperSize != 0, d->physicalSizeMM,
                                                 ppmX, ppmY);
            painter.drawPixmap(target, picture, picture.rect());
            printed = painter.end();
        }
        if (!printed) {
            logStream() << "Printing the composition failed";
            logEndLine();
            QApplication::restoreOverrideCursor();
            Prompt::ask(parent, QMessageBox::Warning, tr("Print Image"), tr("The picture could not be printed."));
            return;
        }
    }
    QApplication::restoreOverrideCursor();
}
