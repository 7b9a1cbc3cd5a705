#pragma once
// Hands the keyboard back, once a window that took it (a modal dialog, a
// wait's progress) has gone, to the window that had it before: a desktop's
// window manager may do so, but without one no window would be active and
// the keys typed next would reach nothing.

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

class KeyboardBack {
public:
    // At once, or in the next turn of the event loop, and then only when no
    // other modal window has come up meanwhile (it has the keyboard, and
    // gives it back in its turn): a wait's progress is often followed at
    // once by a dialog.
    enum class When { AtOnce, NextTurn, LateAnswer };

    explicit KeyboardBack(When when = When::AtOnce) : m_window(QApplication::activeWindow()), m_when(when) {}
    ~KeyboardBack()
    {
        if (!m_window) return;
        if (m_when == When::AtOnce) {
            giveBack(m_window);
            return;
        }
        if (m_when == When::LateAnswer) {
            watchForTheLateAnswer(m_window);
            return;
        }
        QTimer::singleShot(0, m_window.data(), [window = m_window] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || modal == window) giveBack(window);
        });
    }
    KeyboardBack(const KeyboardBack&) = delete;
    KeyboardBack& operator=(const KeyboardBack&) = delete;

    // The keyboard is left where it goes (it was never taken, or the user
    // took it elsewhere meanwhile).
    void forget() { m_window = nullptr; }

    // The window that took the keyboard went before the window system gave
    // it the keyboard. That answer still comes, a turn or so later, and
    // leaves no window with the keyboard: the keyboard comes back then, once,
    // unless it went to a window that shows. A window system that never
    // answers leaves it where it is (the watch ends after ten seconds).
    void afterTheLateAnswer() { m_when = When::LateAnswer; }

    // The window that had the keyboard as this was made.
    QWidget* window() const { return m_window; }

private:
    static void watchForTheLateAnswer(QWidget* window)
    {
        // Goes with the window, at the answer, or after ten seconds.
        auto* watch = new QObject(window);
        QObject::connect(qApp, &QGuiApplication::focusWindowChanged, watch,
                         [watch, window = QPointer<QWidget>(window)](QWindow* now) {
                             QObject::disconnect(qApp, &QGuiApplication::focusWindowChanged, watch, nullptr);
                             watch->deleteLater();
                             if (now && now->isVisible()) return;
                             QWidget* modal = QApplication::activeModalWidget();
                             if (!modal || modal == window) giveBack(window);
                         });
        QTimer::singleShot(10000, watch, [watch] { watch->deleteLater(); });
    }
    static void giveBack(QWidget* window)
    {
        if (window && window->isVisible() && QApplication::activeWindow() != window) window->activateWindow();
    }

    QPointer<QWidget> m_window;
    When m_when;
};
