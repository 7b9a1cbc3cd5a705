#include "import/ImageReceiver.h"

#include "fileio/RegularFile.h"
#include "import/BoundedImageReading.h"
#include "import/NetworkImageGetter.h"
#include "jobs/BackgroundJob.h"
#include "log/Log.h"
#include "prompt/Prompt.h"
#include "web/ShownAddress.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrlQuery>

#include <algorithm>
#include <utility>

namespace {
qint64 pixelCount(const QImage& image)
{
    return image.isNull() ? 0 : qint64(image.width()) * image.height();
}

// The format of the image data of a drop as it came from another program: the
// first picture type it offers that a reader here takes (the types Qt would
// decode it from); empty when none (a picture handed over within the
// program comes as a QImage).
QString imageDataFormat(const QMimeData* data)
{
    const QList<QByteArray> readable = QImageReader::supportedMimeTypes();
    const QStringList formats = data->formats();
    for (const QString& format : formats)
        if (readable.contains(format.toLatin1())) return format;
    return QString();
}

// Reads the image data (when there is some), then the files in order, and
// keeps the largest picture, the earlier one of equal size, and only one
// larger than pixelsToBeat. A picture whose header claims no more pixels
// than that is not decoded. Stops, with nothing, when control says stop
// (within the picture in hand where its decoder hears it); control hears how
// far the picture in hand is. Touches nothing of the GUI: runs on a decode
// thread.
NamedImage readLargestPicture(const QByteArray& imageBytes, const QList<QUrl>& urls, qint64 pixelsToBeat,
                              const JobControl& control)
{
    NamedImage best;
    const auto offer = [&](QIODevice* device, const QUrl& url, const QString& name) {
        QString why;
        const QImage image = readImageBounded(device, QByteArray(), &why, pixelsToBeat, control);
        if (control.stopped()) return;
        if (image.isNull()) {
            if (!why.isEmpty()) {
                logStream() << "ImageReceiver: could not read " << name << ": " << why;
                logEndLine();
            }
            return;
        }
        if (pixelCount(image) <= pixelsToBeat) return;
        pixelsToBeat = pixelCount(image);
        best = NamedImage(image, url);
    };
    if (!imageBytes.isEmpty()) {
        QBuffer buffer;
        buffer.setData(imageBytes);
        buffer.open(QIODevice::ReadOnly);
        offer(&buffer, QUrl(), QStringLiteral("the dropped image data"));
    }
    for (const QUrl& url : urls) {
        if (control.stopped()) return NamedImage();
        const QString fileName = url.toLocalFile();
        QFile file;
        QString why;
        if (!openRegularFile(file, fileName, &why)) {
            logStream() << "ImageReceiver: could not open " << fileName << ": " << why;
            logEndLine();
            continue;
        }
        offer(&file, url, fileName);
    }
    if (control.stopped()) return NamedImage();
    return best;
}
}  // namespace

ImageReceiver::ImageReceiver(const QMimeData* data, QWidget* messageParent) : m_messageParent(messageParent)
{
    // A quit gives up whatever the drop still waits for.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &ImageReceiver::abandon);
    if (messageParent) connect(messageParent, &QObject::destroyed, this, &ImageReceiver::abandon);
    m_readingProgressDelay.setSingleShot(true);
    m_readingProgressDelay.setInterval(kReadingProgressDelayMs);
    connect(&m_readingProgressDelay, &QTimer::timeout, this, [this] {
        if (m_reading && !m_finished && !m_abandoned) openProgress();
    });
    m_readingProgressPoll.setInterval(50);
    connect(&m_readingProgressPoll, &QTimer::timeout, this, [this] {
        if (m_progress) m_progress->setValue(progressValue());
    });
    if (!data) return;
    // The bytes of another program's picture are read as a file is (never
    // decoded here, in the drop's handler); a picture of this program's own
    // comes decoded.
    if (const QString format = imageDataFormat(data); !format.isEmpty())
        m_imageBytes = data->data(format);
    else if (data->hasImage())
        m_bestImage = NamedImage(qvariant_cast<QImage>(data->imageData()));
    // Text of its own (Qt offers the URLs of a drop as text too), judged by
    // its size before it is converted.
    bool hasText = false;
    qsizetype textBytes = 0;
    const QStringList formats = data->formats();
    for (const QString& format : formats) {
        if (!format.startsWith(QLatin1String("text/plain"))) continue;
        hasText = true;
        textBytes = std::max(textBytes, data->data(format).size());
    }
    if (hasText) {
        if (textBytes > kMaxTextBytes) {
            logStream() << "ImageReceiver: dropped text of " << textBytes
                        << " bytes is too long to be an address, ignored";
            logEndLine();
        } else {
            takeText(data->text());
        }
    }
    if (data->hasUrls()) takeUrls(data);
    readLocalFiles();
}

void ImageReceiver::takeUrls(const QMimeData* data)
{
    // The list as it came, read only as far as it is used: a drop may list
    // millions of addresses.
    const QByteArray list = data->data(QStringLiteral("text/uri-list"));
    if (list.isEmpty()) {
        const QList<QUrl> urls = data->urls();
        for (const QUrl& url : urls) {
            if (m_full) return;
            fetchUrl(url, 0);
        }
        return;
    }
    qsizetype from = 0;
    while (from < list.size() && !m_full) {
        qsizetype end = list.indexOf('\n', from);
        if (end < 0) end = list.size();
        const QByteArray line = list.mid(from, end - from).trimmed();
        from = end + 1;
        if (!line.isEmpty() && !line.startsWith('#')) fetchUrl(QUrl::fromEncoded(line), 0);
    }
}

void ImageReceiver::takeText(const QString& text)
{
    // A list of addresses, one a line, as a drag source may end each line
    // (CR LF, or LF alone).
    for (const QStringView line : QStringView(text).split(QLatin1Char('\n'))) {
        if (m_full) return;
        const QStringView address = line.trimmed();
        if (!address.isEmpty()) fetchUrl(QUrl(address.toString()), 0);
    }
}

ImageReceiver::~ImageReceiver()
{
    abortFetches();
    if (m_progress) {
        m_progress->disconnect(this);
        // Later: the dialog may be the one whose signal is being delivered.
        m_progress->deleteLater();
    }
}

ImageReceiver* ImageReceiver::receive(const QMimeData* data, QObject* target, const char* slot, QWidget* messageParent)
{
    auto* receiver = new ImageReceiver(data, messageParent);
    connect(receiver, SIGNAL(bestImage(NamedImage)), target, slot);
    connect(receiver, &ImageReceiver::finished, receiver, &QObject::deleteLater);
    receiver->showProgress();
    return receiver;
}

ImageReceiver* ImageReceiver::receive(const QMimeData* data, QObject* context,
                                      std::function<void(const NamedImage&)> deliver, QWidget* messageParent)
{
    auto* receiver = new ImageReceiver(data, messageParent);
    connect(receiver, &ImageReceiver::bestImage, context, std::move(deliver));
    connect(receiver, &ImageReceiver::finished, receiver, &QObject::deleteLater);
    receiver->showProgress();
    return receiver;
}

bool ImageReceiver::isNetworkImageUrl(const QUrl& url)
{
    const QString scheme = url.scheme();
    return !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp"));
}

bool ImageReceiver::takesAsAddress(const QUrl& url)
{
    return url.isValid() && (isNetworkImageUrl(url) || !url.toLocalFile().isEmpty());
}

bool ImageReceiver::countAddress()
{
    if (++m_addressesRead <= kMaxAddresses) return true;
    refuseTheRest(QStringLiteral("more than %1 addresses in one drop, ignored the rest").arg(kMaxAddresses));
    return false;
}

void ImageReceiver::fetchUrl(const QUrl& url, int depth)
{
    if (m_full) return;
    if (!countAddress()) return;
    if (!url.isValid()) return;
    // The same address often comes twice, as text and as a URL.
    if (m_seen.contains(url)) return;
    m_seen.insert(url);

    // A search engine's result link names the picture's own address in its
    // query: each value that is an address is followed in turn (no fetch for
    // the link itself), and only as far as the limits let it. A query none of
    // whose values is an address (a size, a version) belongs to the picture's
    // own address, which is fetched as it stands.
    const QString query = url.query(QUrl::FullyEncoded);
    bool namesAddresses = false;
    for (qsizetype from = 0; from < query.size() && !m_full;) {
        qsizetype end = query.indexOf(QLatin1Char('&'), from);
        if (end < 0) end = query.size();
        const QString item = query.mid(from, end - from);
        from = end + 1;
        if (item.isEmpty()) continue;
        const auto pair = QUrlQuery(item).queryItems(QUrl::FullyDecoded);
        const QUrl named = pair.isEmpty() ? QUrl() : QUrl(pair.first().second);
        if (!takesAsAddress(named)) {
            // Read all the same: a query of a million values costs as many
            // addresses.
            if (!countAddress()) return;
            continue;
        }
        namesAddresses = true;
        if (depth >= kMaxQueryDepth) return;
        fetchUrl(named, depth + 1);
    }
    if (namesAddresses || m_full) return;

    if (isNetworkImageUrl(url)) {
        if (m_fetches.size() >= kMaxFetches) {
            refuseTheRest(QStringLiteral("too many addresses in one drop, ignored ") + shownAddress(url) +
                          QStringLiteral(" and the rest"));
            return;
        }
        auto* getter = new NetworkImageGetter(url);
        m_fetches.append(getter);
        connect(getter, &NetworkImageGetter::imageReceived, this, &ImageReceiver::imageReceivedSlot);
        connect(getter, &NetworkImageGetter::certificateRefused, this,
                [this](const QUrl& refused) { m_untrustedHosts.insert(refused.host()); });
        connect(getter, &NetworkImageGetter::finished, getter, &QObject::deleteLater);
        connect(getter, &QObject::destroyed, this, &ImageReceiver::possiblyFinished);
        getter->start();
        return;
    }

    if (url.toLocalFile().isEmpty()) return;
    if (m_localFiles.size() >= kMaxLocalFiles) {
        refuseTheRest(QStringLiteral("too many local files in one drop, ignored ") + url.toLocalFile() +
                      QStringLiteral(" and the rest"));
        return;
    }
    m_localFiles.append(url);
}

void ImageReceiver::refuseTheRest(const QString& why)
{
    if (m_full) return;
    m_full = true;
    logStream() << "ImageReceiver: " << why;
    logEndLine();
}

void ImageReceiver::readLocalFiles()
{
    if (m_localFiles.isEmpty() && m_imageBytes.isEmpty()) return;
    m_reading = true;
    // Whose picture won, written by the decode before it is done.
    auto winner = std::make_shared<QUrl>();
    m_localReading = std::make_unique<BackgroundJob>([bytes = std::exchange(m_imageBytes, {}), urls = m_localFiles,
                                                      toBeat = pixelCount(m_bestImage),
                                                      winner](const JobControl& control, QString&) {
        const NamedImage best = readLargestPicture(bytes, urls, toBeat, control);
        *winner = best.url();
        return QImage(best);
    });
    m_localReading->whenDone(this, [this, winner] { localFilesRead(*winner); });
}

void ImageReceiver::localFilesRead(const QUrl& winner)
{
    if (!m_reading) return;
    m_reading = false;
    m_readingProgressDelay.stop();
    m_readingProgressPoll.stop();
    if (m_localReading) offerLocalPicture(NamedImage(m_localReading->takeImage(), winner));
    possiblyFinished();
}

void ImageReceiver::stopReading()
{
    if (m_localReading) m_localReading->stop();
    m_reading = false;
    m_readingProgressDelay.stop();
    m_readingProgressPoll.stop();
}

void ImageReceiver::offerLocalPicture(const NamedImage& image)
{
    if (image.isNull()) return;
    const qint64 best = pixelCount(m_bestImage);
    if (pixelCount(image) > best || (pixelCount(image) == best && m_bestFetched)) {
        m_bestImage = image;
        m_bestFetched = false;
    }
}

void ImageReceiver::imageReceivedSlot(const NamedImage& image)
{
    if (image.isNull()) return;
    if (pixelCount(image) > pixelCount(m_bestImage)) {
        m_bestImage = image;
        m_bestFetched = true;
    }
}

void ImageReceiver::showProgress()
{
    if (!m_fetches.isEmpty())
        openProgress();
    else if (m_reading)
        m_readingProgressDelay.start();  // most readings are done long before
    possiblyFinished();
}

void ImageReceiver::openProgress()
{
    if (m_progress) return;
    m_readingProgressDelay.stop();
    // Fetches count one a step; a reading alone shows how far its picture is.
    QString label;
    if (!m_fetches.isEmpty())
        label = m_bestImage.isNull() ? tr("Loading images from the internet") : tr("Searching for larger image");
    else if (m_localFiles.size() == 1)
        label = tr("Opening %1", "%1 is filename").arg(QFileInfo(m_localFiles.constFirst().toLocalFile()).fileName());
    else
        label = tr("Opening the dropped pictures");
    // On the window the drop came to: it goes when the window goes, and it
    // keeps no application running.
    m_progress = new QProgressDialog(label, tr("Cancel"), 0, m_fetches.isEmpty() ? 1000 : int(m_fetches.size()),
                                     m_messageParent);
    m_progress->setObjectName(QStringLiteral("jobProgress"));
    // Queued: a quit closes the dialog too (which cancels it) on its way to
    // aboutToQuit, and the drop is then given up without the box.
    connect(
        m_progress, &QProgressDialog::canceled, this,
        [this] {
            cancelSlot();
            possiblyFinished();
        },
        Qt::QueuedConnection);
    m_progress->setValue(progressValue());
    m_progress->show();
    if (m_fetches.isEmpty()) m_readingProgressPoll.start();
}

int ImageReceiver::progressValue() const
{
    if (m_fetches.isEmpty()) return m_localReading ? std::min(999, m_localReading->permille()) : 0;
    int gone = 0;
    for (const auto& fetch : std::as_const(m_fetches)) gone += fetch.isNull();
    return gone;
}

void ImageReceiver::possiblyFinished()
{
    int gone = 0;
    for (const auto& fetch : std::as_const(m_fetches)) gone += fetch.isNull();
    if (m_progress && !m_fetches.isEmpty()) m_progress->setValue(gone);
    if (gone < m_fetches.size() || m_reading || m_finished || m_abandoned || m_ending) return;
    // Delivered, or the box shown, from the event loop: never inside the
    // drop handler, whose drag source waits until the drop is answered.
    m_ending = true;
    QMetaObject::invokeMethod(this, &ImageReceiver::end, Qt::QueuedConnection);
}

void ImageReceiver::end()
{
    if (m_finished || m_abandoned) return;
    QPointer<ImageReceiver> self(this);
    cancelSlot();  // may show a box, during which anything can happen
    if (!self || m_finished) return;
    m_finished = true;
    emit finished();
}

void ImageReceiver::cancelSlot()
{
    // Whatever is still loading is no longer wanted.
    stopReading();
    abortFetches();
    if (m_abandoned) return;
    if (!m_bestImage.isNull()) {
        if (!m_delivered) {
            m_delivered = true;
            emit bestImage(m_bestImage);
        }
        return;
    }
    if (m_reported) return;
    m_reported = true;
    PromptMessage box;
    box.parent = m_messageParent;
    box.icon = QMessageBox::Warning;
    box.title = tr("Image dropped");
    box.text = tr("Image could not be opened");
    if (!m_untrustedHosts.isEmpty()) {
        QStringList hosts = m_untrustedHosts.values();
        hosts.sort();
        box.informativeText =
            tr("The certificate of %1 is not trusted: the connection may not be private.").arg(hosts.join(", "));
    }
    Prompt::instance().message(box);
}

void ImageReceiver::abortFetches()
{
    // Last first: a fetch still waiting for its turn must not get the turn
    // of one given up before it.
    const auto fetches = m_fetches;
    for (auto fetch = fetches.crbegin(); fetch != fetches.crend(); ++fetch)
        if (*fetch) (*fetch)->abort();
}

void ImageReceiver::abandon()
{
    if (m_abandoned || m_finished) return;
    m_abandoned = true;
    // An application that quits does not wait for more than the file in hand.
    stopReading();
    // Deleted at once, each gives up its transfer without a word.
    const auto fetches = std::exchange(m_fetches, {});
    for (auto fetch = fetches.crbegin(); fetch != fetches.crend(); ++fetch) delete fetch->data();
    if (m_progress) {
        m_progress->disconnect(this);
        m_progress->hide();
    }
    m_finished = true;
    emit finished();
}
