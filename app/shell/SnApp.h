#pragma once
// The application object: the run's log, the Qt application, settings,
// translations, preferences, message handler, style and fonts, and the main
// window it creates. One per process.

#include "log/Log.h"
#include "mainwindow/MainWindowApp.h"
#include "mainwindow/SnMainWindow.h"

#include <QApplication>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QAction;
class QImage;
class QSettings;
class QTimer;
class QTranslator;
class QuitSignals;
class SettingsWriter;
class SnAppPrefs;
class WebChecks;

class SnApplication : public QApplication {
    Q_OBJECT
public:
    SnApplication(int& argc, char** argv);

    // The last file named by a file-open event.
    QString lastFileOpened() const { return m_lastFileOpened; }

signals:
    // A file-open event arrived while the main window exists.
    void fileOpenRequested(const QString& fileName);

protected:
    bool event(QEvent* e) override;

private:
    QString m_lastFileOpened;
};

class SnApp : public QObject, public MainWindowApp {
    Q_OBJECT
public:
    // Start modes: 0 stand-alone; 1 to 3 hosted by another program.
    explicit SnApp(int mode);
    ~SnApp() override;

    static SnApp* instance();

    virtual void init(int& argc, char** argv);
    QImage* hostedImage() override { return nullptr; }
    QImage* hostedSecondImage() override { return nullptr; }

    bool createMainWindow();
    int exec();

    void loadTranslations(const QString& baseName);
    void applyStyleSheet();

    int mode() const override { return m_mode; }
    bool isStandAlone() const { return m_mode == 0; }
    bool isHosted() const { return m_mode == 1 || m_mode == 2 || m_mode == 3; }
    SnMainWindow* mainWindow() const { return m_mainWindow; }
    SnAppPrefs* prefs() const { return m_prefs; }
    QString styleSheetText() const { return m_styleSheet; }
    bool newsAvailable() const override { return m_newsAvailable; }
    Logger& log() { return m_log; }

    // The installation identity: when the system-scope "ID" is set and the
    // user's differs, the user's saved layout ("UI", "PersistVersion") is
    // removed and the system "ID" becomes the user's. Whether it removed.
    static bool syncInstallationId();
    // The start mode the command line asks for.
    static int startMode(int argc, char** argv);

    // The update and news checks (the main window starts them).
    WebChecks* webChecks() const override { return m_webChecks; }
    void connectCheckActions(QAction* updates, QAction* news) override;
    void connectFileOpenRequests(QObject* context, std::function<void(const QString&)> open) override;

signals:
    void newsAvailability(bool available);

public slots:
    void checkForUpdateSlot();
    void checkForNewsSlot();
    bool updateCheckerCallbackSlot(QString result, bool forced);
    bool newsCheckerCallbackSlot(QString result, bool forced);
    void newsCheckerHttpStatusCodeSlot(int code);

private:
    // SIGTERM, SIGHUP or SIGINT: the quit of the quit key, with every question
    // answered without asking. Once the loops of any dialogs have ended (the
    // dialogs are closed as their close button would, also a box shown before
    // the program's event loop runs), the main window's quit action is
    // triggered. The same signal again ends every event loop at once; another
    // one changes nothing.
    void quitOnSignal(int signal);
    void quitStep();

    Logger m_log;
    int m_mode = 0;
    SnApplication* m_application = nullptr;
    QSettings* m_settings = nullptr;
    bool m_run = false;
    int m_exitCode = 0;
    QList<QTranslator*> m_translators;
    QPointer<SnMainWindow> m_mainWindow;
    SnAppPrefs* m_prefs = nullptr;
    // Holds the update and news requests.
    WebChecks* m_webChecks = nullptr;
    bool m_newsAvailable = false;
    QString m_styleSheet;
    // Writes the settings soon after they change.
    SettingsWriter* m_settingsWriter = nullptr;
    QuitSignals* m_quitSignals = nullptr;
    int m_quitSignal = 0;       // the signal that started the quit, or 0
    bool m_inMainLoop = false;  // exec() runs the program's event loop
    QTimer* m_quitStep = nullptr;
};

class SnAppStandAlone : public SnApp {
public:
    explicit SnAppStandAlone(int mode) : SnApp(mode) {}

    // Runs the start-up and creates the main window.
    void init(int& argc, char** argv) override;
    QImage* hostedImage() override { return m_hostedImage; }
    QImage* hostedSecondImage() override { return m_hostedSecondImage; }

private:
    // What a host program would hand over; never set in this program.
    QImage* m_hostedImage = nullptr;
    QImage* m_hostedSecondImage = nullptr;
    QList<QString> m_hostedList;
    QList<QString> m_hostedSecondList;
    QString m_hostedText;
};
