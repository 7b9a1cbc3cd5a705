/*
 * Converts, copies, premultiplies and measures large pictures in bands of rows spread over a few
 * threads. The pixel functions check sizes and formats, then pass a lambda to forBands, which
 * deals out bands through a shared counter, looks at the caller's stop and raises its progress. No
 * locks are needed, because a band writes only its own rows or its own result slot, and the
 * address of a destination is taken once before the threads start. A false return can leave the
 * destination partly written.
 */
#include "model/PictureBands.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace picturebands {

namespace {

// Rows of a band: a few milliseconds of work on the widest photograph.
constexpr int kBandRows = 64;

// Progress only moves up: bands finish out of order, and a thread holding 480 must not pull back a
// stored 500. A failed exchange reloads `now`, so the loop ends as soon as another thread has
// stored as much or more.
void raiseProgress(const JobControl& control, int value)
{
    if (!control.permille) return;
    int now = control.permille->load(std::memory_order_relaxed);
    while (now < value && !control.permille->compare_exchange_weak(now, value, std::memory_order_relaxed)) {
    }
}

// A band of rows of `from` as a picture of its own, sharing the pixels.
QImage rowsOf(const QImage& from, int first, int rows)
{
    // This constructor wraps the memory without owning it, so `from` must outlive the band. The
    // colour table does not come with the bytes and has to be set for indexed and one-bit
    // pictures.
    QImage band(from.constScanLine(first), from.width(), rows, from.bytesPerLine(), from.format());
    if (from.format() == QImage::Format_Indexed8 || from.depth() < 8) band.setColorTable(from.colorTable());
    return band;
}

// Where the rows of a picture to be written are: taken once, before any
// thread writes (each non-const access to a picture's pixels counts as a change).
struct Rows {
    // bits() gives the picture pixels of its own if it shared them, so this must run on one thread
    // before the bands start.
    explicit Rows(QImage& image) : base(image.bits()), stride(image.bytesPerLine()) {}
    uchar* row(int y) const { return base + qsizetype(y) * stride; }
    uchar* base;
    qsizetype stride;
};

}  // namespace

// The work runs on several threads at once, so it may change only what belongs to its own rows.
bool forBands(int rows, int bandRows, const JobControl& control, Span span,
              const std::function<void(int first, int last)>& work)
{
    if (rows <= 0) return !control.stopped();
    bandRows = std::max(1, bandRows);
    // Rounded up: 130 rows in bands of 64 make 3 bands, the last of 2 rows.
    const int bands = (rows + bandRows - 1) / bandRows;
    std::atomic<int> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    auto run = [&] {
        try {
            for (;;) {
                // Looked at before a band is taken, so a band once begun is finished even after a
                // stop.
                if (control.stopped() || failed.load()) return;
                const int band = next.fetch_add(1);
                if (band >= bands) return;
                const int first = band * bandRows;
                work(first, std::min(rows, first + bandRows) - 1);
                const int finished = done.fetch_add(1) + 1;
                // For a span of 200 to 400 with 3 of 4 bands done this gives 200 + 200 * 3 / 4 =
                // 350.
                raiseProgress(control, span.from + int(qint64(span.to - span.from) * finished / bands));
            }
        } catch (...) {
            // An exception leaving a std::thread would end the process. It becomes a flag instead,
            // which stops the other threads at their next band and makes the call return false.
            failed.store(true);
        }
    };
    // No more threads than bands: 8 cores and 3 bands give 3 threads, the calling one and two
    // helpers.
    const int threads = std::clamp(std::min(QThread::idealThreadCount(), 4), 1, bands);
    std::vector<std::thread> helpers;
    for (int i = 1; i < threads; ++i) {
        try {
            helpers.emplace_back(run);
        } catch (const std::system_error&) {
            break;  // no thread to be had: the others do the rest
        }
    }
    run();
    // The helpers use this function's local variables by reference, so they must end before it
    // returns.
    for (std::thread& helper : helpers) helper.join();
    // Judged by the bands done: a stop that comes after the last band still counts as success.
    return !failed.load() && done.load() == bands;
}

bool convertInto(const QImage& from, QImage& to, const JobControl& control, Span span)
{
    if (from.size() != to.size()) return false;
    if (from.format() == to.format()) return copyInto(from, to, control, span);
    const Rows into(to);
    return forBands(from.height(), kBandRows, control, span, [&](int first, int last) {
        const QImage converted = rowsOf(from, first, last - first + 1).convertToFormat(to.format());
        // Caught in forBands, so running out of memory comes back as false.
        if (converted.isNull()) throw std::bad_alloc();
        // The shorter of the two strides keeps the copy inside both rows.
        const size_t rowBytes = size_t(std::min(converted.bytesPerLine(), into.stride));
        for (int y = first; y <= last; ++y) memcpy(into.row(y), converted.constScanLine(y - first), rowBytes);
    });
}

bool copyInto(const QImage& from, QImage& to, const JobControl& control, Span span)
{
    if (from.size() != to.size() || from.format() != to.format()) return false;
    const Rows into(to);
    const size_t rowBytes = size_t(std::min(from.bytesPerLine(), into.stride));
    return forBands(from.height(), kBandRows * 4, control, span, [&](int first, int last) {
        for (int y = first; y <= last; ++y) memcpy(into.row(y), from.constScanLine(y), rowBytes);
    });
}

// The caller must supply `to` as ARGB32_Premultiplied, since rows are written at four bytes a
// pixel.
bool premultiplyInto(const QImage& from, QImage& to, const JobControl& control, Span span)
{
    if (from.size() != to.size() || from.format() != QImage::Format_ARGB32) return false;
    // Each band through a small picture that stays in the processor's cache,
    // with Qt's own conversion, so each pixel is read and written once.
    const Rows into(to);
    return forBands(from.height(), kBandRows, control, span, [&](int first, int last) {
        constexpr int cacheRows = 16;
        const size_t rowBytes = size_t(from.width()) * 4;
        QImage band(from.width(), cacheRows, QImage::Format_ARGB32);
        for (int y0 = first; y0 <= last; y0 += cacheRows) {
            const int rows = std::min(cacheRows, last - y0 + 1);
            if (!band.isNull()) {
                // The small picture is used again for each slice. After the first it is labelled
                // premultiplied, and this resets the label without converting pixels that are
                // about to be overwritten.
                band.reinterpretAsFormat(QImage::Format_ARGB32);
                for (int y = 0; y < rows; ++y) memcpy(band.scanLine(y), from.constScanLine(y0 + y), rowBytes);
                band.convertTo(QImage::Format_ARGB32_Premultiplied);
            }
            if (band.isNull() || band.format() != QImage::Format_ARGB32_Premultiplied) {
                // Out of memory for the small picture: pixel by pixel, with
                // the premultiplication Qt's conversion makes.
                band = QImage();
                for (int y = y0; y < y0 + rows; ++y) {
                    const QRgb* in = reinterpret_cast<const QRgb*>(from.constScanLine(y));
                    QRgb* out = reinterpret_cast<QRgb*>(into.row(y));
                    for (int x = 0; x < from.width(); ++x) out[x] = qPremultiply(in[x]);
                }
                continue;
            }
            for (int y = 0; y < rows; ++y) memcpy(into.row(y0 + y), band.constScanLine(y), rowBytes);
        }
    });
}

QRect opaqueBounds(const QImage& image, const JobControl& control, Span span, bool* stopped)
{
    if (stopped) *stopped = false;
    if (image.isNull() || image.format() != QImage::Format_ARGB32) return QRect();
    const int bands = (image.height() + kBandRows - 1) / kBandRows;
    std::vector<QRect> found(static_cast<size_t>(bands));
    const bool whole = forBands(image.height(), kBandRows, control, span, [&](int first, int last) {
        int left = image.width(), right = -1, top = -1, bottom = -1;
        for (int y = first; y <= last; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            int x = 0;
            while (x < image.width() && qAlpha(row[x]) == 0) ++x;
            if (x == image.width()) continue;
            // Needs no lower bound: the row is known to have a visible pixel at x.
            int end = image.width() - 1;
            while (qAlpha(row[end]) == 0) --end;
            left = std::min(left, x);
            right = std::max(right, end);
            if (top < 0) top = y;
            bottom = y;
        }
        // The band starting at row 128 fills slot 128 / 64 = 2. A wholly transparent band leaves
        // its slot null, which the union below ignores.
        if (right >= 0) found[size_t(first / kBandRows)] = QRect(QPoint(left, top), QPoint(right, bottom));
    });
    if (!whole) {
        if (stopped) *stopped = control.stopped();
        return QRect();
    }
    QRect bounds;
    for (const QRect& r : found) bounds |= r;
    return bounds;
}

void releaseElsewhere(QImage picture)
{
    if (picture.isNull()) return;
    // The memory is given back only if this was the last reference, so a caller should move its
    // picture in. The lambda is mutable so that it can clear its capture.
    QThreadPool::globalInstance()->start([picture = std::move(picture)]() mutable { picture = QImage(); });
}

}  // namespace picturebands
