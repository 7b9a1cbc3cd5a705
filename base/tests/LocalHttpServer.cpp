/*
 * Serves canned replies over http or https, one request per connection. listen() hands each
 * accepted socket to serve(), which gathers the request's head, records it and looks up the route;
 * answer() then writes the reply, unless the route is silent or held. Held sockets wait in m_held
 * until release() answers them. The replies without end go through sendWithoutEnd(), which the ftp
 * server uses for its endless files too.
 */
#include "LocalHttpServer.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTimer>

// Tops up the queue until it holds at least four pieces, then waits for bytesWritten to do so
// again: with pieces of 64 KiB, filling stops at 256 KiB. The lambda keeps its own copy of the
// piece, so the caller's may be a temporary. An empty piece sends nothing, as 0 < 0 ends the loop
// at once.
void sendWithoutEnd(QTcpSocket* socket, const QByteArray& piece)
{
    auto more = [socket, piece] {
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 4 * piece.size())
            socket->write(piece);
    };
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
    more();
}

LocalHttpServer::LocalHttpServer() : m_server(std::make_unique<QTcpServer>())
{
    listen();
}

LocalHttpServer::LocalHttpServer(const QByteArray& certificatePem, const QByteArray& keyPem) : m_secure(true)
{
    auto server = std::make_unique<QSslServer>();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(certificatePem, QSsl::Pem));
    // The key is read as an elliptic curve key, so the PEM passed in must hold one of that kind.
    configuration.setPrivateKey(QSslKey(keyPem, QSsl::Ec, QSsl::Pem));
    // Clients are not asked for a certificate of their own.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    server->setSslConfiguration(configuration);
    m_server = std::move(server);
    listen();
}

void LocalHttpServer::listen()
{
    m_server->listen(QHostAddress::LocalHost, 0);
    // A TLS connection is pending once its handshake is done: the server
    // says so with a signal of its own.
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            // Counts connections over the server's whole life, not those open now: the 65th is
            // aborted even if the first 64 have closed.
            if (++m_connections > kMaxConnections) {
                socket->abort();
                socket->deleteLater();
                continue;
            }
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { serve(socket); });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            // A request that came right after the TLS handshake is read already.
            if (socket->bytesAvailable() > 0) serve(socket);
        }
    });
}

LocalHttpServer::~LocalHttpServer()
{
    m_server->close();
}

QUrl LocalHttpServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                    .arg(m_secure ? "https" : "http")
                    .arg(m_server->serverPort())
                    .arg(pathAndQuery));
}

// Runs whenever bytes arrive, so a head may take several calls; what has come so far is kept in a
// property of the socket. Only the head is waited for, and a request body is not looked at.
void LocalHttpServer::serve(QTcpSocket* socket)
{
    QByteArray request = socket->property("request").toByteArray() + socket->readAll();
    // Later bytes on an answered connection have been read by now and are dropped.
    if (socket->property("answered").toBool()) return;
    const qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0) {
        // A head still unfinished after more than 64 KiB ends the connection, which bounds what is
        // kept.
        if (request.size() > 64 * 1024)
            socket->abort();
        else
            socket->setProperty("request", request);
        return;
    }
    socket->setProperty("answered", true);
    const QByteArray requestLine = request.left(request.indexOf("\r\n"));
    m_requestLines.append(requestLine);
    const QList<QByteArray> words = requestLine.split(' ');
    // value() gives an empty target when the line has no second word, where indexing would be out
    // of range.
    QByteArray target = words.value(1);
    if (target.startsWith("http://"))
        target = QUrl::fromEncoded(target).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    m_requests.append(target);
    // Routes are looked up without the query, while m_requests keeps it: "/a?b=1" is recorded
    // whole and looked up as "/a".
    const QByteArray path = target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));

    Reply reply;
    if (m_routes.contains(path)) {
        reply = m_routes.value(path);
    } else {
        reply.status = 404;
        reply.reason = "Not Found";
        reply.contentType = "text/html";
        reply.body = "<html><body>not here</body></html>";
    }
    if (reply.silent) return;
    if (reply.held) {
        // The client may leave before the release; the QPointer then turns null and release()
        // passes it over.
        m_held.append({path, QPointer<QTcpSocket>(socket)});
        return;
    }
    answer(socket, reply);
}

void LocalHttpServer::release(const QByteArray& path, const Reply& reply)
{
    route(path, reply);
    // The list is emptied first and the entries of other paths are put back in their order, so
    // nothing is appended to the list being walked.
    const auto held = std::exchange(m_held, {});
    for (const auto& [heldPath, socket] : held) {
        if (heldPath != path)
            m_held.append({heldPath, socket});
        else if (socket)
            answer(socket, reply);
    }
}

void LocalHttpServer::answer(QTcpSocket* socket, const Reply& reply)
{
    if (!reply.raw.isEmpty()) {
        socket->write(reply.raw);
        socket->disconnectFromHost();
        return;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    if (!reply.contentType.isEmpty()) head += "Content-Type: " + reply.contentType + "\r\n";
    // The first match decides how the body's length is told: chunked, a claimed length, the true
    // length, or none, where closing the connection marks the end.
    if (reply.endless || reply.claimedChunk > 0)
        head += "Transfer-Encoding: chunked\r\n";
    else if (reply.claimedLength > 0)
        head += "Content-Length: " + QByteArray::number(reply.claimedLength) + "\r\n";
    else if (!reply.noLength)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    if (!reply.location.isEmpty()) head += "Location: " + reply.location + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);
    if (reply.endless || reply.claimedChunk > 0 || reply.claimedLength > 0) {
        // The size is in hexadecimal: a body of 26 bytes becomes "1a", a line break, the body and
        // a line break. For an endless reply the body must not be empty, since a chunk of size 0
        // ends a chunked reply.
        QByteArray chunk = QByteArray::number(reply.body.size(), 16) + "\r\n" + reply.body + "\r\n";
        if (reply.claimedChunk > 0) socket->write(QByteArray::number(reply.claimedChunk, 16) + "\r\n");
        // A claimed size is announced once and plain zeros follow; nothing counts them, so they
        // run on past the claim.
        if (reply.claimedChunk > 0 || reply.claimedLength > 0) chunk = QByteArray(64 * 1024, '\0');
        sendWithoutEnd(socket, chunk);
        return;
    }
    if (reply.trickleMs > 0) {
        // A child of the socket, so the timer stops with it if the client leaves early.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket,
                         [socket, timer, body = reply.body, sent = qsizetype(0)]() mutable {
                             // "abc" at 10 ms goes out at about 10, 20 and 30 ms, and the
                             // connection closes in the same tick as the last byte. An empty body
                             // closes at the first tick.
                             if (sent < body.size()) socket->write(body.mid(sent++, 1));
                             if (sent < body.size()) return;
                             timer->stop();
                             socket->disconnectFromHost();
                         });
        timer->start(reply.trickleMs);
        return;
    }
    socket->write(reply.body);
    socket->disconnectFromHost();
}
