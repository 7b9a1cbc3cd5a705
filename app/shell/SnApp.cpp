#include "shell/SnApp.h"

#include "fileio/BaseDirectories.h"
#include "identity/Identity.h"
#include "mainwindow/SnMainWindow.h"
#include "model/GmModel.h"
#include "prefs/SettingsGuard.h"
#include "prefs/SettingsWriter.h"
#include "prefs/SnAppPrefs.h"
#include "prompt/Prompt.h"
#include "scene/ItemController.h"
#include "shell/QuitSignals.h"
#include "theme/Theme.h"
#include "translation/CheckedTranslator.h"
#include "web/WebChecks.h"

#include <QAction>
#include <QDataStream>
#include <QDialog>
#include <QFileOpenEvent>
#include <QFont>
#include <QMetaType>
#include <QPainterPath>
#include <QPolygonF>
#include <QSettings>
#include <QStyleFactory>
#include <QThread>
#include <QTimer>
#include <QToolBar>
#include <QTranslator>
#include <QWindow>
#include <cmath>
#include <cstring>

Q_DECLARE_METATYPE(QPainterPath)

namespace {
SnApp* globalApp = nullptr;

// The answers of the quit a signal asks for: the user is not there to be
// asked. What would be saved is discarded, anything else is declined (a
// box that only informs is acknowledged), and every question is logged.
class AnswersForTheQuit : public Prompt {
public:
    PromptAnswer message(const PromptMessage& request) override
    {
        logStream() << "Answered without asking, for the quit: " << request.title;
        logEndLine();
        PromptAnswer answer;
        for (const QMessageBox::StandardButton button : {QMessageBox::Discard, QMessageBox::Cancel, QMessageBox::No,
                                                         QMessageBox::Abort, QMessageBox::Close, QMessageBox::Ok}) {
            if (!(request.buttons & button)) continue;
            answer.button = button;
            return answer;
        }
        for (int i = 0; i < request.customButtons.size() && answer.customButton < 0; ++i)
            if (request.customButtons.at(i).role == QMessageBox::RejectRole) answer.customButton = i;
        return answer;
    }
    QString openFileName(PromptFileRequest&) override { return QString(); }
    QString saveFileName(PromptFileRequest&) override { return QString(); }
    QColor colour(const QColor&, QWidget*, const QString&, QColorDialog::ColorDialogOptions) override
    {
        return QColor();
    }
    bool print(QPrinter&, QWidget*, const PromptPrintRequest&) override { return false; }
    int exec(QDialog&) override { return QDialog::Rejected; }
};
AnswersForTheQuit answersForTheQuit;
}  // namespace

SnApplication::SnApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool SnApplication::event(QEvent* e)
{
    if (e->type() == QEvent::FileOpen) {
        m_lastFileOpened = static_cast<QFileOpenEvent*>(e)->file();
        if (SnApp::instance() && SnApp::instance()->mainWindow()) {
            emit fileOpenRequested(m_lastFileOpened);
            return true;
        }
    }
    return QApplication::event(e);
}

SnApp::SnApp(int mode) : QObject(nullptr), m_mode(mode)
{
    m_newsAvailable = !newsPageUrl().isEmpty();
    globalApp = this;
    MainWindowApp::install(this);
}

SnApp::~SnApp()
{
    // A window still open when the loop ended goes before the application.
    delete m_mainWindow.data();
    // The composition's items go while the Qt application still exists.
    ItemController::destroyInstance();
    delete m_prefs;
    m_prefs = nullptr;
    // Everything that keeps settings has written them into the run's working
    // copies by now: they go to the user's files, or the log says why not.
    delete m_settingsWriter;
    m_settingsWriter = nullptr;
    settingsguard::writeSettings();
    delete m_quitStep;
    m_quitStep = nullptr;
    delete m_quitSignals;
    m_quitSignals = nullptr;
    if (&Prompt::instance() == &answersForTheQuit) Prompt::install(nullptr);
    delete m_application;
    m_application = nullptr;
    delete m_settings;
    m_settings = nullptr;
    delete m_webChecks;  // the update request, then the news request
    m_webChecks = nullptr;
    while (!m_translators.isEmpty()) {
        QTranslator* translator = m_translators.takeLast();
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    // The masking model goes last, after the Qt application; its destructor
    // clears the instance pointer.
    delete GmModel::current();
    // The run's settings folder goes; nothing later writes settings.
    settingsguard::endSettings();
    if (MainWindowApp::instance() == this) MainWindowApp::install(nullptr);
    if (globalApp == this) globalApp = nullptr;
}

SnApp* SnApp::instance()
{
    return globalApp;
}

void SnApp::connectCheckActions(QAction* updates, QAction* news)
{
    if (updates) connect(updates, &QAction::triggered, this, &SnApp::checkForUpdateSlot);
    if (news) {
        connect(this, &SnApp::newsAvailability, news, &QAction::setEnabled);
        connect(news, &QAction::triggered, this, &SnApp::checkForNewsSlot);
    }
}

void SnApp::connectFileOpenRequests(QObject* context, std::function<void(const QString&)> open)
{
    if (auto* application = qobject_cast<SnApplication*>(qApp))
        connect(application, &SnApplication::fileOpenRequested, context, std::move(open));
}

int SnApp::startMode(int argc, char** argv)
{
    // A host program passes "--gp" and eight further arguments.
    if (argc == 10 && std::strcmp(argv[1], "--gp") == 0) return 2;
    if (argc == 3 && std::strcmp(argv[1], "--xmlgp") == 0) return 3;
    return 0;
}

bool SnApp::syncInstallationId()
{
    QSettings system(QSettings::SystemScope, organisationName(), applicationName());
    system.setFallbacksEnabled(false);
    const QString systemId = system.value(QStringLiteral("ID")).toString();
    if (systemId.isEmpty()) return false;
    QSettings user(QSettings::UserScope, organisationName(), applicationName());
    user.setFallbacksEnabled(false);
    if (user.value(QStringLiteral("ID")).toString() == systemId) return false;
    user.remove(QStringLiteral("UI"));
    user.remove(QStringLiteral("PersistVersion"));
    user.setValue(QStringLiteral("ID"), systemId);
    return true;
}

void SnApp::init(int& argc, char** argv)
{
    // From the start: a signal that comes before the event loop runs waits
    // for it, and quits then.
    QuitSignals::install();
    QCoreApplication::setOrganizationName(organisationName());
    QCoreApplication::setOrganizationDomain(organisationDomain());
    QCoreApplication::setApplicationName(applicationName());
    // Qt 6 picks its own colour allocation, so there is nothing to choose here.

    for (const QString& ignored : basedirs::ignoredPaths()) {
        logStream() << "Environment: " << ignored;
        logEndLine();
    }
    // Before Qt reads any setting: a hostile value could crash every start.
    settingsguard::guardSettingsFiles(organisationName(), applicationName());
    syncInstallationId();

    m_application = new SnApplication(argc, argv);
    m_quitSignals = new QuitSignals;
    connect(m_quitSignals, &QuitSignals::received, this, &SnApp::quitOnSignal);
    m_quitStep = new QTimer;
    m_quitStep->setInterval(10);
    connect(m_quitStep, &QTimer::timeout, this, &SnApp::quitStep);
    m_settingsWriter = new SettingsWriter;
    theme::initResources();
    m_settings = new QSettings;

    const QString language = languageCode();
    logStream() << "Your active language is " << language;
    logEndLine();
    if (language != QLatin1String("en")) loadTranslations(applicationName() + QLatin1Char('_') + language);

    m_prefs = new SnAppPrefs;

    // The update page is asked about the build of this platform.
    const QString site = organisationSiteUrl();
    m_webChecks = new WebChecks(WebCheckPages{
        productName(), updatePageUrl(site, updatesFolder(), shortName(), 1, 0, 1, QString(), QStringLiteral("linux")),
        downloadPageUrl(site, updatesFolder(), shortName()), newsPageUrl()});
    m_newsAvailable = m_webChecks->newsAvailable();
    connect(m_webChecks, &WebChecks::newsAvailability, this, [this](bool available) {
        m_newsAvailable = available;
        emit newsAvailability(available);
    });

    const Logger::Switches echo{
        {QtDebugMsg, false}, {QtWarningMsg, false}, {QtCriticalMsg, false}, {QtFatalMsg, false}};
    const Logger::Switches file{{QtDebugMsg, false}, {QtWarningMsg, true}, {QtCriticalMsg, true}, {QtFatalMsg, true}};
    m_log.installMessageHandler(echo, file);
    logStream() << "Version: 1.0.1 (7492); Linux";
    logEndLine();

    // Both travel inside QVariant values of saved masking states; QPolygonF is
    // one of Qt's own types.
    qRegisterMetaType<QPainterPath>("QPainterPath");

    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    applyStyleSheet();

    // Floating windows and tool bars one point smaller (a font given in
    // pixels has no point size to reduce).
    QFont smaller = QApplication::font();
    const int points = int(std::lround(smaller.pointSizeF()));
    if (points > 1) {
        smaller.setPointSize(points - 1);
        QApplication::setFont(smaller, "GmSubWindow");
        QApplication::setFont(smaller, "QToolBar");
    }

    // A folder of further plug-ins adds to Qt's own; replacing them would
    // lose the JPEG reader.
    QSettings system(QSettings::SystemScope, organisationName(), applicationName());
    system.setFallbacksEnabled(false);
    const QString libraries = system.value(QStringLiteral("Libraries")).toString();
    if (!libraries.isEmpty()) QCoreApplication::addLibraryPath(libraries);
}

void SnApp::quitOnSignal(int signal)
{
    const char* name = QuitSignals::name(signal);
    if (m_quitSignal == 0) {
        m_quitSignal = signal;
        logStream() << "Signal " << name << ": quitting without questions";
        logEndLine();
        Prompt::install(&answersForTheQuit);
        m_quitStep->start();
        quitStep();
    } else if (signal == m_quitSignal) {
        logStream() << "Signal " << name << " again: every event loop ends now";
        logEndLine();
        logStream() << "Exiting " << productName() << " at once";
        logEndLine();
        QCoreApplication::exit(0);
    } else {
        logStream() << "Signal " << name << ": the quit under way goes on";
        logEndLine();
    }
}

void SnApp::quitStep()
{
    const int level = QThread::currentThread()->loopLevel();
    // The program's own event loop is the first one; before it runs, a loop
    // turning is that of a box or dialog shown during the start.
    const int mainLevel = m_inMainLoop ? 1 : 0;
    if (level > mainLevel) {
        // A dialog, or another loop, runs inside the main one: closed as
        // its close button would close it, and the quit waits for its end.
        if (QWidget* modal = QApplication::activeModalWidget()) {
            auto* dialog = qobject_cast<QDialog*>(modal);
            if (!modal->close() && dialog) dialog->reject();
        } else if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
        } else if (QWindow* window = QGuiApplication::modalWindow()) {
            window->close();
        }
        return;
    }
    // Before the event loop runs, the quit waits for it.
    if (!m_inMainLoop) return;
    m_quitStep->stop();
    QAction* quit = m_mainWindow ? m_mainWindow->quitAction() : nullptr;
    if (quit && quit->isEnabled())
        quit->trigger();
    else if (m_mainWindow)
        m_mainWindow->close();
    else
        QCoreApplication::quit();
}

void SnApp::checkForUpdateSlot()
{
    if (m_webChecks) m_webChecks->checkForUpdate(true);
}

void SnApp::checkForNewsSlot()
{
    if (m_webChecks) m_webChecks->checkForNews();
}

bool SnApp::updateCheckerCallbackSlot(QString result, bool forced)
{
    return m_webChecks && m_webChecks->updateCheckerCallbackSlot(result, forced);
}

bool SnApp::newsCheckerCallbackSlot(QString result, bool forced)
{
    return m_webChecks && m_webChecks->newsCheckerCallbackSlot(result, forced);
}

void SnApp::newsCheckerHttpStatusCodeSlot(int code)
{
    if (m_webChecks) m_webChecks->newsCheckerHttpStatusCodeSlot(code);
}

void SnApp::loadTranslations(const QString& baseName)
{
    // The translations folder first, then the installed program's share folder.
    const QStringList folders = {translationsFolder(),
                                 programFilePath(QStringLiteral("../share/tessaly/translations"))};
    for (const QString& folder : folders) {
        auto* translator = new CheckedTranslator;
        QString text = QStringLiteral("Loading translation file %1/%2 - ").arg(folder, baseName);
        QString refusal;
        const bool loaded = translator->loadChecked(baseName, folder, &refusal);
        if (!refusal.isEmpty()) {
            logStream() << "Translation file " << refusal;
            logEndLine();
        }
        if (loaded) {
            QCoreApplication::installTranslator(translator);
            m_translators.append(translator);
            text += QStringLiteral("ok.");
        } else {
            delete translator;
            text += QStringLiteral("failed.");
        }
        logStream() << text;
        logEndLine();
        if (loaded) return;
    }
}

void SnApp::applyStyleSheet()
{
    m_styleSheet = theme::styleSheet();
    if (qApp) qApp->setStyleSheet(m_styleSheet);
}

bool SnApp::createMainWindow()
{
    m_mainWindow = new SnMainWindow;
    m_run = true;
    return m_run;
}

int SnApp::exec()
{
    if (!m_run || !m_application) return m_exitCode;
    connect(m_application, &QGuiApplication::lastWindowClosed, m_application, &QCoreApplication::quit);
    m_inMainLoop = true;
    m_exitCode = QApplication::exec();
    m_inMainLoop = false;
    return m_exitCode;
}

void SnAppStandAlone::init(int& argc, char** argv)
{
    SnApp::init(argc, argv);
    createMainWindow();
}
