#!/bin/sh
# Runs a program of tests of real windows on an X server of its own (Xvfb),
# which goes when the program ends: the program runs beside the other tests.
# Runs started together look for a free display from different numbers. The
# server does not reset when its last client goes: a program started in that
# moment could not connect to it.
# Without xvfb-run the program is not run on whatever display there is (its
# input would go to a desktop): it is skipped (exit code 77), and fails under
# CI=true, where every test must run.
if ! command -v xvfb-run >/dev/null 2>&1; then
  if [ "${CI:-}" = true ]; then
    echo "window-test.sh: xvfb-run is missing, and CI=true: the window tests cannot get an X server" >&2
    exit 1
  fi
  echo "window-test.sh: xvfb-run is missing: the window tests are skipped (install xvfb)" >&2
  exit 77
fi
exec xvfb-run --auto-servernum --server-num=$((100 + $$ % 800)) \
  --server-args="-screen 0 1600x1200x24 -noreset" "$@"
