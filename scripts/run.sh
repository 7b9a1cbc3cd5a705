#!/usr/bin/env bash
# Installs what is missing, builds, and runs the program. Until the program's
# window exists this runs the engine's developer tool on the bundled sample.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C build zvdev

out="${TMPDIR:-/tmp}/tessaly-sample-half.png"
./build/tools/zvdev/zvdev scale resources/samples/sample.png "$out" --factor 2
