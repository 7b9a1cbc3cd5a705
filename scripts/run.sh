#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program. Until the program's
# window exists this runs the engine's developer tool on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build zvdev

out="${TMPDIR:-/tmp}"
./build/tools/zvdev/zvdev scale resources/samples/sample.png "$out/tessaly-sample-half.png" --factor 2
./build/tools/zvdev/zvdev analyse resources/samples/sample.png --edges "$out/tessaly-sample-edges.png"
./build/tools/zvdev/zvdev cutout resources/samples/sample.png resources/samples/sample-marks.png \
  "$out/tessaly-sample-cutout.png" --blend bp
