#!/bin/sh
# Fetches freely licensed photographs that Debian packages carry into a cache
# outside the repository (never commit them): the packages are downloaded
# with apt-get download and unpacked with dpkg -x, nothing is installed.
# Prints the folder that holds the unpacked packages.
#
# Usage: bench/photos/fetch-photos.sh [--convert] [CACHE]
#   (default CACHE: $XDG_CACHE_HOME/tessaly-photos when that is absolute, else
#   $HOME/.cache/tessaly-photos)
#   --convert also writes the benchmark list, each resized to 1280 x 960, as
#   PNG and PPM into CACHE/1280x960 (needs ImageMagick's convert);
#   bench_photographs reads the PPM files, bench/photos/check-digests.sh the
#   PNG files.
set -eu
convert_list=no
if [ "${1:-}" = "--convert" ]; then convert_list=yes; shift; fi
# A relative XDG_CACHE_HOME is ignored, as the base-directory rules say.
case ${XDG_CACHE_HOME:-} in
/*) cache_home=$XDG_CACHE_HOME ;;
*) cache_home=$HOME/.cache ;;
esac
cache=${1:-$cache_home/tessaly-photos}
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
if [ "$convert_list" = yes ]; then
    data=unpacked/usr/lib/python3/dist-packages/skimage/data
    walls=unpacked/usr/share/backgrounds
    mkdir -p 1280x960
    # name:source, in the order the benchmarks list them
    for entry in goldfish:$walls/goldfish.png calla:$walls/calla.png the-mouse:$walls/the-mouse.jpg \
        firstgeneration:$walls/firstgeneration.jpg 2004default:$walls/2004default.jpg \
        astronaut:$data/astronaut.png chelsea:$data/chelsea.png coffee:$data/coffee.png \
        motorcycle_left:$data/motorcycle_left.png rocket:$data/rocket.jpg; do
        name=${entry%%:*}
        source=${entry#*:}
        out=1280x960/$name.png
        if [ ! -f "$out" ]; then
            # Exactly 1280 x 960 (aspect not kept), 8-bit sRGB without alpha.
            convert "$source" -resize '1280x960!' -alpha off -depth 8 "PNG24:$out" >&2
        fi
        # The benchmarks read binary PPM (no image library needed).
        if [ ! -f "1280x960/$name.ppm" ]; then convert "$out" -strip -depth 8 "PPM:1280x960/$name.ppm" >&2; fi
    done
fi
echo "$cache/unpacked"
