/*
 * A single-shot timer aborts the watched reply if it still runs; m_expired is set first because
 * abort() can emit finished() at once, whose listeners may ask expired().
 */
#include "web/ReplyDeadline.h"

#include <QNetworkReply>

ReplyDeadline::ReplyDeadline(QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_reply || !m_reply->isRunning()) return;
        m_expired = true;
        m_reply->abort();
    });
}

void ReplyDeadline::start(QNetworkReply* reply, int milliseconds)
{
    m_reply = reply;
    m_expired = false;
    m_timer.start(milliseconds);
}

void ReplyDeadline::stop()
{
    m_timer.stop();
}
