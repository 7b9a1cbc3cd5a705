/*
 * Fetches one page at a time and decides whether its listeners need to hear of it. kickOffTransfer
 * starts a WebGet unless one is pending, doneSlot receives its end, and reportResult lets only a
 * status of 200 through to the response signal. For HTML pages an MD5 digest of the html part
 * stops an unforced repeat. m_pending is cleared last, so a start requested while a listener is
 * still answering opens no second transfer.
 */
#include "web/HttpRequest.h"

#include "log/Log.h"
#include "web/ShownAddress.h"

#include <QCryptographicHash>
#include <QDateTime>

namespace {
HttpRequest::Limits& currentLimits()
{
    // Only the first member is given here; the other members of Limits keep their defaults.
    static HttpRequest::Limits limits{qint64(4) * 1024 * 1024};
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
// Takes effect with the next kickOffTransfer; a running transfer works on its own copy of the
// limits.
void HttpRequest::setLimits(const Limits& limits)
{
    currentLimits() = limits;
}

HttpRequest::HttpRequest(const QString& address, const QString& name, bool html)
    : m_address(address), m_name(name), m_html(html)
{
}

HttpRequest::~HttpRequest()
{
    // Gives up a transfer under way without a word.
    if (m_pending) m_pending->disconnect(this);
}

bool HttpRequest::isSuppressed()
{
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    // Without a stored date the threshold is now itself, and now < now is false, so a request
    // never suppressed goes out.
    const qint64 threshold = m_settings.value(suppressKey(), now).toLongLong();
    logStream() << m_name << " Current : " << textDate(now) << " Threshold: " << textDate(threshold);
    logEndLine();
    return now < threshold;
}

void HttpRequest::supress(uint days)
{
    // With days = 1 the date lies 86400 seconds ahead; a new call replaces the stored date, even
    // with an earlier one.
    const qint64 until = QDateTime::currentSecsSinceEpoch() + qint64(days) * 86400;
    m_settings.setValue(suppressKey(), uint(until));
    logStream() << m_name << " supressed until " << textDate(until);
    logEndLine();
}

void HttpRequest::kickOffTransfer(bool force)
{
    // Set before the early returns, so a forced call during a pending transfer turns that transfer
    // into a forced one.
    m_forced = force;
    if (m_pending) return;
    if (m_address.isEmpty()) return;  // no site configured: nothing goes out
    if (!force && isSuppressed()) return;

    m_body.clear();
    m_responseSeen = false;
    m_pending = new WebGet(QUrl(m_address), currentLimits(), this);
    connect(m_pending, &WebGet::finished, this, &HttpRequest::doneSlot);
    m_pending->start();
}

bool HttpRequest::reportResult(const WebGet& transfer)
{
    switch (transfer.outcome()) {
    case WebGet::Outcome::Expired:
        logStream() << "Http request for " << shownAddress(m_address) << " given up: not done within "
                    << currentLimits().totalTimeoutMs << " ms";
        logEndLine();
        return false;
    case WebGet::Outcome::TooLarge:
        logStream() << "Http request for " << shownAddress(m_address) << " refused: the page is larger than "
                    << currentLimits().maxBytes << " bytes";
        logEndLine();
        return false;
    case WebGet::Outcome::Done:
    case WebGet::Outcome::Status: break;
    case WebGet::Outcome::Untrusted:
        logStream() << QString("Http request for %1 failed with error %2")
                           .arg(shownAddress(m_address),
                                QStringLiteral("the server's certificate is not trusted: ") + transfer.errorText());
        logEndLine();
        return false;
    default:
        logStream()
            << QString("Http request for %1 failed with error %2").arg(shownAddress(m_address), transfer.errorText());
        logEndLine();
        return false;
    }
    const int code = transfer.statusCode();
    // Sent before the test for 200, so listeners also hear of a 404; the failures above return
    // earlier and send no code.
    emit httpStatusCode(code);
    if (code != 200) {
        logStream() << QString("Http request for %1 return no error but non-200 status code %2 - %3")
                           .arg(shownAddress(m_address))
                           .arg(code)
                           .arg(QString::fromLatin1(transfer.reasonPhrase()));
        logEndLine();
        return false;
    }
    return true;
}

QString HttpRequest::htmlPart(const QString& body)
{
    const qsizetype start = body.indexOf(QLatin1String("<html"));
    const qsizetype endTag = body.indexOf(QLatin1String("</html>"));
    if (start < 0 || endTag < 0) return QString();
    // The closing tag has 7 characters: "<html>a</html>" has its end tag at 7 and gives end 14. In
    // "</html><html>" both start and end are 7, so the result is null.
    const qsizetype end = endTag + 7;
    if (end <= start) return QString();
    return body.mid(start, end - start);
}

void HttpRequest::doneSlot()
{
    WebGet* transfer = qobject_cast<WebGet*>(sender());
    if (!transfer || transfer != m_pending) return;
    transfer->deleteLater();

    QByteArray bytes = transfer->takeBody();
    const qsizetype zero = bytes.indexOf('\0');
    // The text stops at the first zero byte, and the digest covers only what stands before it.
    if (zero >= 0) bytes.truncate(zero);
    m_body = QString::fromLatin1(bytes);
    m_responseSeen = true;

    if (!reportResult(*transfer)) {
        m_pending = nullptr;
        return;
    }

    QByteArray digest;
    if (m_html) {
        const QString part = htmlPart(m_body);
        if (!part.isNull()) digest = QCryptographicHash::hash(part.toUtf8(), QCryptographicHash::Md5);
        // A forced transfer is reported even when the page is unchanged, and so is a page without
        // an html part. With nothing stored yet the comparison is against an empty array, which no
        // digest equals.
        if (!part.isNull() && !m_forced && digest == m_settings.value(cacheKey()).toByteArray()) {
            m_pending = nullptr;
            return;
        }
    }
    // A listener may show a box, whose event loop can delete this request; after that no member
    // may be touched.
    QPointer<HttpRequest> self(this);
    const bool accepted = emit response(m_body, m_forced);
    if (!self) return;
    if (m_html && accepted) m_settings.setValue(cacheKey(), digest);
    m_pending = nullptr;
}
