#!/bin/sh
# Records or checks the digests of the engine's outputs on the benchmark
# photographs, on 1 and 8 worker threads: the global classification (key and
# class counts of every level, the partition), the per-channel segmentation
# (level image, labels), a whole analysis (classes, regions, polylines), a
# keep and a delete stroke with their follow-ups (status), and a cut-out
# (the PNG's checksum). Timing lines are left out, so two runs of the same
# engine give the same file whatever the machine's load.
#
# Usage: bench/photos/check-digests.sh ZVDEV record FILE
#        bench/photos/check-digests.sh ZVDEV check FILE
# check exits 1 and shows the difference when a digest changed, or when one
# and eight threads disagree. bench/photos/digests.txt holds the digests of
# the engine before its analysis was made parallel, for photographs that
# this script's fetch converted with ImageMagick 6.9.11 (another converter
# may give other pixels, and so other digests: record afresh then).
set -eu
zvdev=$1
mode=$2
file=$3
root=$("$(dirname "$0")/fetch-photos.sh" --convert)
photos=$(dirname "$root")/1280x960
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Marks for the cut-out: keep in the middle, delete along the border, the
# rest undecided.
convert -size 1280x960 xc:'rgb(40,200,40)' -fill black -draw 'rectangle 0,0 1279,47' \
    -draw 'rectangle 0,912 1279,959' -draw 'rectangle 0,0 63,959' -draw 'rectangle 1216,0 1279,959' \
    -fill white -draw 'rectangle 480,320 800,640' "PNG24:$work/marks.png"

run() { # photo threads
    p=$photos/$1.png
    t=$2
    "$zvdev" classify "$p" --threads "$t" | grep -E '^level [0-9]|^partition level'
    "$zvdev" segment "$p" --threads "$t" | grep -E '^labels|digest'
    "$zvdev" analyse "$p" --threads "$t" | grep -E '^classes|digest'
    "$zvdev" select "$p" --threads "$t" --stroke 600,400:700,520 --brush 12 --mode keep --method 1 \
        | grep -E 'digest|result [^0]'
    "$zvdev" select "$p" --threads "$t" --stroke 100,100:300,150 --brush 20 --mode delete --method 2 \
        | grep -E 'digest|result [^0]'
    "$zvdev" cutout "$p" "$work/marks.png" "$work/cut.png" --threads "$t" >/dev/null
    echo "cutout $(sha256sum < "$work/cut.png" | cut -c1-32)"
}

out=$work/digests
: > "$out"
for name in goldfish calla the-mouse firstgeneration 2004default astronaut chelsea coffee motorcycle_left rocket; do
    if [ ! -f "$photos/$name.png" ]; then
        echo "missing photograph $photos/$name.png" >&2
        exit 2
    fi
    for t in 1 8; do
        run "$name" "$t" > "$work/$t"
        sed "s/^/$name $t: /" "$work/$t" >> "$out"
    done
    if ! cmp -s "$work/1" "$work/8"; then
        echo "$name: one and eight threads differ" >&2
        diff "$work/1" "$work/8" >&2 || true
        status=1
    fi
    echo "$name done" >&2
done
case $mode in
record) cp "$out" "$file"; echo "recorded $(wc -l < "$file") digests in $file" ;;
check)
    if diff "$file" "$out"; then echo "all $(wc -l < "$file") digests equal to $file"; else exit 1; fi ;;
*) echo "mode must be record or check" >&2; exit 2 ;;
esac
exit "${status:-0}"
