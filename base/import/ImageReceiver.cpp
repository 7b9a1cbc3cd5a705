#include "import/ImageReceiver.h"

#include "import/BoundedImageReading.h"
#include "import/NetworkImageGetter.h"
#include "fileio/RegularFile.h"
#include "log/Log.h"
#include "prompt/Prompt.h"

#include <QFile>
#include <QMimeData>
#include <QProgressDialog>
#include <QUrlQuery>

namespace {
// Query values naming further addresses are followed this deep.
constexpr int kMaxQueryDepth = 4;
}  // namespace

ImageReceiver::ImageReceiver(const QMimeData* data, QWidget* messageParent) : m_messageParent(messageParent)
{
    if (!data) return;
    if (data->hasImage()) m_bestImage = NamedImage(qvariant_cast<QImage>(data->imageData()));
    if (data->hasText()) fetchUrl(QUrl(data->text()), 0);
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        for (const QUrl& url : urls) fetchUrl(url, 0);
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
    return !url.host().isEmpty() && (url.scheme() == QLatin1String("ftp") || url.scheme() == QLatin1String("http"));
}

void ImageReceiver::fetchUrl(const QUrl& url, int depth)
{
    if (!url.isValid()) return;
    // The same address often comes twice, as text and as a URL.
    if (m_seen.contains(url)) return;
    m_seen.insert(url);

    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    if (!items.isEmpty()) {
        // A search engine's result link names the picture's own address in its query.
        if (depth >= kMaxQueryDepth) return;
        for (const auto& item : items) fetchUrl(QUrl(item.second), depth + 1);
        return;
    }

    if (isNetworkImageUrl(url)) {
        if (m_fetches.size() >= kMaxFetches) {
            logStream() << "ImageReceiver: too many addresses in one drop, ignored " << url.toString();
            logEndLine();
            return;
        }
        auto* getter = new NetworkImageGetter(url);
        m_fetches.append(getter);
        connect(getter, &NetworkImageGetter::imageReceived, this, &ImageReceiver::imageReceivedSlot);
        connect(getter, &NetworkImageGetter::finished, getter, &QObject::deleteLater);
        connect(getter, &QObject::destroyed, this, &ImageReceiver::possiblyFinished);
        getter->start();
        return;
    }

    const QString fileName = url.toLocalFile();
    if (fileName.isEmpty()) return;
    QFile file;
    QString why;
    if (!openRegularFile(file, fileName, &why)) {
        logStream() << "ImageReceiver: could not open " << fileName << ": " << why;
        logEndLine();
        return;
    }
    const QImage image = readImageBounded(&file, QByteArray(), &why);
    if (image.isNull()) {
        logStream() << "ImageReceiver: could not read " << fileName << ": " << why;
        logEndLine();
    }
    imageReceivedSlot(NamedImage(image, url));
}

void ImageReceiver::imageReceivedSlot(const NamedImage& image)
{
    if (image.isNull()) return;
    const qint64 pixels = qint64(image.width()) * image.height();
    const qint64 best = m_bestImage.isNull() ? 0 : qint64(m_bestImage.width()) * m_bestImage.height();
    if (pixels > best) m_bestImage = image;
}

void ImageReceiver::showProgress()
{
    if (!m_fetches.isEmpty()) {
        m_progress = new QProgressDialog(m_bestImage.isNull() ? tr("Loading images from the internet")
                                                              : tr("Searching for larger image"),
                                         tr("Cancel"), 0, int(m_fetches.size()));
        connect(m_progress, &QProgressDialog::canceled, this, &ImageReceiver::cancelSlot);
        m_progress->show();
    }
    possiblyFinished();
}

void ImageReceiver::possiblyFinished()
{
    int gone = 0;
    for (const auto& fetch : std::as_const(m_fetches)) gone += fetch.isNull();
    if (m_progress) m_progress->setValue(gone);
    if (gone < m_fetches.size() || m_finished) return;

    QPointer<ImageReceiver> self(this);
    cancelSlot();  // may show a box, during which anything can happen
    if (!self || m_finished) return;
    m_finished = true;
    emit finished();
}

void ImageReceiver::cancelSlot()
{
    // Whatever is still loading is no longer wanted.
    abortFetches();
    if (!m_bestImage.isNull()) {
        if (!m_delivered) {
            m_delivered = true;
            emit bestImage(m_bestImage);
        }
        return;
    }
    if (m_reported) return;
    m_reported = true;
    Prompt::ask(m_messageParent, QMessageBox::Warning, tr("Image dropped"), tr("Image could not be opened"));
}

void ImageReceiver::abortFetches()
{
    const auto fetches = m_fetches;
    for (const auto& fetch : fetches)
        if (fetch) fetch->abort();
}
