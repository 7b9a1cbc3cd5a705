/*
 * Wraps a single-shot QTimer and a pending flag that stands in for it while the pause is held, so
 * that isActive(), stop() and fire() treat both alike.
 */
#include "timing/PauseTimer.h"

PauseTimer::PauseTimer(int intervalMs, QObject* parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(intervalMs);
    connect(&m_timer, &QTimer::timeout, this, &PauseTimer::timeout);
}

void PauseTimer::start()
{
    ++m_starts;
    if (m_held)
        m_pending = true;
    else
        m_timer.start();
}

void PauseTimer::stop()
{
    m_pending = false;
    m_timer.stop();
}

void PauseTimer::hold()
{
    m_held = true;
    if (m_timer.isActive()) {
        m_timer.stop();
        m_pending = true;
    }
}

bool PauseTimer::fire()
{
    if (!isActive()) return false;
    // Cleared before the signal, so a pause started by a slot is kept.
    stop();
    emit timeout();
    return true;
}
