#include "import/NetworkImageGetter.h"

#include "import/BoundedImageReading.h"
#include "jobs/BackgroundJob.h"
#include "log/Log.h"
#include "web/ShownAddress.h"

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
// many fetches hold one, and those waiting, first come first served. A fetch
// holds its turn from its request until its picture is decoded, so that no
// more bodies are held at once than fetches run: a body waiting for its
// decode counts too.
int running = 0;
// The transfers under way (tests see when no fetch is left transferring).
int transferring = 0;
QList<QPointer<NetworkImageGetter>>& waiting()
{
    static QList<QPointer<NetworkImageGetter>> queue;
    return queue;
}
// The decodes of fetched pictures are bounded together: a drop of many
// large addresses would otherwise decode them all at once. A decode waits on
// its own thread until what those in flight and itself may hold, as their
// headers and streams claim it (claimedDecodingBytes: their pixels and their
// decoders' own buffers), is no more than one decode may hold
// (kMaxDecodingBytes); one alone always runs.
struct FetchedDecodes {
    std::mutex mutex;
    std::condition_variable freed;
    qint64 inFlight = 0;  // bytes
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
    FetchedDecodeTurn(qint64 bytes, const JobControl& control) : m_bytes(bytes)
    {
        FetchedDecodes& decodes = fetchedDecodes();
        std::unique_lock<std::mutex> lock(decodes.mutex);
        while (decodes.running > 0 && decodes.inFlight + bytes > kMaxDecodingBytes) {
            if (control.stopped()) return;
            decodes.freed.wait_for(lock, std::chrono::milliseconds(20));
        }
        decodes.inFlight += bytes;
        ++decodes.running;
        m_taken = true;
    }
    ~FetchedDecodeTurn()
    {
        if (!m_taken) return;
        FetchedDecodes& decodes = fetchedDecodes();
        const std::lock_guard<std::mutex> lock(decodes.mutex);
        decodes.inFlight -= m_bytes;
        --decodes.running;
        decodes.freed.notify_all();
    }
    FetchedDecodeTurn(const FetchedDecodeTurn&) = delete;
    FetchedDecodeTurn& operator=(const FetchedDecodeTurn&) = delete;
    bool taken() const { return m_taken; }

private:
    qint64 m_bytes;
    bool m_taken = false;
};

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
        --transferring;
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

int NetworkImageGetter::transfersRunning()
{
    return transferring;
}

void NetworkImageGetter::send()
{
    m_running = true;
    ++running;
    ++transferring;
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
    --transferring;
    transfer->deleteLater();
    const WebGet::Outcome outcome = transfer->outcome();
    const QByteArray data = transfer->takeBody();

    auto failed = [this](const QString& why) {
        logStream() << "NetworkImageGetter: Failed to load image " << shownAddress(m_url) << " " << why;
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
            logStream() << "NetworkImageGetter: Failed to load image " << shownAddress(m_url)
                        << " Unsupported content type: " << contentType;
            logEndLine();
            break;
        }
        decodeBody(data, format);
        return;
    }
    }
    leaveTurn();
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
        PendingDecode(QObject* parent, BackgroundJob::Work decode) : QObject(parent), decode(std::move(decode)) {}
        BackgroundJob decode;
        QTimer poll;
    };
    auto* pending = new PendingDecode(this, [data, format](const JobControl& control, QString& why) {
        QBuffer buffer;
        buffer.setData(data);
        buffer.open(QIODevice::ReadOnly);
        const FetchedDecodeTurn turn(claimedDecodingBytes(&buffer, format, control), control);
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
        // The body is let go of with the decode: the next fetch may take its turn.
        leaveTurn();
        if (!m_image.isNull() && !m_aborted) {
            emit imageReceived(NamedImage(m_image, m_url));
        } else if (!m_aborted) {
            logStream() << "NetworkImageGetter: Failed to load image " << shownAddress(m_url)
                        << ", format: " << QString::fromLatin1(format) << " (" << why << ")";
            logEndLine();
        }
        emit finished();
    });
    pending->poll.start();
}
