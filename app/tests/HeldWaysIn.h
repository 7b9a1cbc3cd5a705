#pragma once
// The ways a picture comes into the real main window for the tests of work
// held where it cannot hear its stop (test_blocked_work_given_up.cpp): named
// on the command line (read ahead, then opened by the window), chosen by
// "Add Cut-out..." and as the backdrop (the open dialog's answer), dropped as
// a local file or as a web address (on the composition, as a drag from
// another program delivers it), and read back by "Edit Cutout" from a
// finished cut-out's masking state. WaysIn.h has the table of ways that the
// tests of what a picture brings (its orientation, its size) share.

#include "DecodeWatch.h"
#include "MainWindowFixture.h"
#include "files/FileHandler.h"
#include "files/PhotographPrefetch.h"
#include "flow/SavedCutoutState.h"
#include "panels/CanvasSettings.h"

#include <QAction>
#include <QPushButton>
#include <QUrl>

#include <optional>

namespace mwtest {

enum class WayIn { CommandLine, AddCutout, LocalDrop, WebAddress, Backdrop, EditCutout };

inline const char* wayInName(WayIn way)
{
    switch (way) {
    case WayIn::CommandLine: return "command line";
    case WayIn::AddCutout: return "Add Cut-out...";
    case WayIn::LocalDrop: return "local drop";
    case WayIn::WebAddress: return "web address";
    case WayIn::Backdrop: return "backdrop";
    case WayIn::EditCutout: return "Edit Cutout";
    }
    return "";
}

// Whether the way asks for the file in an open dialog: the test answers it
// with the file before the picture is brought in.
inline bool asksForTheFile(WayIn way)
{
    return way == WayIn::AddCutout || way == WayIn::Backdrop;
}

// What a way needs besides the window: the file, its address for a drop
// of a web address, and the record of the cut-out to edit.
struct PictureToBringIn {
    QString file;
    QUrl address;
    SavedCutoutState* record = nullptr;
};

// Brings the picture in that way, as the user would. The call returns once
// the way's own wait is over; a drop returns at once, and what it brings
// comes from the event loop. False when the window refused the drop, or the
// canvas settings took no backdrop.
inline bool bringPictureIn(SnMainWindow* window, std::optional<PhotographPrefetch>& prefetch, WayIn way,
                           const PictureToBringIn& picture)
{
    switch (way) {
    case WayIn::CommandLine:
        prefetch.emplace(picture.file);
        window->fileHandler()->loadFile(picture.file);
        return true;
    case WayIn::AddCutout: window->action(QStringLiteral("Add &Cut-out..."))->trigger(); return true;
    case WayIn::LocalDrop: return dropOnComposition(window, {QUrl::fromLocalFile(picture.file)});
    case WayIn::WebAddress: return dropOnComposition(window, {picture.address});
    case WayIn::Backdrop: {
        CanvasSettings settings(window);
        settings.form().setImagePushButton->click();
        return !settings.backdrop().isNull();
    }
    case WayIn::EditCutout: window->editCutoutItem(picture.record); return true;
    }
    return false;
}

}  // namespace mwtest
