#include "web/HttpRequest.h"

#include "log/Log.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
HttpRequest::Limits& currentLimits()
{
    static HttpRequest::Limits limits;
    return limits;
}

QString textDate(qint64 secondsSince1970)
{
    return QDateTime::fromSecsSinceEpoch(secondsSince1970).toString(Qt::TextDate);
}
}  // namespace

HttpRequest::Limits HttpRequest::limits()
{
    return currentLimits();
}
void HttpRequest::setLimits(const Limits& limits)
{
    currentLimits() = limits;
}

HttpRequest::HttpRequest(const QString& address, const QString& name, bool html)
    : m_address(address), m_name(name), m_html(html), m_client(this)
{
}

HttpRequest::~HttpRequest()
{
    if (m_pending) {
        m_pending->disconnect(this);
        m_pending->abort();
    }
}

bool HttpRequest::isSuppressed()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const qint64 threshold = m_settings.value(suppressKey(), now).toLongLong();
    logStream() << m_name << " Current : " << textDate(now) << " Threshold: " << textDate(threshold);
    logEndLine();
    return now < threshold;
}

void HttpRequest::supress(uint days)
{
    const qint64 until = QDateTime::currentSecsSinceEpoch() + qint64(days) * 86400;
    m_settings.setValue(suppressKey(), uint(until));
    logStream() << m_name << " supressed until " << textDate(until);
    logEndLine();
}

void HttpRequest::kickOffTransfer(bool force)
{
    m_forced = force;
    if (m_pending) return;
    if (m_address.isEmpty()) return;  // no site configured: nothing goes out
    if (!force && isSuppressed()) return;

    m_body.clear();
    m_responseSeen = false;
    m_tooLarge = false;
    const Limits limits = currentLimits();
    QNetworkRequest request{QUrl(m_address)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(limits.maxRedirects);
    request.setTransferTimeout(limits.timeoutMs);
    m_pending = m_client.get(request);
    m_deadline.start(m_pending, limits.totalTimeoutMs);
    QNetworkReply* reply = m_pending;
    connect(reply, &QNetworkReply::finished, this, &HttpRequest::doneSlot);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, reply](qint64 received, qint64 total) {
        if (m_tooLarge || (received <= currentLimits().maxBytes && total <= currentLimits().maxBytes)) return;
        m_tooLarge = true;
        reply->abort();
    });
}

bool HttpRequest::reportResult(QNetworkReply* reply)
{
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (m_deadline.expired()) {
        logStream() << "Http request for " << m_address << " given up: not done within "
                    << currentLimits().totalTimeoutMs << " ms";
        logEndLine();
        return false;
    }
    if (m_tooLarge) {
        logStream() << "Http request for " << m_address << " refused: the page is larger than "
                    << currentLimits().maxBytes << " bytes";
        logEndLine();
        return false;
    }
    if (!status.isValid()) {
        logStream() << QString("Http request for %1 failed with error %2").arg(m_address, reply->errorString());
        logEndLine();
        return false;
    }
    const int code = status.toInt();
    emit httpStatusCode(code);
    if (code != 200) {
        logStream() << QString("Http request for %1 return no error but non-200 status code %2 - %3")
                           .arg(m_address)
                           .arg(code)
                           .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
        logEndLine();
        return false;
    }
    return reply->error() == QNetworkReply::NoError;
}

QString HttpRequest::htmlPart(const QString& body)
{
    const qsizetype start = body.indexOf(QLatin1String("<html"));
    const qsizetype endTag = body.indexOf(QLatin1String("</html>"));
    if (start < 0 || endTag < 0) return QString();
    const qsizetype end = endTag + 7;
    if (end <= start) return QString();
    return body.mid(start, end - start);
}

void HttpRequest::doneSlot()
{
    QNetworkReply* reply = qobject_cast<QNetworkReply*>(sender());
    if (!reply || reply != m_pending) return;
    reply->deleteLater();
    m_deadline.stop();

    QByteArray bytes = (m_tooLarge || !reply->isOpen()) ? QByteArray() : reply->readAll();
    const qsizetype zero = bytes.indexOf('\0');
    if (zero >= 0) bytes.truncate(zero);
    m_body = QString::fromLatin1(bytes);
    m_responseSeen = true;

    if (!reportResult(reply)) {
        m_pending = nullptr;
        return;
    }

    QByteArray digest;
    if (m_html) {
        const QString part = htmlPart(m_body);
        if (!part.isNull()) digest = QCryptographicHash::hash(part.toUtf8(), QCryptographicHash::Md5);
        if (!part.isNull() && !m_forced && digest == m_settings.value(cacheKey()).toByteArray()) {
            m_pending = nullptr;
            return;
        }
    }
    QPointer<HttpRequest> self(this);
    const bool accepted = emit response(m_body, m_forced);
    if (!self) return;
    if (m_html && accepted) m_settings.setValue(cacheKey(), digest);
    m_pending = nullptr;
}
