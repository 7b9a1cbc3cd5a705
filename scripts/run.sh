#!/usr/bin/env bash
# Installs what is missing, builds and starts the program on the bundled
# sample photograph (or on the photograph named as argument). Without a
# display it says so and runs the engine's command-line cut-out of the sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display to show the window on: cutting out the sample on the command line into build/sample-cutout.png instead."
  ninja -C build -j "$(nproc)" zvdev >/dev/null
  exec ./build/tools/zvdev/zvdev cutout resources/samples/sample.png resources/samples/sample-marks.png \
    build/sample-cutout.png --blend bp
fi
ninja -C build -j "$(nproc)" tessaly
if [ "$#" -eq 0 ]; then set -- resources/samples/sample.png; fi
exec ./build/app/tessaly "$@"
