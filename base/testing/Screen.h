#pragma once
// Waiting for a real screen (under xvfb-run) to show the result of input, on
// what it shows rather than for a fixed time.

#include "testing/WaitUntil.h"

#include <QImage>

#include <functional>

// The whole screen as this process's windowing system shows it.
QImage grabScreen();
// The whole screen through ImageMagick's import (for another process's windows).
QImage importScreen();

// Grabs the screen until it differs from before (unless before is null) and
// then stays the same from one grab to the next; handles this process's events
// between grabs. Returns that picture, or a null one when the screen never
// came to rest (within the hang guard).
QImage settledScreen(const std::function<QImage()>& grab, const QImage& before = QImage(),
                     const Awaited& awaited = Awaited());
