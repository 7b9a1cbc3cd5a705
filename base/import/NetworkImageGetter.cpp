#include "import/NetworkImageGetter.h"

#include "import/BackgroundDecode.h"
#include "import/BoundedImageReading.h"
#include "log/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace {
NetworkImageGetter::Limits& currentLimits()
{
    static NetworkImageGetter::Limits limits;
    return limits;
}

// The turns of the whole program (the getters live in the GUI thread): how
// many fetches run, and those waiting, first come first served.
int running = 0;
QList<QPointer<NetworkImageGetter>>& waiting()
{
    static QList<QPointer<NetworkImageGetter>> queue;
    return queue;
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
    leaveTurn();
}

void NetworkImageGetter::start()
{
    if (m_running || m_waiting || m_aborted) return;
    if (running >= std::max(1, currentLimits().maxRunning)) {
        m_waiting = true;
        waiting().append(this);
        return;
    }
    send();
}

void NetworkImageGetter::send()
{
    m_running = true;
    ++running;
    const Limits limits = currentLimits();
    QNetworkRequest request(m_url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setTransferTimeout(limits.timeoutMs);
    m_reply = m_manager.get(request);
    // Set before the request leaves: the network stops reading from the
    // server while this much is waiting to be taken, so that what a fast
    // server sends is never held beyond the cap.
    m_reply->setReadBufferSize(kReadBufferBytes);
    m_deadline.start(m_reply, limits.totalTimeoutMs);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, [this] {
        if (!m_reply) return;
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid()) refuseIfTooLarge(length.toLongLong());
    });
    connect(m_reply, &QNetworkReply::readyRead, this, &NetworkImageGetter::takeData);
}

void NetworkImageGetter::leaveTurn()
{
    if (m_waiting) {
        m_waiting = false;
        waiting().removeAll(QPointer<NetworkImageGetter>(this));
    }
    if (!m_running) return;
    m_running = false;
    --running;
    while (running < std::max(1, currentLimits().maxRunning) && !waiting().isEmpty()) {
        const QPointer<NetworkImageGetter> next = waiting().takeFirst();
        if (!next) continue;
        next->m_waiting = false;
        next->send();
    }
}

void NetworkImageGetter::abort()
{
    m_aborted = true;
    if (m_waiting) {
        leaveTurn();
        emit finished();
        return;
    }
    if (m_reply && m_reply->isRunning()) m_reply->abort();
}

void NetworkImageGetter::takeData()
{
    if (!m_reply || m_tooLarge) return;
    const qint64 maxBytes = currentLimits().maxBytes;
    if (m_data.capacity() == 0) {
        // Room for the whole body at once, so that the buffer never moves: a
        // growing buffer would be copied and held twice on the way to the cap.
        // Pages not yet written take no memory.
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 expected = length.isValid() ? length.toLongLong() : maxBytes;
        m_data.reserve(qsizetype(std::clamp<qint64>(expected, 0, maxBytes) + 1));
    }
    // One byte past the cap is enough to know the reply is too large.
    const qint64 wanted = std::min(m_reply->bytesAvailable(), maxBytes + 1 - m_data.size());
    if (wanted <= 0) return;
    const qsizetype at = m_data.size();
    m_data.resize(at + qsizetype(wanted));
    const qint64 got = m_reply->read(m_data.data() + at, wanted);
    m_data.resize(at + qsizetype(std::max<qint64>(got, 0)));
    refuseIfTooLarge(m_data.size());
}

void NetworkImageGetter::refuseIfTooLarge(qint64 bytes)
{
    if (m_tooLarge || bytes <= currentLimits().maxBytes || !m_reply) return;
    m_tooLarge = true;
    m_data = QByteArray();
    m_reply->abort();
}

void NetworkImageGetter::replyFinished(QNetworkReply* reply)
{
    reply->deleteLater();
    if (reply == m_reply) {
        takeData();
        m_reply = nullptr;
    }
    m_deadline.stop();
    leaveTurn();
    const QByteArray data = std::exchange(m_data, QByteArray());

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
                decodeBody(data, format);
                return;
            }
        }
    }
    emit finished();
}

void NetworkImageGetter::decodeBody(const QByteArray& data, const QByteArray& format)
{
    // Decoded on a thread of its own: the window goes on meanwhile. The
    // decode is a child of the getter, so a getter that goes first stops it
    // and waits for its short end; abort() stops it too.
    class PendingDecode : public QObject {
    public:
        PendingDecode(QObject* parent, BackgroundDecode::Decode decode) : QObject(parent), decode(std::move(decode)) {}
        BackgroundDecode decode;
        QTimer poll;
    };
    auto* pending = new PendingDecode(this, [data, format](const DecodeControl& control, QString& why) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        return readImageBounded(&buffer, format, &why, 0, control);
    });
    pending->poll.setInterval(20);
    connect(&pending->poll, &QTimer::timeout, this, [this, pending, format] {
        if (m_aborted) pending->decode.stop();
        if (!pending->decode.isDone()) return;
        pending->poll.stop();
        m_image = pending->decode.takeImage();
        const QString why = pending->decode.why();
        pending->deleteLater();
        if (!m_image.isNull() && !m_aborted) {
            emit imageReceived(NamedImage(m_image, m_url));
        } else if (!m_aborted) {
            logStream() << "NetworkImageGetter: Failed to load image " << m_url.toString()
                        << ", format: " << QString::fromLatin1(format) << " (" << why << ")";
            logEndLine();
        }
        emit finished();
    });
    pending->poll.start();
}
