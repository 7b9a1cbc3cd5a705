#pragma once
// The crash guard: on a fault (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) the
// program writes one crash dump (signal, address, a backtrace and the memory
// map) into the log folder the logger accepted, tells the user on standard
// error and ends with exit status 255. The next start gathers the dump into the log folder's
// "Event" folder. A fault while the dump is written is not caught again.

// Installs the handlers on an alternate stack. Until a folder is set, a fault
// writes no dump.
void installCrashGuard();

// The folder for the dump: an open descriptor of the folder the logger
// accepted (the guard keeps a copy of its own) and the dump's file name in
// it. The dump is created there and nowhere else, never through a link.
void setCrashDumpFolder(int folder, const char* dumpName);

// Whether a dump was written in this process (only a handler sets it).
bool crashDumpWritten();
