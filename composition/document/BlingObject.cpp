#include "document/BlingObject.h"

#include "document/CompositionHost.h"
#include "document/FinalImageAssembler.h"
#include "fileio/PictureEncoding.h"
#include "fileio/WholeFile.h"
#include "log/Log.h"
#include "memory/FreedMemory.h"
#include "pipeline/ProcessorFinalImage.h"
#include "prompt/Prompt.h"
#include "timing/PauseTimer.h"

#include <QApplication>
#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QImageWriter>
#include <QLocale>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrinter>
#include <QSaveFile>
#include <QScreen>

#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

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
    // The file the last save wrote, as it left it, and that save's render.
    QString writtenFile;
    QDateTime writtenTime;
    qint64 writtenBytes = -1;
    QByteArray writtenDigest;
    QSize writtenSize;
    QByteArray startDigest;  // the render of the last reset or new composition
    // The sizes of those renders: a render of another size differs from them.
    QSize savedSize;
    QSize startSize;
    // The scene's changes so far, counted as it reports them.
    quint64 sceneChanges = 0;
    QMetaObject::Connection sceneWatch;
    // While set, what the scene reports only changes how the views show it.
    bool onlyShown = false;
    // The digest of the render as the scene and canvas stand, kept while
    // neither changes: a render of a large canvas and its digest take seconds.
    bool digestKnown = false;
    QByteArray digest;
    QRect digestCanvas;
    quint64 digestChanges = 0;
    // The picture of the last render made in steps, kept while neither the
    // scene nor the canvas changes: every output of the composition as it
    // stands (each format of a save, a print, the preview) is that one
    // render, and none is rendered again.
    QImage kept;
    QRect keptCanvas;
    quint64 keptChanges = 0;
    QByteArray finalBytes;
    bool newComposition = true;
    // The printer of the run, shared with a print under way, and the user's
    // choices of the last print.
    std::shared_ptr<QPrinter> printer;
    std::function<void(QPrinter&)> printerChoices;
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
    d->kept = QImage();
    if (scene)
        d->sceneWatch = connect(scene, &QGraphicsScene::changed, this, [this] {
            if (d->onlyShown) return;
            ++d->sceneChanges;
            d->kept = QImage();  // no longer the composition as it stands
        });
}

void BlingObject::settleScene() const
{
    // The scene reports its changes from the event loop, in two steps (its
    // items' changes, then its own): a change made just now is counted now.
    if (!d->scene) return;
    for (int pass = 0; pass < 3; ++pass) QCoreApplication::sendPostedEvents(d->scene, QEvent::MetaCall);
}

void BlingObject::showWithoutChange(QGraphicsScene* scene, const std::function<void()>& show)
{
    // The scene reports its updates later, all at once: those made before
    // are counted first, and those of show at once, without counting them.
    // A scene that reports nothing now (its signals blocked while a render
    // takes the focus away and gives it back) reports them as ever; the
    // render counts none of them.
    if (!scene || scene != d->scene || d->onlyShown || scene->signalsBlocked()) {
        show();
        return;
    }
    settleScene();
    d->onlyShown = true;
    show();
    settleScene();
    d->onlyShown = false;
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
    QByteArray digest;
    const QSize size = renderSize();
    if (QCoreApplication::instance() && size.height() > FinalImageAssembler::bandRows(size.width())) {
        // A canvas of more than one band is rendered in the steps of a wait,
        // its digest taken on the wait's thread: the window keeps answering.
        // Given up, the composition counts as changed (its digest matches
        // none), and nothing is kept.
        // A render that changes overtook each time it was made is not the
        // composition as it stands either.
        CompositionMainWindow* window = compositionHost::mainWindow();
        quint64 changes = 0;
        const workwithprogress::Outcome outcome = const_cast<BlingObject*>(this)->renderAndOutput(
            window ? window->window() : nullptr, tr("Checking for changes"),
            [](const QImage& picture, QByteArray& pictureDigest, const JobControl&, QString&) {
                pictureDigest = imageDigest(picture);
                return true;
            },
            false, nullptr, &digest, nullptr, &changes);
        if (outcome != workwithprogress::Outcome::Done) return QByteArray();
        settleScene();
        if (changes != d->sceneChanges) return QByteArray();
    } else {
        digest = pixmapDigest(renderComposition());
    }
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
    return assembler.pixmap();
}

QByteArray BlingObject::pixmapDigest(const QPixmap& pixmap)
{
    return imageDigest(pixmap.toImage());
}

QByteArray BlingObject::imageDigest(const QImage& image)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!image.isNull())
        hash.addData(QByteArrayView(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()));
    return hash.result();
}

bool BlingObject::isModified() const
{
    if (renderSize() != d->savedSize) return true;
    // A digest not taken (its render given up) matches none.
    const QByteArray digest = renderDigest();
    return digest.isEmpty() || digest != d->savedDigest;
}

bool BlingObject::fileHoldsCompositionAsItStands(const QString& fileName) const
{
    if (d->writtenFile.isEmpty() || QFileInfo(fileName).absoluteFilePath() != d->writtenFile) return false;
    // Changed since by someone else, it holds something else.
    const QFileInfo file(d->writtenFile);
    if (!file.exists() || file.size() != d->writtenBytes || file.lastModified() != d->writtenTime) return false;
    if (renderSize() != d->writtenSize) return false;
    const QByteArray digest = renderDigest();
    return !digest.isEmpty() && digest == d->writtenDigest;
}

bool BlingObject::isAsStarted() const
{
    if (renderSize() != d->startSize) return false;
    const QByteArray digest = renderDigest();
    return !digest.isEmpty() && digest == d->startDigest;
}

void BlingObject::markUnmodified()
{
    d->savedDigest = renderDigest();
    d->savedSize = renderSize();
}

namespace {

// The hold of the tests (setWriteHoldForTests).
std::mutex writeHoldMutex;
BlingObject::WriteHold writeHold;

void holdFor(BlingObject::WriteStage stage, const JobControl& control)
{
    BlingObject::WriteHold hold;
    {
        const std::lock_guard<std::mutex> lock(writeHoldMutex);
        hold = writeHold;
    }
    if (hold) hold(stage, control);
}

// What a write that may be given up asks: whether to go on, and, with
// everything on the disk, whether the new file may take the old one's place.
wholefile::WriteChecks checksOf(const JobControl& control)
{
    return {[control] { return !control.stopped(); },
            [control] {
                holdFor(BlingObject::WriteStage::Written, control);
                if (!control.passPointOfNoReturn()) return false;
                holdFor(BlingObject::WriteStage::PastPointOfNoReturn, control);
                return true;
            }};
}

// Where an encoder writes, failing every write once control says stop, so
// that the encoding of a large picture ends soon after it is given up.
class StoppableBuffer : public QBuffer {
public:
    StoppableBuffer(QByteArray* bytes, const JobControl& control) : QBuffer(bytes), m_control(control) {}

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        if (m_control.stopped()) return -1;
        return QBuffer::writeData(data, length);
    }

private:
    JobControl m_control;
};

// A save file that fails every write once control says stop, and remembers
// that it failed (a PDF writer does not tell).
class StoppableSaveFile : public QSaveFile {
public:
    StoppableSaveFile(const QString& name, const JobControl& control) : QSaveFile(name), m_control(control) {}
    bool failed() const { return m_failed; }

protected:
    qint64 writeData(const char* data, qint64 length) override
    {
        const qint64 written = m_control.stopped() ? -1 : QSaveFile::writeData(data, length);
        if (written != length) m_failed = true;
        return written;
    }

private:
    JobControl m_control;
    bool m_failed = false;
};

// Whether the named file can be written, found before anything is rendered
// (nothing is left behind).
bool canWrite(const QString& fileName, QString* why)
{
    QSaveFile file(fileName);
    const bool opened = file.open(QIODevice::WriteOnly);
    if (!opened && why) *why = file.errorString();
    file.cancelWriting();
    return opened;
}

// Whether a file of this name is a JPEG, by its suffix.
bool namesJpeg(const QString& fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg");
}

// Whether every pixel of a picture of premultiplied pixels is opaque: the
// alpha of all of a row's pixels together (a pass at the speed of memory).
bool isOpaque(const QImage& picture)
{
    if (picture.isNull() || picture.format() != QImage::Format_ARGB32_Premultiplied) return false;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        QRgb all = ~QRgb(0);
        for (int x = 0; x < picture.width(); ++x) all &= line[x];
        if (qAlpha(all) != 255) return false;
    }
    return true;
}

// The picture an encoder that writes alpha is given: an opaque one as what
// its pixels are, a picture without alpha (the same bytes), so that no alpha
// channel is written (a PNG without one, a PDF without a mask) and its rows
// are taken as they are.
QImage withoutAlphaWhereOpaque(const QImage& rendered)
{
    return isOpaque(rendered) ? QImage(rendered.constBits(), rendered.width(), rendered.height(),
                                       rendered.bytesPerLine(), QImage::Format_RGB32)
                              : rendered;
}

// Whether the printer can take a page: a printer of the system that is
// there, or a file it may write (nothing is left behind).
bool canPrint(const QPrinter& printer, QString* why)
{
    if (printer.outputFormat() == QPrinter::PdfFormat) {
        if (printer.outputFileName().isEmpty()) {
            if (why) *why = QStringLiteral("no file to print into");
            return false;
        }
        return canWrite(printer.outputFileName(), why);
    }
    if (!printer.isValid()) {
        if (why) *why = QStringLiteral("the printer %1 cannot be used").arg(printer.printerName());
        return false;
    }
    return true;
}

// The PDF's page: the paper of the locale or the chosen one, the canvas's
// orientation, Qt's PDF margins unless the picture takes the whole paper.
QPageLayout pdfPage(QPageSize::PageSizeId paper, bool wholePaper, const QRect& canvas)
{
    QPageLayout page(QPageSize(paper),
                     canvas.height() < canvas.width() ? QPageLayout::Landscape : QPageLayout::Portrait,
                     QMarginsF(10, 10, 10, 10), QPageLayout::Point);
    if (wholePaper) page.setMode(QPageLayout::FullPageMode);
    return page;
}

// Writes the picture into a PDF of the page, whole or not at all (any thread).
bool writePdf(const QString& fileName, const QImage& picture, const QPageLayout& page, bool wholePaper, QString* why,
              const JobControl& control)
{
    if (picture.isNull()) {
        if (why) *why = QStringLiteral("nothing to write");
        return false;
    }
    StoppableSaveFile file(fileName, control);
    if (!file.open(QIODevice::WriteOnly)) {
        if (why) *why = file.errorString();
        return false;
    }
    bool drawn = false;
    {
        // The resolution of a printer's high-resolution PDF.
        QPdfWriter writer(&file);
        writer.setResolution(1200);
        writer.setPageLayout(page);
        QPainter painter;
        if (painter.begin(&writer)) {
            const QRect target = BlingObject::pdfTargetRect(picture.size(), painter.viewport(), wholePaper);
            painter.drawImage(target, picture, picture.rect());
            drawn = painter.end();
        }
    }
    if (!drawn || file.failed()) {
        if (why) *why = control.stopped() ? QStringLiteral("given up") : file.errorString();
        file.cancelWriting();
        return false;
    }
    return wholefile::commit(file, why, checksOf(control));
}

// Paints the picture on the printer's page (any thread): centred, at its own
// size or shrunk to fit, or at its physical size with paper. Given up before
// the page goes out, the print job is dropped.
bool printPicture(QPrinter& printer, const QImage& picture, bool usePaperSize, const QSizeF& physicalSizeMM,
                  QString* why, const JobControl& control)
{
    QPainter painter;
    if (picture.isNull() || !painter.begin(&printer)) {
        if (why) *why = QStringLiteral("the printer could not be opened");
        return false;
    }
    const QRect viewport = painter.viewport();
    const QRectF pagePx = printer.pageRect(QPrinter::DevicePixel);
    const QRectF pageMM = printer.pageRect(QPrinter::Millimeter);
    const double ppmX = pageMM.width() > 0 ? pagePx.width() / pageMM.width() : 0.0;
    const double ppmY = pageMM.height() > 0 ? pagePx.height() / pageMM.height() : 0.0;
    const QRect target = BlingObject::printTargetRect(picture.size(), viewport, usePaperSize, physicalSizeMM, ppmX,
                                                      ppmY);
    painter.drawImage(target, picture, picture.rect());
    holdFor(BlingObject::WriteStage::Written, control);
    if (!control.passPointOfNoReturn()) {
        printer.abort();
        painter.end();
        if (why) *why = QStringLiteral("given up");
        return false;
    }
    holdFor(BlingObject::WriteStage::PastPointOfNoReturn, control);
    if (!painter.end()) {
        if (why) *why = QStringLiteral("the printer failed");
        return false;
    }
    return true;
}

// What the print of a run keeps of the user's choices, to make another
// printer with them while an earlier print still holds the first.
struct PrinterChoices {
    QString printerName;
    QPrinter::OutputFormat format = QPrinter::NativeFormat;
    QString outputFileName;
    QPageLayout page;
    int copies = 1;
    bool collate = true;
    QPrinter::ColorMode colour = QPrinter::Color;
    QPrinter::DuplexMode duplex = QPrinter::DuplexNone;
    QString documentName;

    static PrinterChoices of(const QPrinter& printer)
    {
        return {printer.printerName(), printer.outputFormat(), printer.outputFileName(),
                printer.pageLayout(),  printer.copyCount(),    printer.collateCopies(),
                printer.colorMode(),   printer.duplex(),       printer.docName()};
    }
    void applyTo(QPrinter& printer) const
    {
        printer.setOutputFormat(format);
        if (format == QPrinter::NativeFormat) printer.setPrinterName(printerName);
        printer.setOutputFileName(outputFileName);
        printer.setPageLayout(page);
        printer.setCopyCount(copies);
        printer.setCollateCopies(collate);
        printer.setColorMode(colour);
        printer.setDuplex(duplex);
        printer.setDocName(documentName);
    }
};

}  // namespace

void BlingObject::setWriteHoldForTests(WriteHold hold)
{
    const std::lock_guard<std::mutex> lock(writeHoldMutex);
    writeHold = std::move(hold);
}

bool BlingObject::writeFinalImage(const QString& fileName, const QImage& render, QString* why,
                                  const JobControl& control)
{
    const QByteArray format = QFileInfo(fileName).suffix().toLower().toLatin1();
    if (render.isNull() || format.isEmpty()) {
        if (why) *why = QStringLiteral("nothing to write");
        return false;
    }
    // Quality 90 is the JPEG setting. For a PNG Qt would read it as "hardly
    // compress"; it keeps its own compression instead (the pixels are the
    // same either way).
    const int quality = namesJpeg(fileName) ? 90 : -1;
    QByteArray bytes;
    if (format == "png" || namesJpeg(fileName)) {
        // Encoders of our own: one given up ends at its next row, and says
        // nothing of it.
        const pictureencoding::KeepGoing keepGoing = [&control] { return !control.stopped(); };
        QString failure;
        bytes = format == "png" ? pictureencoding::png(render, keepGoing, &failure)
                                : pictureencoding::jpeg(render, quality, keepGoing, &failure);
        if (bytes.isEmpty() || control.stopped()) {
            if (why) *why = control.stopped() ? QStringLiteral("given up") : failure;
            return false;
        }
    } else {
        StoppableBuffer buffer(&bytes, control);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        writer.setQuality(quality);
        if (!writer.write(render) || control.stopped()) {
            if (why) *why = control.stopped() ? QStringLiteral("given up") : writer.errorString();
            return false;
        }
        buffer.close();
    }
    // Written whole or not at all: the old file stays as it was unless every
    // byte of the new one reached the disk, and unless the save was given up
    // before its new file takes the old one's place.
    return wholefile::write(fileName, bytes, why, checksOf(control));
}

workwithprogress::Outcome BlingObject::renderAndOutput(
    QWidget* parent, const QString& label,
    std::function<bool(const QImage& picture, QByteArray& digest, const JobControl& control, QString& why)> output,
    bool waitForWorker, QString* why, QByteArray* digest, QSize* size, quint64* changesAtRender)
{
    // What the render hands to the work on its thread: written before the
    // steps are done, read after.
    struct Shared {
        QImage picture;
        QByteArray digest;
        // The composition changed even while its last try was made: the
        // picture is not one state of it, and nothing is output.
        bool unsteady = false;
    };
    auto shared = std::make_shared<Shared>();
    std::unique_ptr<FinalImageAssembler> assembler;
    quint64 before = 0;
    quint64 prepared = 0;
    QRect canvas;
    QSize pictureSize;
    int tries = 0;
    bool settled = true;
    // The render of a composition that changed while the bands were made
    // (nothing the user does reaches it meanwhile: the wait takes every key
    // and click from its first moment on; a late result of work for the scene
    // might, an item that a stand-in draws meanwhile included, or the canvas)
    // is made again, twice at most. Overtaken on its last try too, the
    // picture is not one state of the composition: nothing is output, and
    // the output fails saying so (the window keeps answering meanwhile).
    constexpr int kTries = 3;
    const auto step = [&](int& permille) {
        // The final image of the pending changes first, when asked.
        if (waitForWorker && d->worker.isRunning()) return true;
        if (!assembler) {
            // What is being made for the scene on another thread is waited
            // for here, a turn at a time, rather than made at once as the
            // render begins.
            bool underWay = false;
            emit workForTheSceneAsked(&underWay);
            if (underWay) return true;
            settleScene();
            before = d->sceneChanges;
            // The composition as it stands was rendered already: that render
            // is the picture, whatever the output.
            if (!d->kept.isNull() && d->keptChanges == before && d->keptCanvas == canvasRect()) {
                shared->picture = d->kept;
                pictureSize = d->kept.size();
                permille = 700;
                return false;
            }
            d->kept = QImage();
            canvas = canvasRect();
            assembler = std::make_unique<FinalImageAssembler>(this);
            assembler->beginRender();
            // The render's own changes of the scene are counted now.
            settleScene();
            prepared = d->sceneChanges;
            ++tries;
        }
        if (assembler->renderBand()) {
            permille = assembler->permille() * 7 / 10;
            return true;
        }
        settleScene();
        const bool changed = d->sceneChanges != prepared || canvasRect() != canvas;
        shared->picture = assembler->picture();
        pictureSize = shared->picture.size();
        assembler->endRender();
        assembler.reset();
        if (changed && tries < kTries) return true;
        // The render gave the scene back as it was: what it changed is no change.
        settleScene();
        settled = !changed;
        shared->unsteady = changed;
        if (settled) {
            d->sceneChanges = before;
            d->kept = shared->picture;
            d->keptCanvas = canvas;
            d->keptChanges = before;
        }
        permille = 700;
        return false;
    };
    // The final image of pending changes waits until the output is through
    // (unless the output follows it): its worker would take the processors
    // that the render and the encoding need.
    const bool restartDeferred = !waitForWorker && d->restart->isActive();
    if (restartDeferred) d->restart->stop();
    const workwithprogress::Outcome outcome = workwithprogress::run(
        parent, label,
        [shared, output = std::move(output)](const JobControl& control, QString& failure) {
            if (shared->unsteady) {
                shared->picture = QImage();
                failure = QStringLiteral("the composition kept changing while it was rendered");
                return false;
            }
            holdFor(WriteStage::Rendered, control);
            const bool written = output(shared->picture, shared->digest, control, failure);
            // The picture goes with the work, whenever it ends.
            shared->picture = QImage();
            return written;
        },
        why, step);
    if (assembler) assembler->endRender();
    if (restartDeferred && !d->restart->isActive()) d->restart->start();
    if (outcome == workwithprogress::Outcome::Done) {
        if (digest) *digest = shared->digest;
        // The size of the picture output, whatever became of the canvas since.
        if (size) *size = pictureSize;
        if (changesAtRender) *changesAtRender = settled ? before : ~quint64(0);
    }
    return outcome;
}

QImage BlingObject::renderWithProgress(QWidget* parent, const QString& label, workwithprogress::Outcome* outcome)
{
    auto picture = std::make_shared<QImage>();
    const workwithprogress::Outcome done = renderAndOutput(
        parent, label,
        [picture](const QImage& render, QByteArray&, const JobControl&, QString&) {
            *picture = render;
            return true;
        },
        false, nullptr, nullptr, nullptr, nullptr);
    if (outcome) *outcome = done;
    return done == workwithprogress::Outcome::Done ? std::exchange(*picture, QImage()) : QImage();
}

workwithprogress::Outcome BlingObject::saveComposition(QWidget* parent, const QString& label, const QString& fileName,
                                                       bool pdf, QString* why)
{
    // A place that cannot be written is found before anything is rendered.
    if (!canWrite(fileName, why)) return workwithprogress::Outcome::Failed;
    // A PDF follows the final image of the pending changes.
    if (pdf && d->restart->isActive()) startPendingJob();
    const QPageLayout page = pdfPage(d->usePaperSize == 0 ? (usesLetterPaper() ? QPageSize::Letter : QPageSize::A4)
                                                          : d->printerPageSize,
                                     d->usePaperSize != 0, d->pendingJob.canvas);
    const bool wholePaper = d->usePaperSize != 0;
    QByteArray digest;
    QSize size;
    quint64 changes = 0;
    const workwithprogress::Outcome outcome = renderAndOutput(
        parent, label,
        [fileName, pdf, page, wholePaper](const QImage& rendered, QByteArray& pictureDigest, const JobControl& control,
                                          QString& failure) {
            // Known before the new file takes the old one's place (a save
            // that went through is done at once), taken beside the encoding
            // rather than before it.
            std::jthread digesting([&rendered, &pictureDigest] { pictureDigest = imageDigest(rendered); });
            // A JPEG has no alpha to leave out: its encoder takes the picture
            // as it is, without a pass to find out.
            const QImage picture = !pdf && namesJpeg(fileName) ? rendered : withoutAlphaWhereOpaque(rendered);
            const bool written = pdf ? writePdf(fileName, picture, page, wholePaper, &failure, control)
                                     : writeFinalImage(fileName, picture, &failure, control);
            digesting.join();
            return written;
        },
        pdf, why, &digest, &size, &changes);
    if (outcome == workwithprogress::Outcome::Done) {
        markSaved(digest, size, changes);
        const QFileInfo written(fileName);
        d->writtenFile = written.absoluteFilePath();
        d->writtenTime = written.lastModified();
        d->writtenBytes = written.size();
        d->writtenDigest = digest;
        d->writtenSize = size;
    }
    // What the save made and freed (the encoding, the picture without alpha,
    // the file's bytes) leaves no pages behind.
    freedmemory::giveFreedPagesBack();
    return outcome;
}

bool BlingObject::saveAndLog(const QString& fileName, bool pdf)
{
    QString why;
    const workwithprogress::Outcome outcome = saveComposition(
        nullptr, tr("Saving %1").arg(QFileInfo(fileName).fileName()), fileName, pdf, &why);
    if (outcome != workwithprogress::Outcome::Done) {
        logStream() << (pdf ? "Writing the PDF " : "Saving the final picture to ") << fileName << " failed: " << why;
        logEndLine();
    }
    return outcome == workwithprogress::Outcome::Done;
}

bool BlingObject::saveFinalImage(const QString& fileName)
{
    return saveAndLog(fileName, false);
}

void BlingObject::markSaved(const QByteArray& digest, const QSize& size, quint64 changesAtRender)
{
    d->savedDigest = digest;
    d->savedSize = size;
    // The render saved is the composition as it stands when nothing changed
    // since it was made.
    settleScene();
    if (changesAtRender == d->sceneChanges && size == renderSize()) {
        d->digest = digest;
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
    return saveAndLog(filename, true);
}

QPrinter& BlingObject::printer()
{
    if (!d->printer) d->printer = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
    return *d->printer;
}

void BlingObject::printSlot()
{
    // A print given up may still paint on its printer: the next one gets a
    // printer of its own, with the user's choices of the last.
    if (d->printer && d->printer.use_count() > 1) {
        auto fresh = std::make_shared<QPrinter>(QPrinter::ScreenResolution);
        if (d->printerChoices) d->printerChoices(*fresh);
        d->printer = std::move(fresh);
    }
    printer();
    const std::shared_ptr<QPrinter> out = d->printer;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    PromptPrintRequest request;
    request.title = tr("Print Image");
    request.options = QAbstractPrintDialog::PrintShowPageSize;
    CompositionMainWindow* window = compositionHost::mainWindow();
    QWidget* parent = window ? window->window() : nullptr;
    const bool accepted = Prompt::instance().print(*out, parent, request);
    // The wait below shows a cursor of its own.
    QApplication::restoreOverrideCursor();
    if (!accepted) return;
    d->printerChoices = [choices = PrinterChoices::of(*out)](QPrinter& printer) { choices.applyTo(printer); };
    const auto failed = [parent](const QString& why) {
        logStream() << "Printing the composition failed: " << why;
        logEndLine();
        Prompt::ask(parent, QMessageBox::Warning, tr("Print Image"), tr("The picture could not be printed."));
    };
    // A printer that cannot print is found before anything is rendered.
    QString unusable;
    if (!canPrint(*out, &unusable)) {
        failed(unusable);
        return;
    }
    const bool usePaper = d->usePaperSize != 0;
    const QSizeF physicalSize = d->physicalSizeMM;
    QString why;
    const workwithprogress::Outcome outcome = renderAndOutput(
        parent, tr("Printing"),
        [out, usePaper, physicalSize](const QImage& picture, QByteArray&, const JobControl& control, QString& failure) {
            return printPicture(*out, withoutAlphaWhereOpaque(picture), usePaper, physicalSize, &failure, control);
        },
        false, &why, nullptr, nullptr, nullptr);
    freedmemory::giveFreedPagesBack();
    if (outcome == workwithprogress::Outcome::GivenUp) {
        logStream() << "Printing the composition was given up";
        logEndLine();
    } else if (outcome == workwithprogress::Outcome::Failed) {
        failed(why);
    }
}
