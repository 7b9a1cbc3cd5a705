#!/bin/sh
# Starts the program the benchmark names in TESSALY_BENCH_PROGRAM, in this
# process (its window is found by this process's id).
exec "$TESSALY_BENCH_PROGRAM" "$@"
