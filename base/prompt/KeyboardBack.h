#pragma once
// Hands the keyboard back, once a window that took it (a modal dialog, a
// wait's progress) has gone, to the window that had it before: a desktop's
// window manager may do so, but without one no window would be active and
// the keys typed next would reach nothing.

#include <QApplication>
#include <QPointer>
#include <QWidget>

class KeyboardBack {
public:
    KeyboardBack() : m_window(QApplication::activeWindow()) {}
    ~KeyboardBack()
    {
        if (m_window && m_window->isVisible() && QApplication::activeWindow() != m_window) m_window->activateWindow();
    }
    KeyboardBack(const KeyboardBack&) = delete;
    KeyboardBack& operator=(const KeyboardBack&) = delete;

    // The keyboard is left where it goes (it was never taken, or the user
    // took it elsewhere meanwhile).
    void forget() { m_window = nullptr; }

private:
    QPointer<QWidget> m_window;
};
