#pragma once
// Fetches one picture over the network: an http, https or ftp address.

#include "import/NamedImage.h"
#include "web/WebGet.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUrl>

class NetworkImageGetter : public QObject {
    Q_OBJECT
public:
    // What one fetch may take: a reply larger than maxBytes is cut off and
    // refused, a transfer that stalls for timeoutMs is given up, at most
    // maxRedirects redirections are followed, and a fetch still running
    // totalTimeoutMs after it started (however slowly data keeps coming) is
    // given up too. At most maxRunning fetches of the whole program run at
    // once, each holding up to maxBytes from its request until its picture
    // is decoded; the others wait their turn. So the bodies of a drop of
    // many addresses take at most maxRunning x maxBytes (256 MB) however
    // long their decodes wait.
    struct Limits : WebGet::Limits {
        int maxRunning = 4;
    };
    static Limits limits();
    static void setLimits(const Limits& limits);
    // How many fetches of the whole program transfer now (not waiting for
    // their turn, nor decoding).
    static int transfersRunning();

    explicit NetworkImageGetter(const QUrl& url);
    ~NetworkImageGetter() override;

    QUrl url() const { return m_url; }
    // Sends the GET request, or queues it until fewer than maxRunning fetches run.
    void start();
    // Gives up the transfer, or the turn it waits for; finished() follows.
    void abort();

signals:
    void imageReceived(const NamedImage& image);
    // The server's certificate was not trusted (before finished()); why says
    // what was wrong with it.
    void certificateRefused(const QUrl& url, const QString& why);
    void finished();

private slots:
    void transferFinished();

private:
    void send();
    // Gives the getter's turn to the next one waiting.
    void leaveTurn();
    // Turns the body of a reply into the picture, then says finished().
    void decodeBody(const QByteArray& data, const QByteArray& format);

    QUrl m_url;
    QImage m_image;
    QPointer<WebGet> m_transfer;
    bool m_aborted = false;
    bool m_waiting = false;  // queued for a turn
    bool m_running = false;  // holds a turn
};
