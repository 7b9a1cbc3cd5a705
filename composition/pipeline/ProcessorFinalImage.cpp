#include "pipeline/ProcessorFinalImage.h"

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

ProcessorFinalImage::EncodeHold currentHold()
{
    QMutexLocker locker(&holdLock);
    return encodeHold;
}
}  // namespace

void ProcessorFinalImage::setEncodeHold(const EncodeHold& hold)
{
    QMutexLocker locker(&holdLock);
    encodeHold = hold;
}

template <typename Rows>
void ProcessorFinalImage::forBandsOfRows(const QImage& canvas, Rows rows) const
{
    tamrel::parallelRows(canvas.height(), kBandRows, [&](int y0, int y1) {
        for (int y = y0; y < y1 && !isAborted(); y += kBandRows) rows(y, std::min(y + kBandRows, y1));
    });
}

void ProcessorFinalImage::run()
{
    if (isAborted()) return;
    const FinalImageJob& job = m_job;

    QImage canvas;
    if (job.canvas.width() >= 1 && job.canvas.height() >= 1)
        canvas = QImage(job.canvas.width(), job.canvas.height(), QImage::Format_ARGB32);
    if (canvas.isNull()) {
        abort();  // no canvas: nothing is drawn and nothing is reported
        return;
    }
    if (!isAborted()) emit started();

    // Alpha 0 over blue 19: where no layer covers the canvas, the picture
    // ends up RGB(0, 0, 19) once everything is made opaque. In bands of rows
    // that look at the abort: a large canvas's fresh memory takes a while,
    // and the GUI thread waits for an aborted worker.
    forBandsOfRows(canvas, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y)
            std::fill_n(reinterpret_cast<quint32*>(canvas.scanLine(y)), canvas.width(), 0x13u);
    });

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
            // Band by band, looking at the abort between bands; a picture
            // drawn at a whole pixel is the same drawn in parts.
            auto layer = [&](const QImage& image, const QPoint& pos) {
                if (image.isNull()) return;
                const QRect covered = QRect(pos, image.size()) & canvas.rect();
                for (int y = covered.top(); y <= covered.bottom() && !isAborted(); y += kBandRows) {
                    painter.setClipRect(QRect(0, y, canvas.width(), kBandRows));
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
    forBandsOfRows(canvas, [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            QRgb* line = reinterpret_cast<QRgb*>(bits + stride * y);
            for (int x = 0; x < width; ++x) line[x] |= 0xFF000000u;
        }
    });
    if (isAborted()) return;

    // The encoding replaces the canvas with its decoded self; when nothing
    // could be encoded the composed canvas stays.
    const unsigned target = unsigned(qMax(0, job.maxFileSizeKB)) << 10;
    tamrel::ProcessorJPEG jpeg(&canvas, &canvas, target);
    if (const EncodeHold hold = currentHold(); hold.began) {
        jpeg.setEncoder([&jpeg, hold](const QImage& image, int quality, QByteArray& bytes) {
            hold.began();
            while (!jpeg.isAborted()) QThread::msleep(1);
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
