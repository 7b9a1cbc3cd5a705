#pragma once
// A single-shot timer for the pauses the program waits out before it acts (a
// restart after a burst of changes, a repeated piece of work). It behaves as a
// QTimer of its interval; a test may hold it, and then a started pause stays
// pending, however long it takes, until the test fires it, so that the test
// decides when the pause has passed instead of the clock.

#include <QObject>
#include <QTimer>

class PauseTimer : public QObject {
    Q_OBJECT
public:
    explicit PauseTimer(int intervalMs, QObject* parent = nullptr);

    int interval() const { return m_timer.interval(); }
    bool isActive() const { return m_pending || m_timer.isActive(); }
    // How often start() was called, restarts included.
    int startCount() const { return m_starts; }

    // Starts the pause, or starts it again from its beginning when it runs.
    void start();
    // Drops a pause that runs; nothing fires.
    void stop();

    // For tests: the pause no longer ends by itself; one that already runs
    // stays pending until fire().
    void hold();
    // For tests: ends a pending pause now, as if its interval had passed.
    // Whether one was pending.
    bool fire();

signals:
    void timeout();

private:
    QTimer m_timer;
    bool m_held = false;
    bool m_pending = false;
    int m_starts = 0;
};
