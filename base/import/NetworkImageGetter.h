#pragma once
// Fetches one picture over the network.

#include "import/NamedImage.h"
#include "web/ReplyDeadline.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <QNetworkReply>

class NetworkImageGetter : public QObject {
    Q_OBJECT
public:
    // What one fetch may take: a reply larger than maxBytes is cut off and
    // refused, a transfer that stalls for timeoutMs is given up, at most
    // maxRedirects redirections are followed, and a fetch still running
    // totalTimeoutMs after it started (however slowly data keeps coming) is
    // given up too.
    struct Limits {
        qint64 maxBytes = qint64(64) * 1024 * 1024;
        int timeoutMs = 30000;
        int maxRedirects = 5;
        int totalTimeoutMs = 120000;
    };
    static Limits limits();
    static void setLimits(const Limits& limits);

    explicit NetworkImageGetter(const QUrl& url);
    ~NetworkImageGetter() override;

    QUrl url() const { return m_url; }
    // Sends the GET request.
    void start();
    // Gives up the transfer; finished() follows.
    void abort();

signals:
    void imageReceived(const NamedImage& image);
    void finished();

private slots:
    void replyFinished(QNetworkReply* reply);

private:
    void refuseIfTooLarge(qint64 bytes);

    QUrl m_url;
    QNetworkAccessManager m_manager;
    QImage m_image;
    QPointer<QNetworkReply> m_reply;
    ReplyDeadline m_deadline;
    bool m_tooLarge = false;
    bool m_aborted = false;
};
