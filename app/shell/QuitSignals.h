#pragma once
// The signals that end the program as a quit: SIGTERM (a logout, a shutdown,
// kill), SIGHUP (the terminal or the session went away) and SIGINT (Ctrl+C in
// the terminal). Their handler only writes the signal's number into a pipe,
// since nothing else is safe in a handler; the GUI thread reads the pipe and
// announces each signal. SIGHUP and SIGINT stay ignored when the program was
// started with them ignored, as nohup and background jobs start it.

#include <QObject>

class QSocketNotifier;

class QuitSignals : public QObject {
    Q_OBJECT
public:
    // Installs the handlers and makes the pipe, once, and lets the calling
    // thread (and the threads it starts) take the signals. A signal that comes
    // before a QuitSignals reads the pipe waits in it.
    static void install();
    // Whether the program handles the signal (it was not ignored at start).
    static bool handles(int signal);
    // "SIGTERM", "SIGHUP", "SIGINT".
    static const char* name(int signal);

    // Reads the pipe in the event loop of the thread that makes it.
    explicit QuitSignals(QObject* parent = nullptr);

signals:
    void received(int signal);

private:
    void readPipe();

    QSocketNotifier* m_notifier = nullptr;
};
