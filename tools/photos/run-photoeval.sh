#!/bin/sh
# Runs `zvdev photoeval` on a fixed set of photograph pairs (foreground over
# background) from tools/photos/fetch-photos.sh.
# Usage: tools/photos/run-photoeval.sh ZVDEV [SAVE_DIR] [--formats 123]
set -eu
zvdev=$1
shift
save=
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then save=$1; shift; fi
root=$("$(dirname "$0")/fetch-photos.sh")
data=$root/usr/lib/python3/dist-packages/skimage/data
walls=$root/usr/share/backgrounds
set -- "$data/chelsea.png:$data/page.png" "$data/astronaut.png:$data/grass.png" \
    "$data/coffee.png:$walls/city.png" "$data/chelsea.png:$data/brick.png" "$@"
if [ -n "$save" ]; then
    mkdir -p "$save"
    exec "$zvdev" photoeval "$@" --save "$save"
fi
exec "$zvdev" photoeval "$@"
