#pragma once
// A small HTTP server for tests, on 127.0.0.1 only: answers GET requests from
// a table of routes, counts what it was asked, and can stay silent, stream more
// than it announces, trickle, redirect, or send a body without end (endless
// chunks, or one chunk or a length that claims more than it will ever end).
// Given a certificate and its key, it speaks https. It answers a request in
// the absolute form a proxy gets ("GET http://host/path") from its routes too,
// as a proxy that has the pages would.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QUrl>

#include <memory>
#include <utility>

class QTcpSocket;

// Writes the piece to the socket again and again, as fast as the other side
// takes it, for as long as the connection lasts. Only a little is queued at a
// time: the server's own memory stays small however fast the client reads.
void sendWithoutEnd(QTcpSocket* socket, const QByteArray& piece);

class LocalHttpServer {
public:
    struct Reply {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray contentType;
        QByteArray body;
        bool silent = false;       // accept the request and never answer
        bool held = false;         // accept the request and answer when released
        bool noLength = false;     // send no Content-Length, end by closing
        QByteArray location;       // a Location header (redirects)
        int trickleMs = 0;         // send the body one byte every trickleMs
        bool endless = false;      // chunked, the body repeated for ever
        qint64 claimedChunk = 0;   // chunked, one chunk of this size claimed, zeros sent for ever
        qint64 claimedLength = 0;  // a Content-Length of this size, zeros sent for ever
        QByteArray raw;            // sent as it stands (status line, head and all), then closed

        static Reply ok(const QByteArray& type, const QByteArray& body)
        {
            Reply r;
            r.contentType = type;
            r.body = body;
            return r;
        }
        static Reply withStatus(int code, const QByteArray& reason, const QByteArray& type, const QByteArray& body)
        {
            Reply r = ok(type, body);
            r.status = code;
            r.reason = reason;
            return r;
        }
        static Reply streamed(const QByteArray& type, const QByteArray& body)
        {
            Reply r = ok(type, body);
            r.noLength = true;
            return r;
        }
        static Reply never()
        {
            Reply r;
            r.silent = true;
            return r;
        }
        // Answered only once the test releases the path (release()).
        static Reply heldBack()
        {
            Reply r;
            r.held = true;
            return r;
        }
        // Announces the body, then sends it one byte at a time, a byte every
        // intervalMs: never idle for long, and slow to finish.
        static Reply trickle(const QByteArray& type, const QByteArray& body, int intervalMs)
        {
            Reply r = ok(type, body);
            r.trickleMs = intervalMs;
            return r;
        }
        // A chunked reply that never ends: the body is sent again and again,
        // as fast as the client takes it.
        static Reply endlessChunks(const QByteArray& type, const QByteArray& body)
        {
            Reply r = ok(type, body);
            r.endless = true;
            return r;
        }
        // A chunked reply whose one chunk claims this many bytes, followed by
        // zeros as fast as the client takes them, for ever.
        static Reply hugeChunk(const QByteArray& type, qint64 claimed)
        {
            Reply r = ok(type, {});
            r.claimedChunk = claimed;
            return r;
        }
        // A Content-Length of this many bytes, followed by zeros as fast as
        // the client takes them, for ever.
        static Reply hugeLength(const QByteArray& type, qint64 claimed)
        {
            Reply r = ok(type, {});
            r.claimedLength = claimed;
            return r;
        }
        // Whatever bytes a server may send, as they stand.
        static Reply rawBytes(const QByteArray& bytes)
        {
            Reply r;
            r.raw = bytes;
            return r;
        }
        static Reply redirect(const QByteArray& to)
        {
            Reply r = withStatus(302, "Found", "text/html", "");
            r.location = to;
            return r;
        }
    };

    LocalHttpServer();
    // An https server with this certificate and private key (PEM).
    LocalHttpServer(const QByteArray& certificatePem, const QByteArray& keyPem);
    ~LocalHttpServer();

    bool listening() const { return m_server->isListening(); }
    // Replies by path (without the query); unknown paths get 404.
    void route(const QByteArray& path, const Reply& reply) { m_routes.insert(path, reply); }
    QUrl url(const QString& pathAndQuery) const;
    // Answers the requests of the path held back so far, and any later
    // ones, with this reply.
    void release(const QByteArray& path, const Reply& reply);
    // The request targets received, in order (a proxy's absolute form as
    // its path).
    QList<QByteArray> requests() const { return m_requests; }
    // The request lines received, in order, as they came.
    QList<QByteArray> requestLines() const { return m_requestLines; }

    static constexpr int kMaxConnections = 64;

private:
    void listen();
    void serve(class QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Reply& reply);

    std::unique_ptr<QTcpServer> m_server;
    bool m_secure = false;
    QHash<QByteArray, Reply> m_routes;
    QList<QByteArray> m_requests;
    QList<QByteArray> m_requestLines;
    int m_connections = 0;
    // The requests held back, by path.
    QList<std::pair<QByteArray, QPointer<QTcpSocket>>> m_held;
};
