#pragma once
// One HTTP GET, read by the program itself from a TCP socket, so that every
// byte it holds is bounded whatever the server sends: the socket buffers at
// most readBufferBytes, the status line, the header lines, their number and
// the chunk-size lines are bounded, and the body is never allowed past
// maxBodyBytes (a reply that announces or brings more is refused as soon as
// that is known). Nothing is compressed (no Accept-Encoding is sent, and a
// reply in an encoding is refused). Redirections are followed at most
// maxRedirects times, only to http and https, never from https to http. The
// transfer is given up when no byte arrives for stallMs, and when it still
// runs totalMs after it started, however slowly data keeps coming.
// Runs in the thread it lives in (the GUI thread): all reading is driven by
// the socket's signals and never waits.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

class QTcpSocket;

class BoundedHttpGet : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBodyBytes = qint64(64) * 1024 * 1024;
        int stallMs = 30000;
        int totalMs = 120000;
        int maxRedirects = 5;
        qint64 readBufferBytes = 256 * 1024;
    };
    enum class Outcome {
        Running,
        Done,      // a 2xx reply, its body whole
        Failed,    // a network error, a refused reply or another status
        TooLarge,  // the body announced or brought more than maxBodyBytes
        Stalled,   // no byte for stallMs
        Expired,   // not done within totalMs
        Aborted,   // abort() was called
    };

    // What the reply's head may take.
    static constexpr int kMaxLineBytes = 16 * 1024;
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeaderFields = 100;
    static constexpr int kMaxChunkLineBytes = 1024;

    BoundedHttpGet(const QUrl& url, const Limits& limits, QObject* parent = nullptr);
    ~BoundedHttpGet() override;

    void start();
    // Gives up the transfer; finished() follows at once.
    void abort();

    Outcome outcome() const { return m_outcome; }
    int statusCode() const { return m_status; }
    // The Content-Type of the final reply, as it came.
    QByteArray contentType() const { return m_contentType; }
    // The body of a finished transfer, handed over.
    QByteArray takeBody();
    // Why a transfer failed, for the log.
    QString errorText() const { return m_error; }

signals:
    void finished();

private:
    enum class State { Idle, StatusLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Over };
    enum class BodyKind { Length, Chunked, UntilClose };

    void connectTo(const QUrl& url);
    void sendRequest();
    void pump();
    // The next line of the head or a chunk-size line, once complete; false
    // while it is incomplete (or the transfer ended over it).
    bool readLine(int maxBytes, QByteArray& line);
    bool statusLine(const QByteArray& line);
    bool headerLine(const QByteArray& line);
    bool headEnded();
    bool chunkSizeLine(const QByteArray& line);
    void readBody();
    void endOfStream();
    void finish(Outcome outcome, const QString& why = QString());
    void dropSocket();

    QUrl m_url;
    Limits m_limits;
    QPointer<QTcpSocket> m_socket;
    QTimer m_stall;
    QTimer m_total;
    Outcome m_outcome = Outcome::Running;
    QString m_error;
    int m_redirects = 0;

    // The reply being read.
    State m_state = State::Idle;
    QByteArray m_line;  // the line read so far
    int m_headBytes = 0;
    int m_fields = 0;
    int m_interim = 0;  // 1xx replies skipped
    int m_status = 0;
    QByteArray m_contentType;
    QByteArray m_location;
    qint64 m_contentLength = -1;
    bool m_chunked = false;
    bool m_encoded = false;
    BodyKind m_bodyKind = BodyKind::UntilClose;
    qint64 m_left = 0;  // of the body (Length) or of the chunk (ChunkData)
    QByteArray m_body;
};
