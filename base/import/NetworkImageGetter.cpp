#include "import/NetworkImageGetter.h"

#include "import/BackgroundDecode.h"
#include "import/BoundedImageReading.h"
#include "log/Log.h"

#include <QBuffer>
#include <QImageReader>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
// The decodes of fetched pictures are bounded together: a drop of many
// large addresses would otherwise decode them all at once. A decode waits on
// its own thread until the pixels of those in flight and its own, as their
// headers claim them, are no more than one largest picture's
// (kMaxPicturePixels); one alone always runs.
struct FetchedDecodes {
    std::mutex mutex;
    std::condition_variable freed;
    qint64 inFlight = 0;
    int running = 0;
};

FetchedDecodes& fetchedDecodes()
{
    static auto* decodes = new FetchedDecodes;  // for the process: decodes may outlive everything
    return *decodes;
}

// A decode's turn: waits for it (given up when control says stop) and gives
// it back as it goes.
class FetchedDecodeTurn {
public:
    FetchedDecodeTurn(qint64 pixels, const DecodeControl& control) : m_pixels(pixels)
    {
        FetchedDecodes& decodes = fetchedDecodes();
        std::unique_lock<std::mutex> lock(decodes.mutex);
        while (decodes.running > 0 && decodes.inFlight + pixels > kMaxPicturePixels) {
            if (control.stopped()) return;
            decodes.freed.wait_for(lock, std::chrono::milliseconds(20));
        }
        decodes.inFlight += pixels;
        ++decodes.running;
        m_taken = true;
    }
    ~FetchedDecodeTurn()
    {
        if (!m_taken) return;
        FetchedDecodes& decodes = fetchedDecodes();
        const std::lock_guard<std::mutex> lock(decodes.mutex);
        decodes.inFlight -= m_pixels;
        --decodes.running;
        decodes.freed.notify_all();
    }
    FetchedDecodeTurn(const FetchedDecodeTurn&) = delete;
    FetchedDecodeTurn& operator=(const FetchedDecodeTurn&) = delete;
    bool taken() const { return m_taken; }

private:
    qint64 m_pixels;
    bool m_taken = false;
};

// The pixels a fetched picture claims; as many as a picture may have when it
// says none. The buffer is left at its start.
qint64 claimedPixels(QBuffer& buffer, const QByteArray& format, const DecodeControl& control)
{
    const QSize size = claimedImageSize(&buffer, format, control);
    return size.isValid() ? std::min(kMaxPicturePixels, qint64(size.width()) * size.height()) : kMaxPicturePixels;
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
    // decode is a child of the getter: a getter that goes first, or abort(),
    // gives it up, and it ends on its own thread with what it holds. It
    // waits there for its turn among the decodes of fetched pictures.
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
        const FetchedDecodeTurn turn(claimedPixels(buffer, format, control), control);
        if (!turn.taken()) return QImage();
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
