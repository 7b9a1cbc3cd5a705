#pragma once
// One download of an http, https or ftp address, through libcurl on a thread
// of its own: the GUI thread starts it and hears its end through finished(),
// and never waits for it.
//
// Every transfer of the program runs on one thread, in one curl multi handle.
// The bounds: the body is never allowed past maxBytes (a reply that declares
// more is refused before its body, one that brings more is cut off as it
// passes the cap; compressed replies are unpacked by curl, and the cap counts
// the unpacked bytes); the head of a reply is bounded in bytes and fields; a
// transfer is given up when no byte arrives for timeoutMs, and when it still
// runs totalTimeoutMs after it started, however slowly data keeps coming.
// Redirections are followed at most maxRedirects times, each one checked: only
// to http and https, never from https to http. Certificates are checked
// against the system's store, or the file named by CURL_CA_BUNDLE or
// SSL_CERT_FILE; proxies come from the environment (http_proxy, https_proxy,
// no_proxy), as curl reads them.
//
// A quit gives every transfer up at once and ends the thread (shutdown(),
// called when the application is about to quit and again as it goes).

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

class WebGet : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = qint64(64) * 1024 * 1024;
        int timeoutMs = 30000;  // without a byte
        int maxRedirects = 5;
        int totalTimeoutMs = 120000;
    };
    enum class Outcome {
        Running,
        Done,       // a 2xx reply (or an ftp file), its body whole
        Status,     // an HTTP reply with another final status: statusCode()
        Failed,     // a network error, a refused reply or redirection: errorText()
        Untrusted,  // the server's certificate was not trusted: errorText()
        TooLarge,   // the body declared or brought more than maxBytes
        Stalled,    // no byte for timeoutMs
        Expired,    // not done within totalTimeoutMs
        Aborted,    // abort() was called
    };
    // How a transfer ended.
    struct Result {
        Outcome outcome = Outcome::Running;
        int status = 0;  // the final HTTP status (0 for ftp, or when no reply came)
        QByteArray reason;
        QByteArray contentType;  // of the final reply, as it came (empty for ftp)
        QByteArray body;         // of a transfer that is Done
        QString why;             // for the log
    };

    // What the head of one reply may take.
    static constexpr int kMaxHeadBytes = 64 * 1024;
    static constexpr int kMaxHeaderFields = 100;

    WebGet(const QUrl& url, const Limits& limits, QObject* parent = nullptr);
    // Gives up a transfer still running, without waiting for it.
    ~WebGet() override;

    void start();
    // Gives up the transfer; finished() follows at once.
    void abort();

    QUrl url() const { return m_url; }
    Outcome outcome() const { return m_result.outcome; }
    int statusCode() const { return m_result.status; }
    QByteArray reasonPhrase() const { return m_result.reason; }
    QByteArray contentType() const { return m_result.contentType; }
    // The body of a finished transfer, handed over.
    QByteArray takeBody();
    // Why a transfer failed, for the log.
    QString errorText() const { return m_result.why; }

    // Gives up every transfer and ends the transfer thread; a later start()
    // begins a new one. Nothing waits on a transfer: the thread wakes at once.
    static void shutdown();

    struct Job;

signals:
    void finished();

private:
    friend struct TransferEnd;
    void ended(Job& job);

    QUrl m_url;
    Limits m_limits;
    std::shared_ptr<Job> m_job;
    Result m_result;
};
