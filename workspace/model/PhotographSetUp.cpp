#include "model/PhotographSetUp.h"

#include "model/PictureBands.h"
#include "model/SnSourceImage.h"
#include "state/MaskingState.h"

#include <new>
#include <utility>

namespace photographsetup {

Ready::Ready() = default;
Ready::~Ready() = default;
Ready::Ready(Ready&&) noexcept = default;
Ready& Ready::operator=(Ready&&) noexcept = default;

namespace {

bool failed(Ready& ready, const JobControl& control, QString& why)
{
    ready = Ready();
    if (why.isEmpty())
        why = control.stopped() ? QStringLiteral("the set-up was given up") : QStringLiteral("out of memory");
    return false;
}

// The pixels of a picture in the model's format, in memory of their own (a
// picture someone else still holds would be copied whole on the way to the
// engine, which writes into them).
QImage ownPixels(const QImage& picture, const JobControl& control, picturebands::Span span)
{
    QImage pixels(picture.size(), QImage::Format_ARGB32);
    if (pixels.isNull() || !picturebands::convertInto(picture, pixels, control, span)) return QImage();
    return pixels;
}

// The part a..b (of 1000) of a span.
picturebands::Span part(picturebands::Span span, int a, int b)
{
    const int width = span.to - span.from;
    return {span.from + width * a / 1000, span.from + width * b / 1000};
}

// The cut-out image (unless there is one), the working copy and the shown
// pixels of a photograph made already; photo and cut-out show the same
// pixels until a cut-out is made.
bool completeFromPhoto(Ready& ready, int divisor, const JobControl& control, picturebands::Span span)
{
    if (!ready.cutout) {
        ready.cutout = SnSourceImage::copyOf(*ready.photo, control, part(span, 0, 250));
        if (!ready.cutout) return false;
    }
    if (!ready.photo->makeWorkingImage(divisor, control, part(span, 250, 750))) return false;
    if (!ready.photo->prepareShown(control, part(span, 750, 1000))) return false;
    ready.cutout->shareShownFrom(*ready.photo);
    return true;
}

}  // namespace

bool fromPicture(Ready& ready, QImage picture, const QString& name, int divisor, const JobControl& control,
                 QString& why, picturebands::Span span)
{
    ready = Ready();
    try {
        QImage pixels = ownPixels(picture, control, part(span, 0, 200));
        picture = QImage();  // let go of it as soon as it is not needed
        if (pixels.isNull()) return failed(ready, control, why);
        ready.photo = std::make_unique<SnSourceImage>(std::move(pixels), name);
        if (!ready.photo->isValid() || !completeFromPhoto(ready, divisor, control, part(span, 200, 1000)))
            return failed(ready, control, why);
    } catch (const std::bad_alloc&) {
        return failed(ready, control, why);
    }
    return !control.stopped() || failed(ready, control, why);
}

bool fromState(Ready& ready, const QVariantMap& state, const JobControl& control, QString& why, picturebands::Span span)
{
    ready = Ready();
    const int divisor = state.value(maskingstate::kResolution).toInt();
    // Each as the model restores it (a picture of kind 0 in 8-bit pixels),
    // with pixels of its own.
    auto restore = [&](const QString& key, picturebands::Span span) -> std::unique_ptr<SnSourceImage> {
        const QVariantMap saved = state.value(key).toMap();
        const QImage picture = saved.value(QStringLiteral("imageImage_")).value<QImage>();
        if (!saved.value(QStringLiteral("valid_")).toBool() || picture.isNull()) return nullptr;
        QImage pixels = ownPixels(picture, control, span);
        if (pixels.isNull()) return nullptr;
        auto restored = std::make_unique<SnSourceImage>(std::move(pixels),
                                                        saved.value(QStringLiteral("filename_")).toString());
        return restored->isValid() ? std::move(restored) : nullptr;
    };
    try {
        ready.photo = restore(maskingstate::kPhoto, part(span, 0, 200));
        if (ready.photo) ready.cutout = restore(maskingstate::kCutout, part(span, 200, 400));
        if (!ready.photo || !ready.cutout) return failed(ready, control, why);
        if (ready.photo->fullImage().size() != ready.cutout->fullImage().size()) {
            why = QStringLiteral("the photograph and its cut-out differ in size");
            return failed(ready, control, why);
        }
        if (!completeFromPhoto(ready, maskingstate::isValidDivisor(divisor) ? divisor : 1, control,
                               part(span, 400, 900)))
            return failed(ready, control, why);
        // The cut-out shows its own pixels, which differ from the photograph's.
        ready.cutout->markStale();
        if (!ready.cutout->prepareShown(control, part(span, 900, 1000))) return failed(ready, control, why);
    } catch (const std::bad_alloc&) {
        return failed(ready, control, why);
    }
    return !control.stopped() || failed(ready, control, why);
}

}  // namespace photographsetup
