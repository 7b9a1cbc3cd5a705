#include "pipeline/ProcessorFinalImage.h"

#include "memory/FreshImage.h"
#include "pipeline/Highlight.h"
#include "processors/ParallelRows.h"
#include "processors/ProcessorGauss.h"
#include "processors/ProcessorJPEG.h"
#include "processors/ProcessorSharpen.h"

#include <QMutex>
#include <QPainter>
#include <QThread>

#include <algorithm>

namespace {
QMutex holdLock;
ProcessorFinalImage::EncodeHold encodeHold;

std::function<void()> bandHook;

ProcessorFinalImage::EncodeHold currentHold()
{
    QMutexLocker locker(&holdLock);
    return encodeHold;
}

std::function<void()> currentBandHook()
{
    QMutexLocker locker(&holdLock);
    return bandHook;
}
}  // namespace

void ProcessorFinalImage::setBandHook(const std::function<void()>& hook)
{
    QMutexLocker locker(&holdLock);
    bandHook = hook;
}

void ProcessorFinalImage::setEncodeHold(const EncodeHold& hold)
{
    QMutexLocker locker(&holdLock);
    encodeHold = hold;
}

void ProcessorFinalImage::run()
{
    if (isAborted()) return;
    const FinalImageJob& job = m_job;

    QImage canvas;
    if (job.canvas.width() >= 1 && job.canvas.height() >= 1) {
        // Written throughout: in large pages, which fault in far fewer steps.
        canvas = freshimage::zeroed(job.canvas.width(), job.canvas.height(), QImage::Format_ARGB32,
                                    freshimage::Pages::Large);
        if (canvas.isNull()) canvas = QImage(job.canvas.width(), job.canvas.height(), QImage::Format_ARGB32);
    }
    if (canvas.isNull()) {
        abort();  // no canvas: nothing is drawn and nothing is reported
        return;
    }
    if (!isAborted()) emit started();

    // The canvas is filled, drawn (each band through a clip: the same pixels
    // as drawn whole) and made opaque in bands of rows, so that an abort is
    // heard within a band: a canvas of a hundred megapixels takes seconds to
    // fill and draw on a busy machine, and the program's end and a restart
    // wait for this worker.
    const int bandRows = std::max(1, (1 << 22) / canvas.width());
    const std::function<void()> beginBand = currentBandHook();

    // Alpha 0 over blue 19: where no layer covers the canvas, the picture
    // ends up RGB(0, 0, 19) once everything is made opaque.
    for (int y = 0; y < canvas.height() && !isAborted(); y += bandRows) {
        if (beginBand) beginBand();
        const int rows = std::min(bandRows, canvas.height() - y);
        for (int row = y; row < y + rows; ++row) {
            QRgb* line = reinterpret_cast<QRgb*>(canvas.scanLine(row));
            std::fill(line, line + canvas.width(), QRgb(0x13u));
        }
    }

    {
        // The sharpened cut-out and the blurred backdrop serve only the drawing:
        // they go before the encoding allocates its own pictures.
        QImage cutout = job.cutout;
        if (job.sharpen != 0 && !isAborted() && !cutout.isNull()) {
            const QImage converted = job.cutout.convertToFormat(QImage::Format_ARGB32);
            cutout = converted.copy();
            tamrel::ProcessorSharpen sharpen(nullptr, &cutout, &converted, float(job.sharpen));
            sharpen.start(QThread::InheritPriority);
            tamrel::waitForWorker(&sharpen, this);
        }
        cutout = applyHighlightPoints(cutout, job.highlightPoints, job.fullyHighlit);

        QImage backdrop = job.backdrop;
        if (job.compressBackground != 0 && !isAborted() && !backdrop.isNull()) {
            const QImage converted = job.backdrop.convertToFormat(QImage::Format_ARGB32);
            backdrop = converted.copy();
            tamrel::ProcessorGauss<1, 1, 1, 1> blur(&backdrop, &converted, float(job.compressBackground));
            blur.start(QThread::InheritPriority);
            tamrel::waitForWorker(&blur, this);
        }

        {
            QPainter painter(&canvas);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                                   QPainter::SmoothPixmapTransform);
            auto layer = [&](const QImage& image, const QPoint& pos) {
                if (image.isNull()) return;
                const QRect covered = QRect(pos, image.size()).intersected(canvas.rect());
                for (int y = covered.top(); y <= covered.bottom() && !isAborted(); y += bandRows) {
                    if (beginBand) beginBand();
                    painter.setClipRect(QRect(0, y, canvas.width(), std::min(bandRows, covered.bottom() + 1 - y)));
                    painter.drawImage(pos, image);
                }
            };
            layer(backdrop, QPoint(0, 0));
            layer(job.shadow, job.shadowPos);
            layer(cutout, job.cutoutPos);
            layer(job.logo, job.logoPos);
            layer(job.text, job.textPos);
            layer(job.speechBubbles, job.speechBubblesPos);
        }
    }
    if (isAborted()) return;

    // Every pixel opaque.
    uchar* bits = canvas.bits();
    const qsizetype stride = canvas.bytesPerLine();
    const int width = canvas.width();
    // Band by band too, each on the processor's cores.
    for (int y = 0; y < canvas.height() && !isAborted(); y += bandRows) {
        if (beginBand) beginBand();
        const int rows = std::min(bandRows, canvas.height() - y);
        tamrel::parallelRows(rows, 64, [&](int y0, int y1) {
            for (int row = y + y0; row < y + y1; ++row) {
                QRgb* line = reinterpret_cast<QRgb*>(bits + stride * row);
                for (int x = 0; x < width; ++x) line[x] |= 0xFF000000u;
            }
        });
    }
    if (isAborted()) return;

    // The encoding replaces the canvas with its decoded self; when nothing
    // could be encoded the composed canvas stays.
    const unsigned target = unsigned(qMax(0, job.maxFileSizeKB)) << 10;
    tamrel::ProcessorJPEG jpeg(&canvas, &canvas, target);
    if (const EncodeHold hold = currentHold(); hold.began) {
        jpeg.setEncoder([&jpeg, hold](const QImage& image, int quality, QByteArray& bytes) {
            hold.began();
            while (!jpeg.isAborted() && !(hold.letGo && hold.letGo())) QThread::msleep(1);
            const bool encoded = tamrel::ProcessorJPEG::encodeJpeg(image, quality, bytes);
            if (hold.ended) hold.ended();
            return encoded;
        });
    }
    jpeg.start(QThread::InheritPriority);
    tamrel::waitForWorker(&jpeg, this);
    if (isAborted()) return;
    emit finalImageDone(canvas, jpeg.encoded());
}
