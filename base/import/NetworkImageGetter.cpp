#include "import/NetworkImageGetter.h"

#include "import/BackgroundDecode.h"
#include "import/BoundedImageReading.h"
#include "log/Log.h"

#include <QBuffer>
#include <QImageReader>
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

NetworkImageGetter::NetworkImageGetter(const QUrl& url) : m_url(url) {}

NetworkImageGetter::~NetworkImageGetter()
{
    if (m_transfer) {
        m_transfer->disconnect(this);
        delete m_transfer.data();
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
    m_transfer = new WebGet(m_url, currentLimits(), this);
    connect(m_transfer, &WebGet::finished, this, &NetworkImageGetter::transferFinished);
    m_transfer->start();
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
    if (m_transfer) m_transfer->abort();
}

void NetworkImageGetter::transferFinished()
{
    WebGet* transfer = m_transfer;
    if (!transfer || transfer->outcome() == WebGet::Outcome::Running) return;
    m_transfer = nullptr;
    transfer->deleteLater();
    leaveTurn();
    const WebGet::Outcome outcome = transfer->outcome();
    const QByteArray data = transfer->takeBody();

    auto failed = [this](const QString& why) {
        logStream() << "NetworkImageGetter: Failed to load image " << m_url.toString() << " " << why;
        logEndLine();
    };
    switch (outcome) {
    case WebGet::Outcome::Expired:
        failed(QStringLiteral("Not done within %1 ms, given up").arg(currentLimits().totalTimeoutMs));
        break;
    case WebGet::Outcome::TooLarge:
        failed(QStringLiteral("Reply larger than %1 bytes refused").arg(currentLimits().maxBytes));
        break;
    case WebGet::Outcome::Stalled:
        failed(QStringLiteral("Transfer timed out (no data for %1 ms)").arg(currentLimits().timeoutMs));
        break;
    case WebGet::Outcome::Untrusted:
        failed(QStringLiteral("The server's certificate is not trusted: ") + transfer->errorText());
        emit certificateRefused(m_url, transfer->errorText());
        break;
    case WebGet::Outcome::Status:
        failed(QStringLiteral("HTTP status %1 %2")
                   .arg(transfer->statusCode())
                   .arg(QString::fromLatin1(transfer->reasonPhrase()))
                   .trimmed());
        break;
    case WebGet::Outcome::Failed: failed(transfer->errorText()); break;
    case WebGet::Outcome::Aborted:
    case WebGet::Outcome::Running: break;
    case WebGet::Outcome::Done: {
        if (transfer->statusCode() == 0) {
            // An ftp file names no type: its bytes tell the format.
            decodeBody(data, QByteArray());
            return;
        }
        const QString contentType = QString::fromLatin1(transfer->contentType());
        if (!contentType.contains(QLatin1String("image"))) break;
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
            break;
        }
        decodeBody(data, format);
        return;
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
