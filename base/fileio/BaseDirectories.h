#pragma once
// The user's base folders named by XDG_CONFIG_HOME, XDG_DATA_HOME,
// XDG_CACHE_HOME, XDG_STATE_HOME and XDG_RUNTIME_DIR, and the folder lists of
// XDG_CONFIG_DIRS and XDG_DATA_DIRS, must be absolute paths: a relative one is
// invalid and is ignored, so that nothing lands in whatever folder the program
// was started in. Qt takes them as they stand (its settings, its standard
// paths), so they are put right in the process's environment before anything
// reads them.

#include <QStringList>

namespace basedirs {

// Removes each relative base folder from the process's environment, and each
// relative entry of a folder list (the whole variable when no entry is
// left), so that the defaults apply. Call it first thing in main, before any
// thread runs and before Qt reads the environment. Answers what it ignored,
// one line a variable, for the log.
QStringList ignoreRelativePaths();

// What ignoreRelativePaths ignored in this process.
QStringList ignoredPaths();

}  // namespace basedirs
