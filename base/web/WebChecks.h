#pragma once
// The update and news checks of the application: asks the web site whether a
// newer version exists and whether there is news, and offers the download
// page or the news page. The application object owns one and forwards its
// slots here; the main window starts the checks and follows newsAvailability.

#include "web/HttpRequest.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QWidget>

// The page addresses; an empty site gives empty addresses (see below), and an
// empty address sends and opens nothing. An address without a host counts as
// empty.
struct WebCheckPages {
    QString productName;      // in box titles and texts
    QString updatePageUrl;    // asked for "notuptodate"; also "&Check for Updates"
    QString downloadPageUrl;  // opened by "Download Now"
    QString newsPageUrl;      // empty: no news check, no news action
};

// "<site>/<folder>/<short name>.<major>.<minor>.<patch><suffix>-<platform>.htm";
// empty when the site is empty.
QString updatePageUrl(const QString& site, const QString& folder, const QString& shortName, int major, int minor,
                      int patch, const QString& suffix, const QString& platform);
// "<site>/<folder>/<short name>-download.htm"; empty when the site is empty.
QString downloadPageUrl(const QString& site, const QString& folder, const QString& shortName);

class WebChecks : public QObject {
    Q_OBJECT
public:
    explicit WebChecks(const WebCheckPages& pages, QObject* parent = nullptr);
    ~WebChecks() override;

    // The parent of the question boxes, closed after "Download Now".
    void setMainWindow(QWidget* window) { m_mainWindow = window; }

    HttpRequest* updateChecker() const { return m_update; }
    HttpRequest* newsChecker() const { return m_news; }  // null without a news page
    // Starts true when there is a news page; then follows the news page's status code.
    bool newsAvailable() const { return m_newsAvailable; }
    // The addresses in use: the news action exists only when newsPageUrl is not empty.
    const WebCheckPages& pages() const { return m_pages; }

public slots:
    // Both unforced checks, as the main window starts them.
    void startChecks();
    // true: opens the update page; false: the unforced update check.
    void checkForUpdate(bool openPage);
    // The news command: opens the news page and makes a forced news check.
    void checkForNews();
    void openNewsPage();
    bool updateCheckerCallbackSlot(QString result, bool forced);
    bool newsCheckerCallbackSlot(QString result, bool forced);
    void newsCheckerHttpStatusCodeSlot(int code);

signals:
    void newsAvailability(bool available);

private:
    WebCheckPages m_pages;
    HttpRequest* m_update = nullptr;
    HttpRequest* m_news = nullptr;
    bool m_newsAvailable = false;
    QPointer<QWidget> m_mainWindow;
};
