#include "import/NetworkImageGetter.h"

#include "import/BoundedImageReading.h"
#include "log/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
NetworkImageGetter::Limits& currentLimits()
{
    static NetworkImageGetter::Limits limits;
    return limits;
}
}  // namespace

NetworkImageGetter::Limits NetworkImageGetter::limits()
{
    return currentLimits();
}
void NetworkImageGetter::setLimits(const Limits& limits)
{
    currentLimits() = limits;
}

NetworkImageGetter::NetworkImageGetter(const QUrl& url) : m_url(url), m_manager(this)
{
    connect(&m_manager, &QNetworkAccessManager::finished, this, &NetworkImageGetter::replyFinished);
}

NetworkImageGetter::~NetworkImageGetter()
{
    m_manager.disconnect(this);
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void NetworkImageGetter::start()
{
    const Limits limits = currentLimits();
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setTransferTimeout(limits.timeoutMs);
    m_reply = m_manager.get(request);
    m_deadline.start(m_reply, limits.totalTimeoutMs);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (!m_reply) return;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) refuseIfTooLarge(length.toLongLong());
    });
    connect(m_reply, &QNetworkReply::downloadProgress, this,
            [this](qint64 received, qint64) { refuseIfTooLarge(received); });
}

void NetworkImageGetter::abort()
{
    m_aborted = true;
    if (m_reply && m_reply->isRunning()) m_reply->abort();
}

void NetworkImageGetter::refuseIfTooLarge(qint64 bytes)
{
    if (m_tooLarge || bytes <= currentLimits().maxBytes || !m_reply) return;
    m_tooLarge = true;
    m_reply->abort();
}

void NetworkImageGetter::replyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply == m_reply) m_reply = nullptr;
    m_deadline.stop();

    if (m_deadline.expired()) {
        logStream() << "NetworkImageGetter: Failed to load image " << m_url.toString() << " Not done within "
                    << currentLimits().totalTimeoutMs << " ms, given up";
        logEndLine();
    } else if (m_tooLarge) {
        logStream() << "NetworkImageGetter: Failed to load image " << m_url.toString() << " Reply larger than "
                    << currentLimits().maxBytes << " bytes refused";
        logEndLine();
    } else if (reply->error() == QNetworkReply::OperationCanceledError && !m_aborted) {
        logStream() << "NetworkImageGetter: Failed to load image " << m_url.toString() << " Transfer timed out";
        logEndLine();
    } else if (reply->error() == QNetworkReply::NoError) {
        const QString contentType = reply->header(QNetworkRequest::ContentTypeHeader).toString();
        if (contentType.contains(QLatin1String("image"))) {
            QByteArray format;
            const QList<QByteArray> formats = QImageReader::supportedImageFormats();
            for (const QByteArray& f : formats) {
                if (contentType.contains(QString::fromLatin1(f))) {
                    format = f;
                    break;
                }
            }
            if (format.isEmpty()) {
                logStream() << "NetworkImageGetter: Failed to load image " << m_url.toString()
                            << " Unsupported content type: " << contentType;
                logEndLine();
            } else {
                QByteArray data = reply->readAll();
                QBuffer buffer(&data);
                buffer.open(QIODevice::ReadOnly);
                QString why;
                m_image = readImageBounded(&buffer, format, &why);
                if (!m_image.isNull()) {
                    emit imageReceived(NamedImage(m_image, m_url));
                } else {
                    logStream() << "NetworkImageGetter: Failed to load image " << m_url.toString()
                                << ", format: " << QString::fromLatin1(format) << " (" << why << ")";
                    logEndLine();
                }
            }
        }
    }
    emit finished();
}
