/*
 * Fetches one address over HTTP/1.1 as a state machine driven by socket signals and two timers.
 * start() leads to connectTo(), sendRequest() writes the request once the connection stands, and
 * pump() then hands arriving bytes to the reader that m_state calls for: status line, headers,
 * then a body ended by its length, by its last chunk or by the close. A chunked body goes round
 * ChunkSize, ChunkData and ChunkEnd until a chunk of size 0 leads to Trailers. The line handlers
 * return false when pump() must stop, either because the transfer is over or because a redirection
 * has replaced the socket. Every ending goes through finish(), where the first outcome stands.
 */
#include "web/BoundedHttpGet.h"

#include <QTcpSocket>
#include <QtNetwork/qtnetworkglobal.h>
#if QT_CONFIG(ssl)
#include <QSslSocket>
#endif

#include <algorithm>
#include <utility>

namespace {

// Other 3xx codes are not followed; they fail later as a status outside 200 to 299.
bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A token character of a header's name.
bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           QByteArray("!#$%&'*+-.^_`|~").contains(c);
}

// A whole decimal number of at most 18 digits; -1 otherwise.
qint64 decimal(const QByteArray& text)
{
    // Eighteen digits stay below the largest qint64, about 9.2e18, so the loop needs no overflow
    // check.
    if (text.isEmpty() || text.size() > 18) return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

int defaultPort(const QUrl& url)
{
    return url.scheme() == QLatin1String("https") ? 443 : 80;
}

}  // namespace

BoundedHttpGet::BoundedHttpGet(const QUrl& url, const Limits& limits, QObject* parent)
    : QObject(parent), m_url(url), m_limits(limits)
{
    m_stall.setSingleShot(true);
    m_total.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this,
            [this] { finish(Outcome::Stalled, QStringLiteral("no data for %1 ms").arg(m_limits.stallMs)); });
    connect(&m_total, &QTimer::timeout, this,
            [this] { finish(Outcome::Expired, QStringLiteral("not done within %1 ms").arg(m_limits.totalMs)); });
}

BoundedHttpGet::~BoundedHttpGet()
{
    // Cuts the connections to this object before its members go, so that closing the socket cannot
    // call back into it.
    dropSocket();
}

void BoundedHttpGet::start()
{
    // Works once per object: after the end m_state is Over and m_outcome is set, and a second call
    // does nothing.
    if (m_state != State::Idle || m_outcome != Outcome::Running) return;
    // Started here and not in connectTo(), so that all redirections together share one total time.
    m_total.start(std::max(0, m_limits.totalMs));
    connectTo(m_url);
}

void BoundedHttpGet::abort()
{
    // Also works before start(), which then does nothing; after the end it changes nothing.
    finish(Outcome::Aborted, QStringLiteral("aborted"));
}

QByteArray BoundedHttpGet::takeBody()
{
    return std::exchange(m_body, QByteArray());
}

// Serves the first address and each redirection. Everything that belongs to a single reply is
// reset, while m_redirects and the total timer carry on.
void BoundedHttpGet::connectTo(const QUrl& url)
{
    dropSocket();
    m_url = url;
    m_state = State::StatusLine;
    m_line.clear();
    m_headBytes = 0;
    m_fields = 0;
    m_interim = 0;
    m_status = 0;
    m_contentType.clear();
    m_location.clear();
    m_contentLength = -1;
    m_chunked = false;
    m_encoded = false;
    m_body = QByteArray();

    const bool secure = url.scheme() == QLatin1String("https");
    if (url.host().isEmpty() || (!secure && url.scheme() != QLatin1String("http"))) {
        // This can happen inside start(), so finished() may be emitted before start() returns.
        // Connect to the signal first.
        finish(Outcome::Failed, QStringLiteral("not an http address"));
        return;
    }
    QTcpSocket* socket = nullptr;
    if (secure) {
#if QT_CONFIG(ssl)
        if (QSslSocket::supportsSsl()) socket = new QSslSocket(this);
#endif
        if (!socket) {
            finish(Outcome::Failed, QStringLiteral("no TLS on this system"));
            return;
        }
    } else {
        socket = new QTcpSocket(this);
    }
    m_socket = socket;
    // The socket stops taking data from the system while this much waits to be read.
    socket->setReadBufferSize(std::max<qint64>(4096, m_limits.readBufferBytes));
    connect(socket, &QIODevice::readyRead, this, &BoundedHttpGet::pump);
    connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // A close by the server is not an error in itself: it is the regular end of a body that
        // came without a length. endOfStream() decides.
        if (error == QAbstractSocket::RemoteHostClosedError)
            endOfStream();
        else if (m_socket)
            finish(Outcome::Failed, m_socket->errorString());
    });
    connect(socket, &QAbstractSocket::disconnected, this, &BoundedHttpGet::endOfStream);
    // Already runs while connecting, so the host lookup, the connection and the TLS handshake are
    // under the stall limit too.
    m_stall.start(std::max(0, m_limits.stallMs));
    const quint16 port = quint16(url.port(defaultPort(url)));
#if QT_CONFIG(ssl)
    if (auto* ssl = qobject_cast<QSslSocket*>(socket)) {
        // With TLS the request waits for the finished handshake; the plain connected signal comes
        // before it, when nothing is encrypted yet.
        connect(ssl, &QSslSocket::encrypted, this, &BoundedHttpGet::sendRequest);
        ssl->connectToHostEncrypted(url.host(), port);
        return;
    }
#endif
    connect(socket, &QAbstractSocket::connected, this, &BoundedHttpGet::sendRequest);
    socket->connectToHost(url.host(), port);
}

void BoundedHttpGet::sendRequest()
{
    if (!m_socket) return;
    QByteArray target = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    // The request target must start with a slash: an address with only a query, "?x=1", is asked
    // for as "/?x=1".
    if (target.isEmpty() || target.startsWith('?')) target.prepend('/');
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host means an IPv6 address, which QUrl gives without its brackets but the
    // Host header needs with them.
    if (host.contains(':')) host = '[' + host + ']';
    if (m_url.port() >= 0 && m_url.port() != defaultPort(m_url)) host += ':' + QByteArray::number(m_url.port());
    m_socket->write("GET " + target + " HTTP/1.1\r\nHost: " + host +
                    "\r\nUser-Agent: Mozilla/5.0\r\nAccept: */*\r\nConnection: close\r\n\r\n");
    m_stall.start(std::max(0, m_limits.stallMs));
}

// Gathers a line over as many calls as it takes: m_line keeps the part that has come, and the next
// readyRead goes on from there. The line is handed out without its ending, either CR LF or a bare
// LF.
bool BoundedHttpGet::readLine(int maxBytes, QByteArray& line)
{
    char piece[4096];
    while (m_outcome == Outcome::Running && m_socket && !m_line.endsWith('\n')) {
        // QIODevice::readLine() uses the last byte of its room for a terminating zero, hence the +
        // 1. With maxBytes 2 and nothing read yet, room is 3 and two bytes can come, just enough
        // for CR LF. If those two hold no line feed, room is 1 on the next pass and the line is
        // too long.
        const qint64 room = std::min<qint64>(sizeof piece, qint64(maxBytes) - m_line.size() + 1);
        if (room <= 1) {
            finish(Outcome::Failed, QStringLiteral("a line of the reply is too long"));
            return false;
        }
        const qint64 got = m_socket->readLine(piece, room);
        if (got <= 0) return false;
        m_line.append(piece, qsizetype(got));
        // The head and the trailers are bounded as a whole; chunk lines each.
        const bool head = m_state == State::StatusLine || m_state == State::Headers || m_state == State::Trailers;
        // Counted piece by piece, so that the limit also stops a line that never ends.
        if (head) m_headBytes += int(got);
        if (head && m_headBytes > kMaxHeadBytes) {
            finish(Outcome::Failed, QStringLiteral("the reply's head is too large"));
            return false;
        }
    }
    if (!m_line.endsWith('\n')) return false;
    line = std::exchange(m_line, QByteArray());
    line.chop(line.endsWith("\r\n") ? 2 : 1);
    return true;
}

void BoundedHttpGet::pump()
{
    if (!m_socket || m_outcome != Outcome::Running) return;
    // Each arrival of data gives the sender the full stall time again.
    if (m_socket->bytesAvailable() > 0) m_stall.start(std::max(0, m_limits.stallMs));
    // Tested anew after each step, since a step may end the transfer and drop the socket.
    while (m_outcome == Outcome::Running && m_socket && m_socket->bytesAvailable() > 0) {
        QByteArray line;
        switch (m_state) {
        case State::StatusLine:
            if (!readLine(kMaxLineBytes, line) || !statusLine(line)) return;
            break;
        case State::Headers:
        case State::Trailers:
            if (!readLine(kMaxLineBytes, line) || !headerLine(line)) return;
            break;
        case State::ChunkSize:
            if (!readLine(kMaxChunkLineBytes, line) || !chunkSizeLine(line)) return;
            break;
        case State::ChunkEnd:
            // Only the line ending may follow a chunk's data, so two bytes are enough.
            if (!readLine(2, line)) return;
            if (!line.isEmpty()) return finish(Outcome::Failed, QStringLiteral("a chunk does not end its line"));
            m_state = State::ChunkSize;
            break;
        case State::Body:
        case State::ChunkData: readBody(); break;
        case State::Idle:
        case State::Over: return;
        }
    }
}

bool BoundedHttpGet::statusLine(const QByteArray& line)
{
    // HTTP/1.x NNN reason
    const bool good = line.size() >= 12 && line.startsWith("HTTP/1.") && (line[7] == '0' || line[7] == '1') &&
                      line[8] == ' ' && decimal(line.mid(9, 3)) >= 100 && (line.size() == 12 || line[12] == ' ');
    if (!good) {
        finish(Outcome::Failed, QStringLiteral("not an HTTP reply"));
        return false;
    }
    // The digits sit at 9 to 11: "HTTP/1.1 200 OK" gives 200. The check above has already refused
    // anything that is not a number from 100 up.
    m_status = int(decimal(line.mid(9, 3)));
    m_state = State::Headers;
    return true;
}

bool BoundedHttpGet::headerLine(const QByteArray& line)
{
    if (line.isEmpty()) {
        // A chunked reply is whole only at this empty line, not at its last chunk.
        if (m_state == State::Trailers) {
            finish(Outcome::Done);
            return false;
        }
        return headEnded();
    }
    if (++m_fields > kMaxHeaderFields) {
        finish(Outcome::Failed, QStringLiteral("too many header fields"));
        return false;
    }
    const qsizetype colon = line.indexOf(':');
    // Without a colon the index is -1 and the name becomes empty; the test below refuses both that
    // and a line starting with a colon.
    const QByteArray name = line.left(std::max<qsizetype>(colon, 0)).toLower();
    if (colon <= 0 || !std::all_of(name.begin(), name.end(), isTokenChar)) {
        finish(Outcome::Failed, QStringLiteral("a malformed header field"));
        return false;
    }
    // Trailer fields count towards the limit and must be well formed, but their values are not
    // used.
    if (m_state == State::Trailers) return true;
    const QByteArray value = line.mid(colon + 1).trimmed();
    if (name == "content-length") {
        const qint64 length = decimal(value);
        // A repeated Content-Length is accepted when it gives the same number; two different ones
        // would leave the body's end in doubt.
        if (length < 0 || (m_contentLength >= 0 && length != m_contentLength)) {
            finish(Outcome::Failed, QStringLiteral("a malformed Content-Length"));
            return false;
        }
        m_contentLength = length;
    } else if (name == "transfer-encoding") {
        // Only a single plain "chunked" is understood; a list such as "gzip, chunked" is refused.
        if (value.toLower() != "chunked" || m_chunked) {
            finish(Outcome::Failed, QStringLiteral("an unsupported Transfer-Encoding"));
            return false;
        }
        m_chunked = true;
    } else if (name == "content-encoding") {
        // Once set it stays set, so a later "identity" field cannot hide an earlier encoding.
        m_encoded = m_encoded || value.toLower() != "identity";
    } else if (name == "content-type") {
        if (m_contentType.isEmpty()) m_contentType = value;
    } else if (name == "location") {
        m_location = value;
    }
    return true;
}

// Decides what follows the empty line after the headers: another head, a new connection, a body or
// the end. True means that pump() may go on with the same socket.
bool BoundedHttpGet::headEnded()
{
    // Up to four interim replies are skipped. 101 is refused, as no change of protocol was asked
    // for.
    if (m_status < 200) {
        // An interim reply (100 Continue and the like): the real one follows.
        if (m_status == 101 || ++m_interim > 4) {
            finish(Outcome::Failed, QStringLiteral("an unexpected interim reply"));
            return false;
        }
        m_state = State::StatusLine;
        // The field count starts again, but m_headBytes does not: all the heads on one connection
        // share the byte limit.
        m_fields = 0;
        m_contentType.clear();
        m_location.clear();
        m_contentLength = -1;
        m_chunked = false;
        m_encoded = false;
        return true;
    }
    // A redirect status without a Location is not followed and fails below by its status.
    if (isRedirect(m_status) && !m_location.isEmpty()) {
        if (m_redirects >= m_limits.maxRedirects) {
            finish(Outcome::Failed, QStringLiteral("too many redirections"));
            return false;
        }
        // A relative Location is resolved against the address that sent it, which after a
        // redirection is no longer the first one.
        const QUrl next = m_url.resolved(QUrl::fromEncoded(m_location, QUrl::StrictMode));
        const bool http = next.scheme() == QLatin1String("http");
        const bool https = next.scheme() == QLatin1String("https");
        // Never to another kind of address, never from https to http.
        if (!next.isValid() || (!http && !https) || (http && m_url.scheme() == QLatin1String("https"))) {
            finish(Outcome::Failed, QStringLiteral("a redirection to %1 refused").arg(next.scheme()));
            return false;
        }
        ++m_redirects;
        connectTo(next.adjusted(QUrl::RemoveFragment));
        // False although nothing failed: the old socket is gone with whatever body it had, and the
        // new one will call pump() itself.
        return false;
    }
    if (m_status < 200 || m_status > 299) {
        finish(Outcome::Failed, QStringLiteral("HTTP status %1").arg(m_status));
        return false;
    }
    if (m_encoded) {
        // Nothing compressed was asked for, and nothing is unpacked.
        finish(Outcome::Failed, QStringLiteral("an encoded body"));
        return false;
    }
    // 204 has no body by definition, so waiting for one would only end in a close or a stall.
    if (m_status == 204) {
        finish(Outcome::Done);
        return false;
    }
    const qint64 cap = m_limits.maxBodyBytes;
    // Chunked framing comes before Content-Length when a reply has both.
    if (m_chunked) {
        m_bodyKind = BodyKind::Chunked;
        m_state = State::ChunkSize;
    } else if (m_contentLength >= 0) {
        if (m_contentLength > cap) {
            finish(Outcome::TooLarge);
            return false;
        }
        m_bodyKind = BodyKind::Length;
        m_left = m_contentLength;
        m_state = State::Body;
        // No byte will follow to bring pump() back here, so an empty body must end the transfer at
        // once.
        if (m_left == 0) {
            finish(Outcome::Done);
            return false;
        }
    } else {
        m_bodyKind = BodyKind::UntilClose;
        m_state = State::Body;
    }
    // Room for the whole body at once, so that the buffer never moves (a
    // growing buffer would be copied and held twice on the way to the cap).
    // Pages not yet written take no memory.
    m_body.reserve(qsizetype(std::clamp<qint64>(m_contentLength >= 0 ? m_contentLength : cap, 0, cap)));
    return true;
}

// Turns "1A;x=y" into 1 * 16 + 10 = 26. An empty number or any character other than a hex digit is
// refused, even after the size has passed the cap.
bool BoundedHttpGet::chunkSizeLine(const QByteArray& line)
{
    // hex digits, then perhaps extensions after ';'
    QByteArray digits = line;
    if (const qsizetype semicolon = digits.indexOf(';'); semicolon >= 0) digits.truncate(semicolon);
    digits = digits.trimmed();
    qint64 size = 0;
    bool good = !digits.isEmpty();
    for (const char c : std::as_const(digits)) {
        const int d = (c >= '0' && c <= '9')   ? c - '0'
                      : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                      : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                               : -1;
        if (d < 0) {
            good = false;
            break;
        }
        // Past the cap is all that matters, and it is known early.
        if (size > m_limits.maxBodyBytes) continue;
        // size is at most the cap before this step, so with the default cap of 64 MiB the result
        // stays near 1 GiB, far from overflow.
        size = size * 16 + d;
    }
    if (!good) {
        finish(Outcome::Failed, QStringLiteral("a malformed chunk size"));
        return false;
    }
    if (size == 0) {
        m_state = State::Trailers;
        // The trailers get their own allowance of fields and bytes, apart from that of the head.
        m_fields = 0;
        m_headBytes = 0;
        return true;
    }
    // A chunk that would take the body past the cap: refused before a byte of it.
    if (size > m_limits.maxBodyBytes - m_body.size()) {
        finish(Outcome::TooLarge);
        return false;
    }
    m_left = size;
    m_state = State::ChunkData;
    return true;
}

// Takes what has arrived, but no more than the current length or chunk has left, so that the
// following line ending stays in the socket for readLine().
void BoundedHttpGet::readBody()
{
    qint64 want = m_socket->bytesAvailable();
    if (m_bodyKind != BodyKind::UntilClose) want = std::min(want, m_left);
    if (want <= 0) return;
    // Matters for a body that runs until the close: it announces no size, whereas the other two
    // kinds were measured against the cap beforehand.
    if (m_body.size() + want > m_limits.maxBodyBytes) {
        finish(Outcome::TooLarge);
        return;
    }
    const qsizetype at = m_body.size();
    m_body.resize(at + qsizetype(want));
    const qint64 got = m_socket->read(m_body.data() + at, want);
    // The buffer was grown for the bytes asked for; it is cut back to those that came, and to its
    // old size when the read fails.
    m_body.resize(at + qsizetype(std::max<qint64>(got, 0)));
    if (got <= 0) return;
    if (m_bodyKind == BodyKind::UntilClose) return;
    m_left -= got;
    if (m_left > 0) return;
    if (m_bodyKind == BodyKind::Length)
        finish(Outcome::Done);
    else
        m_state = State::ChunkEnd;
}

// Reached from the close error and from disconnected, which can both come for one close; the first
// test ignores the second once the transfer is over.
void BoundedHttpGet::endOfStream()
{
    if (m_outcome != Outcome::Running || !m_socket) return;
    // What arrived before the close is read first.
    pump();
    if (m_outcome != Outcome::Running) return;
    // Only here is the close a proper end. In any other state a length, a chunk or the head is
    // still unfinished.
    if (m_state == State::Body && m_bodyKind == BodyKind::UntilClose)
        finish(Outcome::Done);
    else
        finish(Outcome::Failed, QStringLiteral("the connection closed early"));
}

void BoundedHttpGet::finish(Outcome outcome, const QString& why)
{
    // The first outcome wins: a timer, an error or an abort that comes later changes nothing, and
    // finished() is emitted once.
    if (m_outcome != Outcome::Running) return;
    m_outcome = outcome;
    m_error = why;
    m_state = State::Over;
    m_stall.stop();
    m_total.stop();
    dropSocket();
    // A partial body is dropped, so takeBody() returns data only after Done.
    if (outcome != Outcome::Done) m_body = QByteArray();
    // Last, when outcome, error text and body are settled, so that a slot can take the body right
    // away.
    emit finished();
}

void BoundedHttpGet::dropSocket()
{
    if (!m_socket) return;
    QTcpSocket* socket = m_socket;
    // Cleared and disconnected before abort(), which may emit signals itself; they must not reach
    // endOfStream() and end a transfer that is only changing its connection.
    m_socket = nullptr;
    socket->disconnect(this);
    socket->abort();
    // Later: its signal may be the one being delivered.
    socket->deleteLater();
}
