#pragma once
// The crash guard: on a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the
// program writes one crash dump at the run's dump path (signal, address, a
// backtrace and the memory map), tells the user on standard error and ends
// with exit status 255. The next start gathers the dump into the log folder's
// "Event" folder. A fault while the dump is written is not caught again.

// Installs the handlers on an alternate stack. The dump path is copied; it
// must be shorter than the system's path limit.
void installCrashGuard(const char* dumpPath);

// Whether a dump was written in this process (only a handler sets it).
bool crashDumpWritten();
