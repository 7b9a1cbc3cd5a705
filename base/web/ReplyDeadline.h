#pragma once
// A limit on the whole time of one network transfer. Qt's transfer time-out
// only gives up a transfer that stalls: a server that sends a byte now and
// then keeps it running for ever. The deadline aborts the reply when the time
// is up; the reply then finishes as cancelled, and expired() tells why.

#include <QObject>
#include <QPointer>
#include <QTimer>

class QNetworkReply;

class ReplyDeadline : public QObject {
    Q_OBJECT
public:
    explicit ReplyDeadline(QObject* parent = nullptr);

    // Starts the clock for the reply (a new start replaces the old one).
    void start(QNetworkReply* reply, int milliseconds);
    void stop();
    // Whether the reply was aborted because its time was up.
    bool expired() const { return m_expired; }

private:
    QTimer m_timer;
    QPointer<QNetworkReply> m_reply;
    bool m_expired = false;
};
