/*
 * Brings quit signals from a handler into Qt's event loop through one pipe shared by the whole
 * process. install() has to come before a QuitSignals is constructed, since the constructor
 * watches the pipe only if it already exists. From then on a byte in the pipe wakes the notifier,
 * and readPipe() emits received() outside the handler.
 */
#include "shell/QuitSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

const int quitSignals[] = {SIGTERM, SIGHUP, SIGINT};
int pipeEnds[2] = {-1, -1};
bool handled[NSIG] = {};

// Only async-signal-safe calls here. A full pipe drops the byte: the
// signals already in it quit all the same.
void onQuitSignal(int signal)
{
    // write() may change errno, and the interrupted code may be about to read its own.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

void QuitSignals::install()
{
    if (pipeEnds[0] >= 0) return;
    // Non-blocking at both ends: a full pipe cannot hang the handler, and an empty one ends the
    // loop in readPipe().
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipeEnds[0] = pipeEnds[1] = -1;
        return;
    }
    sigset_t unblocked;
    sigemptyset(&unblocked);
    for (const int signal : quitSignals) {
        struct sigaction before = {};
        if (::sigaction(signal, nullptr, &before) != 0) continue;
        // sa_handler holds the disposition only when SA_SIGINFO is not set, so the flag is tested
        // first.
        const bool ignored = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN;
        if (ignored && signal != SIGTERM) continue;
        struct sigaction action = {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        if (::sigaction(signal, &action, nullptr) != 0) continue;
        handled[signal] = true;
        sigaddset(&unblocked, signal);
    }
    // A mask inherited from whoever started the program would keep them
    // pending for ever.
    ::pthread_sigmask(SIG_UNBLOCK, &unblocked, nullptr);
}

bool QuitSignals::handles(int signal)
{
    return signal > 0 && signal < NSIG && handled[signal];
}

const char* QuitSignals::name(int signal)
{
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a signal";
    }
}

QuitSignals::QuitSignals(QObject* parent) : QObject(parent)
{
    if (pipeEnds[0] < 0) return;
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readPipe);
}

void QuitSignals::readPipe()
{
    unsigned char bytes[64];
    for (;;) {
        const ssize_t count = ::read(pipeEnds[0], bytes, sizeof bytes);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        // One byte is one signal: SIGTERM (15) sent twice and read together gives received(15)
        // twice.
        for (ssize_t i = 0; i < count; ++i) emit received(bytes[i]);
    }
}
