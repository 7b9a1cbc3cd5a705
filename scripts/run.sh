#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Arguments go to
# tessaly (a photograph to open); without any it opens the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
sample=resources/samples/sample.png
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  out=build/sample-cutout.png
  echo "No display to show Tessaly on: making the engine's cut-out of the sample photograph instead ($out)."
  ninja -C build -j "$(nproc)" zvdev >/dev/null
  exec ./build/tools/zvdev/zvdev cutout "$sample" resources/samples/sample-marks.png "$out" --blend bp
fi
ninja -C build -j "$(nproc)" tessaly
if [ $# -eq 0 ]; then set -- "$sample"; fi
exec ./build/app/tessaly "$@"
