#!/bin/sh
# Fetches freely licensed photographs that Debian packages carry into a cache
# outside the repository (never commit them) and prints the folder that
# holds them. Usage: tools/photos/fetch-photos.sh [CACHE]
# (default: ${XDG_CACHE_HOME:-$HOME/.cache}/tessaly-photos)
set -eu
cache=${1:-${XDG_CACHE_HOME:-$HOME/.cache}/tessaly-photos}
mkdir -p "$cache"
cd "$cache"
for package in python3-skimage ukui-wallpapers; do
    if ! ls "$package"_*.deb >/dev/null 2>&1; then
        apt-get download "$package" >&2
    fi
done
if [ ! -d unpacked ]; then
    for deb in ./*.deb; do dpkg -x "$deb" unpacked; done
fi
echo "$cache/unpacked"
