#!/usr/bin/env bash
# Installs what is missing, checks the layout of the C++ files, builds
# everything and runs every test: once in the normal build, once with
# AddressSanitizer and UndefinedBehaviorSanitizer, and once with Blitz++
# bounds checks.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

bash scripts/install-deps.sh
# A file laid out by hand against the formatter fails the run before any build.
bash scripts/format.sh --check
jobs="$(nproc)"
export QT_QPA_PLATFORM=offscreen

run_build() {
  local dir="$1"; shift
  echo "== build $dir"
  # A new warning fails the run: every build here keeps them at zero.
  cmake -S . -B "$dir" -G Ninja -DTESSALY_WERROR=ON "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
  echo "== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" -LE window
  # Tests of a real window share one X server, one at a time. The server
  # must not reset when its last client goes: a program started in that
  # moment could not connect to it.
  if ctest --test-dir "$dir" -N -L window | grep -q "Total Tests: [1-9]"; then
    xvfb-run -a -s "-screen 0 1600x1200x24 -noreset" ctest --test-dir "$dir" --output-on-failure -L window
  fi
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON -DTESSALY_BUILD_BENCH=OFF
# Bounds checks concern the engine's arrays: the engine alone.
run_build build-bounds -DCMAKE_BUILD_TYPE=Debug -DTESSALY_BOUNDS_CHECK=ON -DTESSALY_BUILD_BENCH=OFF -DTESSALY_ENGINE_ONLY=ON
