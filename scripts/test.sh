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
  # A new warning fails the run: every build here keeps them at zero. Debug
  # information as far as a backtrace or a sanitizer's report needs it.
  cmake -S . -B "$dir" -G Ninja -DTESSALY_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_DEBUG="-g1" "$@" >/dev/null
  ninja -C "$dir" -j "$jobs"
  echo "== test $dir"
  # Tests of real windows run on X servers of their own, beside the others.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

run_build build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_build build-sanitize -DCMAKE_BUILD_TYPE=Debug -DTESSALY_SANITIZE=ON -DTESSALY_BUILD_BENCH=OFF
# Bounds checks concern the engine's arrays: the engine alone.
run_build build-bounds -DCMAKE_BUILD_TYPE=Debug -DTESSALY_BOUNDS_CHECK=ON -DTESSALY_BUILD_BENCH=OFF -DTESSALY_ENGINE_ONLY=ON
