/*
 * Loads a saved masking state and turns it into a QVariantMap, passing one gate after another:
 * size, header, version, photograph, structure of the map, then Qt's own decoding. The result's
 * stage is set ahead of a gate or at its failure, so an early return already carries the answer.
 * The return value speaks only of a stop: a bad file still returns true, with the stage telling
 * what was wrong.
 */
#include "files/ProjectStreamReading.h"

#include "fileio/RegularFile.h"
#include "files/ProjectStreamScan.h"
#include "import/BoundedImageReading.h"
#include "model/SnSourceImage.h"
#include "state/MaskingState.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QVariant>

#include <climits>

namespace projectstream {

namespace {

constexpr quint32 kMagic = 0x08E11602;
// Magic and version take four bytes each and the fingerprint two, so the map begins at byte 10,
// where the data stream also stands once it has read those three.
constexpr qsizetype kHeaderSize = 10;

// The bytes of the stream, read in slices so that a stop is heard.
bool readBytes(const ReadRequest& request, QByteArray& bytes, const JobControl& control, QString& why)
{
    QFile file;
    if (!openRegularFile(file, request.fileName, &why)) return false;
    if (!file.seek(request.offset)) {
        why = file.errorString();
        return false;
    }
    constexpr qint64 slice = qint64(8) << 20;
    // With maxBytes at 100 the loop asks for 101 bytes: getting all of them shows a stream that is
    // too large, getting 100 or fewer shows one that fits.
    const qint64 wanted = request.maxBytes + 1;
    // Room is reserved for what the file holds, not for the whole limit. An offset past the end
    // gives 0, and then no progress is told, as that would divide by zero.
    const qint64 expected = std::min(wanted, std::max<qint64>(0, file.size() - request.offset));
    bytes.reserve(qsizetype(expected));
    while (bytes.size() < wanted) {
        if (control.stopped()) return false;
        const QByteArray got = file.read(std::min(slice, wanted - bytes.size()));
        // Empty means the end or an error alike; the error check after the loop tells them apart.
        if (got.isEmpty()) break;
        bytes += got;
        if (control.permille && expected > 0)
            control.permille->store(int(std::min<qint64>(200, 200 * bytes.size() / expected)));
    }
    if (file.error() != QFileDevice::NoError) {
        why = file.errorString();
        return false;
    }
    return true;
}

}  // namespace

bool readBack(const ReadRequest& request, ReadBack& result, const JobControl& control)
{
    result = ReadBack();
    QByteArray bytes;
    // A failed read leaves the stage at NotRead with its reason and counts as an answer; only a
    // stop gives false.
    if (!readBytes(request, bytes, control, result.why)) return !control.stopped();
    if (bytes.size() > request.maxBytes) {
        result.stage = ReadStage::TooLarge;
        return true;
    }
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Qt's reader decodes the pictures from here: a stop makes every read fail.
    DecodingDevice device(&buffer, {{0, bytes.size()}}, {control.stop, nullptr});
    device.open(QIODevice::ReadOnly);
    device.decoderAtWork();
    QDataStream in(&device);
    in.setVersion(QDataStream::Qt_4_4);
    in.setByteOrder(QDataStream::BigEndian);

    result.stage = ReadStage::BadHeader;
    quint32 magic = 0;
    in >> magic;
    if (in.status() != QDataStream::Ok || magic != kMagic) return true;
    in >> result.version;
    if (in.status() != QDataStream::Ok) return true;
    // The range check comes first: 4294967295 would turn into -1 in the cast and be looked up as
    // that.
    if (result.version > quint32(INT_MAX) || !request.readableVersions.contains(int(result.version))) {
        result.stage = ReadStage::UnknownVersion;
        return true;
    }
    quint16 fingerprint = 0;
    in >> fingerprint;
    if (in.status() != QDataStream::Ok) return true;
    if (request.startMode != 0 && (!request.hasPhoto || fingerprint != request.photoFingerprint)) {
        result.stage = ReadStage::OtherPhotograph;
        return true;
    }

    // The whole map is judged before Qt's reader decodes a picture of it.
    using namespace maskingstate;
    const QStringList keys{kPhoto, kCutout, kStatusArray, kSegmentation, kBlending, kResolution, kArrowTargets};
    qsizetype end = kHeaderSize;
    if (!scanState(bytes, end, keys)) {
        result.stage = ReadStage::BadMap;
        return !control.stopped();
    }
    if (control.stopped()) return false;
    if (control.permille) control.permille->store(250);
    QVariant state;
    usePictureAllocationLimit();
    in >> state;
    // A stop makes the reads fail too, so it is asked for before the status, or it would pass for
    // an unreadable map.
    if (control.stopped()) return false;
    if (in.status() != QDataStream::Ok || state.typeId() != QMetaType::QVariantMap) {
        result.stage = ReadStage::Unreadable;
        return true;
    }
    buffer.close();
    bytes = QByteArray();  // the pictures are decoded: the stream is let go of
    result.state = withStatusPicture(state.toMap());
    // This variant still holds the decoded pictures and would keep them in memory after they are
    // replaced below.
    state = QVariant();
    // Stands even when the set-up below fails: the state itself was read, and why tells of the
    // failure.
    result.stage = ReadStage::Read;
    if (control.permille) control.permille->store(500);

    if (request.setUpPhotograph && request.startMode == 0 && isRestorable(result.state, 0, QSize())) {
        QString why;
        if (photographsetup::fromState(result.ready, result.state, control, why, {500, 1000})) {
            // The state's pictures are let go of here: the state shows those
            // set up instead (the same pixels), which the model takes.
            const auto show = [&](const QString& key, const QImage& picture) {
                QVariantMap saved = result.state.value(key).toMap();
                saved.insert(QStringLiteral("imageImage_"), picture);
                result.state.insert(key, saved);
            };
            show(kPhoto, result.ready.photo->fullImage());
            show(kCutout, result.ready.cutout->fullImage());
        } else {
            if (control.stopped()) return false;
            // Made as before once the model takes the state.
            result.why = why;
        }
    }
    return !control.stopped();
}

}  // namespace projectstream
