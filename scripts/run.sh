#!/usr/bin/env bash
# Installs what is missing, builds and starts the program. Arguments go to
# tessaly (for example a photograph to open).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C build -j "$(nproc)" tessaly
exec ./build/app/tessaly "$@"
