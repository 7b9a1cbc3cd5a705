#!/bin/sh
# Runs a program of tests of real windows on an X server of its own (Xvfb),
# which goes when the program ends: the program runs beside the other tests.
# Runs started together look for a free display from different numbers. The
# server does not reset when its last client goes: a program started in that
# moment could not connect to it.
exec xvfb-run --auto-servernum --server-num=$((100 + $$ % 800)) \
  --server-args="-screen 0 1600x1200x24 -noreset" "$@"
