#pragma once
// What the main window needs of the application object that runs it: the
// start mode, the pictures a host program hands over, the update and news
// checks, and the files the desktop names. The application object
// implements it and installs itself; windows made without one (in tests)
// find none.

#include <functional>

class QAction;
class QImage;
class QObject;
class QString;
class WebChecks;

class MainWindowApp {
public:
    virtual ~MainWindowApp() = default;

    // 0 stand-alone; 1 to 3 hosted by another program.
    virtual int mode() const = 0;
    // The pictures a host program hands over, or null.
    virtual QImage* hostedImage() = 0;
    virtual QImage* hostedSecondImage() = 0;
    // The update and news checks, or null.
    virtual WebChecks* webChecks() const = 0;
    // Whether the news action is to be enabled.
    virtual bool newsAvailable() const = 0;
    // `updates` starts the update check; `news` (may be null) starts the news
    // check and is enabled while news is available.
    virtual void connectCheckActions(QAction* updates, QAction* news) = 0;
    // Files named by the desktop go to `open` while `context` exists.
    virtual void connectFileOpenRequests(QObject* context, std::function<void(const QString&)> open) = 0;

    // The installed application, or null.
    static MainWindowApp* instance() { return installed; }
    // Installs the application (not owned); null removes it.
    static void install(MainWindowApp* app) { installed = app; }

private:
    static inline MainWindowApp* installed = nullptr;
};
