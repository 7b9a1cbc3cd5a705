#pragma once
// Named values that travel between the folders of the masking workspace:
// the pixel status groups (built from the engine's status constants, which
// reach the rest of the workspace only through this folder), the canvas's
// dirty hints and preview request, and the permanence of a patch activation.

#include <zorvec.h>

namespace pixelStatus {
// The class bits of a status byte: undecided, keep, delete and blend.
constexpr unsigned char ClassBits = ZvStatusUndecided | ZvStatusKeep | ZvStatusDelete | ZvStatusComplex;
// The classes the user's marks give: keep, delete and blend.
constexpr unsigned char MarkedClasses = ZvStatusKeep | ZvStatusDelete | ZvStatusComplex;
}  // namespace pixelStatus

// How much room the canvas adds around a dirty rectangle.
using DirtyHint = int;
namespace dirtyHint {
constexpr DirtyHint Exact = 0;
constexpr DirtyHint Outlines = 1;  // room for the patches' outlines
constexpr DirtyHint Handles = 2;   // room for the shapes' handles
}  // namespace dirtyHint

// Whether a patch preview on show must be dropped before the repaint.
using PatchPreviewWanted = int;
namespace patchPreview {
constexpr PatchPreviewWanted Keep = 0;
constexpr PatchPreviewWanted Drop = 1;
}  // namespace patchPreview

// The second argument of setActiveRegion and activeRegionChanged.
namespace patchPermanence {
// A stroke that starts outside the active patch steps out of it for the stroke.
constexpr int Suspended = 0;
// Every ordinary activation and deactivation.
constexpr int Ordinary = 1;
// The select tool makes the suspended patch active again when its stroke ends.
constexpr int Restored = 2;
}  // namespace patchPermanence
