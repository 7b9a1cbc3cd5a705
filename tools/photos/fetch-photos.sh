#!/bin/sh
# The photographs are fetched by the benchmarks' script; kept here for the
# tools that call it by this path.
exec "$(dirname "$0")/../../bench/photos/fetch-photos.sh" "$@"
