#pragma once
// One HTTP GET of a page on the maker's web site, with a suppression date per
// request and, for HTML pages, a cache that keeps the user from being asked
// twice about the same page. Suppression and cache live in the settings.

#include "web/WebGet.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QSettings>
#include <QString>

class HttpRequest : public QObject {
    Q_OBJECT
public:
    // What one transfer may take: a larger page is refused, a stalled one
    // given up, at most maxRedirects redirections are followed, and a
    // transfer still running after totalTimeoutMs is given up too. A page
    // may have 4 MB.
    using Limits = WebGet::Limits;
    static Limits limits();
    static void setLimits(const Limits& limits);

    // An empty address makes every transfer a no-op.
    HttpRequest(const QString& address, const QString& name, bool html);
    ~HttpRequest() override;

    QString address() const { return m_address; }
    QString name() const { return m_name; }
    bool isPending() const { return m_pending != nullptr; }

    // Whether unforced transfers are skipped now; logs both times.
    bool isSuppressed();
    QString suppressKey() const { return m_name + QLatin1String("SupressUntil"); }
    QString cacheKey() const { return m_name + QLatin1String("Cache"); }

    // The part of a page from its first "<html" to the end of its first
    // "</html>"; a null text when there is none.
    static QString htmlPart(const QString& body);

signals:
    // The page's text and whether the transfer was forced. For HTML requests a
    // true answer makes the page the cached one.
    bool response(QString result, bool forced);
    void httpStatusCode(int statusCode);

public slots:
    void kickOffTransfer(bool force);
    void kickOffTransfer() { kickOffTransfer(false); }
    void supress(uint days);

private slots:
    void doneSlot();

private:
    // Logs the outcome and emits the status code; false for failures.
    bool reportResult(const WebGet& transfer);

    QString m_address;
    QString m_name;
    bool m_html;
    QPointer<WebGet> m_pending;  // a child of the request
    QString m_body;
    bool m_responseSeen = false;
    QSettings m_settings;
    bool m_forced = false;
};
