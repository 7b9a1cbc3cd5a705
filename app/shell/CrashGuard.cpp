#include "shell/CrashGuard.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// The log folder the logger accepted (our own descriptor of it) and the
// dump's name in it; without a folder no dump is written.
volatile sig_atomic_t dumpFolder = -1;
char dumpNameBuffer[NAME_MAX + 1];
volatile sig_atomic_t dumpWritten = 0;
alignas(16) char alternateStack[128 * 1024];
const int guardedSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Only async-signal-safe calls from here on.
void writeAll(int fd, const char* text, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0) return;
        text += written;
        length -= size_t(written);
    }
}

void writeText(int fd, const char* text)
{
    writeAll(fd, text, strlen(text));
}

void writeNumber(int fd, unsigned long value, unsigned base)
{
    char digits[32];
    int n = 0;
    do {
        digits[n++] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value && n < 32);
    char text[32];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    writeAll(fd, text, size_t(n));
}

const char* signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
    }
}

void copyFile(int to, const char* path)
{
    const int from = ::open(path, O_RDONLY | O_CLOEXEC);
    if (from < 0) return;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(from, buffer, sizeof buffer)) > 0) writeAll(to, buffer, size_t(n));
    ::close(from);
}

// Writes the dump into the folder the logger accepted and tells the user on
// standard error.
void writeCrashDump(int signal, const siginfo_t* info)
{
    const int folder = dumpFolder;
    const int fd = folder >= 0 && dumpNameBuffer[0] != '\0'
                       ? ::openat(folder, dumpNameBuffer, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                       : -1;
    if (fd >= 0) {
        writeText(fd, "Tessaly crash dump\nsignal: ");
        writeNumber(fd, unsigned(signal), 10);
        writeText(fd, " (");
        writeText(fd, signalName(signal));
        writeText(fd, ")\ncode: ");
        writeNumber(fd, unsigned(info ? info->si_code : 0), 10);
        writeText(fd, "\naddress: 0x");
        writeNumber(fd, reinterpret_cast<unsigned long>(info ? info->si_addr : nullptr), 16);
        writeText(fd, "\nprocess: ");
        writeNumber(fd, unsigned(getpid()), 10);
        writeText(fd, "\n\nbacktrace:\n");
        void* frames[64];
        const int count = backtrace(frames, 64);
        backtrace_symbols_fd(frames, count, fd);
        writeText(fd, "\nmemory map:\n");
        copyFile(fd, "/proc/self/maps");
        ::close(fd);
        writeText(STDERR_FILENO,
                  "Orvane Tessaly\u2122: Sorry - Tessaly\u2122 has encountered a problem and is exiting.\n");
    } else {
        writeText(STDERR_FILENO,
                  "Orvane Tessaly\u2122: Sorry - Tessaly\u2122 has encountered a problem and is exiting.\n\n"
                  "Further, the crash report could not be written.\n");
    }
}

// The handler of every guarded signal.
void crashFilter(int signal, siginfo_t* info, void*)
{
    if (dumpWritten) {
        // A second fault: let the system handle it.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    // Set first, so that a fault inside the writer is not caught again.
    dumpWritten = 1;
    writeCrashDump(signal, info);
    _exit(255);
}

}  // namespace

void installCrashGuard()
{
    // The first backtrace loads what it needs; do that now, not in the handler.
    void* frame[1];
    backtrace(frame, 1);

    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_sigaction = crashFilter;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : guardedSignals) sigaction(signal, &action, nullptr);
}

void setCrashDumpFolder(int folder, const char* dumpName)
{
    // A name with a slash would leave the folder.
    if (folder < 0 || !dumpName || !*dumpName || strchr(dumpName, '/') || strlen(dumpName) > NAME_MAX) return;
    const int own = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return;
    dumpFolder = -1;
    strncpy(dumpNameBuffer, dumpName, sizeof dumpNameBuffer - 1);
    dumpNameBuffer[sizeof dumpNameBuffer - 1] = '\0';
    dumpFolder = own;
}

bool crashDumpWritten()
{
    return dumpWritten != 0;
}
