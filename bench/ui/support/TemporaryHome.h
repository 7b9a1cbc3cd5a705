#pragma once
// The user-facing benchmarks never touch the user's own settings, logs or
// caches: every XDG folder points into one temporary folder for the run.

#include <QString>

// Makes the temporary folder (once), points XDG_CONFIG_HOME, XDG_CONFIG_DIRS,
// XDG_STATE_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR (mode
// 0700) into it, selects the offscreen platform unless the caller chose one,
// and returns the folder. It is removed when the program ends.
QString pointFoldersAtTemporaryHome();
